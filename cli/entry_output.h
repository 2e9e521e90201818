#pragma once
// Endpoint entries as velkora prints them: the cells of the source list, as
// labelled lines or as JSON.
#include <cstdio>
#include <string>

#include "common/endpoint_table.h"
#include "workflow/copy_session.h"

namespace velkora::cli {

// The probed image file: the row's cells, then sector size, file size, kind
// and version.
void PrintImageEntry(std::FILE* out, const std::string& shownPath, const ImageDescription& description, bool json);

}  // namespace velkora::cli
