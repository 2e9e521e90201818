// A copy-floor source that includes the floors below it.
#include "common/endpoint_table.h"
#include "copy/copy_job.h"
#include "image/block_stream.h"
#include "platform/file_io.h"
