// Writes a drive-like raw image of the given size: the codec benchmark's
// corpus of zero, machine-code, text and random extents, made in slices so
// that any size fits in memory. The same size and seed give the same file.
//
//   make_drive_image PATH SIZE_MIB [SEED]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/codec/drive_corpus.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s PATH SIZE_MIB [SEED]\n", argv[0]);
    return 2;
  }
  const long long sizeMib = std::atoll(argv[2]);
  const uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 20240301;
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file || sizeMib < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr long long kSliceMib = 64;
  for (long long done = 0; done < sizeMib; done += kSliceMib) {
    const size_t slice = static_cast<size_t>(std::min(kSliceMib, sizeMib - done)) << 20;
    const velkora::bench::DriveCorpus corpus = velkora::bench::MakeDriveCorpus(slice, seed + done);
    if (std::fwrite(corpus.bytes.data(), 1, slice, file) != slice) {
      std::perror(argv[1]);
      return 1;
    }
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
