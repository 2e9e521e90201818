// A copy-floor source that includes the floor above it: the build must fail.
#include "copy/copy_job.h"
#include "workflow/copy_workflow.h"
