#pragma once
// Endpoint entries as velkora prints them: the cells of the source list, as
// labelled lines or as JSON.
#include <cstdio>
#include <string>

#include "common/endpoint_table.h"

namespace velkora::cli {

// A JSON string: quotes, backslashes and control characters escaped. The
// text is made valid UTF-8 first (a file name need not be).
std::string JsonString(const std::string& text);

// The probed image file: the row's cells, then sector size, file size, kind
// and version.
void PrintImageEntry(std::FILE* out, const std::string& shownPath, const TDeviceTable& entry, bool json);

}  // namespace velkora::cli
