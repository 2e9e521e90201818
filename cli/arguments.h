#pragma once
// The command line of velkora: the command word, then options anywhere
// ("--" ends them) and names.
#include <string>
#include <variant>
#include <vector>

namespace velkora::cli {

struct CopyRequest {
  bool debug = false;
  bool assumeYes = false;
  bool allowSmaller = false;  // with --yes: a drive smaller than the source gets what fits
  bool verify = false;        // read the target back and compare
  std::string mapPath;        // the map of unreadable areas: a new file, or the map to go on from
  int retries = 0;            // how many more times the map's bad sectors are read
  std::string sha256;         // the source's published digest: 64 hex digits or a checksum file
  std::string format;         // how standard output is written: a word of FormatWords() ("raw", "zst", ...)
  std::string source;
  std::string target;
};

struct ProbeRequest {
  bool json = false;
  std::string path;
};

struct ListRequest {
  bool json = false;
};

// A request, or what was wrong with the arguments (said before the usage).
template <typename Request>
using Parsed = std::variant<Request, std::string>;

// The arguments include the command word.
Parsed<CopyRequest> ParseCopyArguments(const std::vector<std::string>& arguments);
Parsed<ProbeRequest> ParseProbeArguments(const std::vector<std::string>& arguments);
Parsed<ListRequest> ParseListArguments(const std::vector<std::string>& arguments);

}  // namespace velkora::cli
