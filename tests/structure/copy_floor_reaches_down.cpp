// A copy-floor source that includes the floors below it.
#include "common/endpoint_table.h"
#include "copy/copy_job.h"
#include "devices/device_text.h"
#include "image/image_probe.h"
#include "platform/file_io.h"
