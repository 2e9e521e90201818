// Compares the block codec with liblzo2's LZO1X-1 on a drive-like corpus,
// block by block, measuring both in the same run.
//
//   codec_bench [--mib N] [--seed S] [--repeat R] [--blocks 64K,1M,32M]
#include <lzo/lzo1x.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/codec/drive_corpus.h"
#include "image/lzo1x_codec.h"

namespace {

using velkora::bench::DriveCorpus;

struct Options {
  size_t corpusBytes = 64u << 20;
  uint64_t seed = 20240301;
  int repeat = 3;
  std::vector<size_t> blockSizes = {64u << 10, 1u << 20, 32u << 20};
};

// One codec under test. Both functions return 0 on failure.
struct Codec {
  const char* name;
  std::function<size_t(const uint8_t*, size_t, uint8_t*)> compress;
  std::function<size_t(const uint8_t*, size_t, uint8_t*, size_t)> decompress;
};

Codec OurCodec() {
  return {"velkora",
          [](const uint8_t* in, size_t n, uint8_t* out) {
            return static_cast<size_t>(velkora::CompressBlock(in, static_cast<int64_t>(n), out));
          },
          [](const uint8_t* block, size_t length, uint8_t* out, size_t capacity) {
            return static_cast<size_t>(velkora::DecompressBlock(block, static_cast<int64_t>(length), out,
                                                                static_cast<int64_t>(capacity)));
          }};
}

Codec ReferenceCodec() {
  static std::vector<unsigned char> workMemory(LZO1X_1_MEM_COMPRESS);
  return {"liblzo2",
          [](const uint8_t* in, size_t n, uint8_t* out) -> size_t {
            lzo_uint outLength = 0;
            if (lzo1x_1_compress(in, n, out, &outLength, workMemory.data()) != LZO_E_OK) return 0;
            return outLength;
          },
          [](const uint8_t* block, size_t length, uint8_t* out, size_t capacity) -> size_t {
            lzo_uint outLength = capacity;
            if (lzo1x_decompress_safe(block, length, out, &outLength, nullptr) != LZO_E_OK) return 0;
            return outLength;
          }};
}

size_t WorstCase(size_t n) { return n + n / 16 + 64 + 3; }

struct Blocks {
  std::vector<size_t> offsets;  // into the corpus, one past the last is the corpus end
  size_t inputBytes = 0;
};

Blocks SplitIntoBlocks(const std::vector<uint8_t>& corpus, size_t blockSize, bool skipZeroBlocks) {
  Blocks blocks;
  for (size_t at = 0; at < corpus.size(); at += blockSize) {
    const size_t n = std::min(blockSize, corpus.size() - at);
    const bool zero = std::all_of(corpus.begin() + at, corpus.begin() + at + n, [](uint8_t b) { return b == 0; });
    if (skipZeroBlocks && zero) continue;
    blocks.offsets.push_back(at);
    blocks.inputBytes += n;
  }
  return blocks;
}

struct Result {
  double compressSeconds = 1e300;
  double decompressSeconds = 1e300;
  size_t compressedBytes = 0;
  bool roundTripOk = true;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

Result Measure(const Codec& codec, const std::vector<uint8_t>& corpus, const Blocks& blocks, size_t blockSize,
               int repeat) {
  Result result;
  std::vector<uint8_t> compressed(blocks.offsets.size() * WorstCase(blockSize));
  std::vector<size_t> lengths(blocks.offsets.size());
  std::vector<uint8_t> output(blockSize);

  for (int pass = 0; pass < repeat; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    size_t total = 0;
    for (size_t i = 0; i < blocks.offsets.size(); ++i) {
      const size_t at = blocks.offsets[i];
      const size_t n = std::min(blockSize, corpus.size() - at);
      lengths[i] = codec.compress(corpus.data() + at, n, compressed.data() + i * WorstCase(blockSize));
      total += lengths[i];
    }
    result.compressSeconds = std::min(result.compressSeconds, Seconds(std::chrono::steady_clock::now() - start));
    result.compressedBytes = total;
  }

  for (int pass = 0; pass < repeat; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < blocks.offsets.size(); ++i) {
      codec.decompress(compressed.data() + i * WorstCase(blockSize), lengths[i], output.data(), blockSize);
    }
    result.decompressSeconds = std::min(result.decompressSeconds, Seconds(std::chrono::steady_clock::now() - start));
  }

  for (size_t i = 0; i < blocks.offsets.size(); ++i) {
    const size_t at = blocks.offsets[i];
    const size_t n = std::min(blockSize, corpus.size() - at);
    const size_t produced =
        codec.decompress(compressed.data() + i * WorstCase(blockSize), lengths[i], output.data(), blockSize);
    if (produced != n || std::memcmp(output.data(), corpus.data() + at, n) != 0) result.roundTripOk = false;
  }
  return result;
}

std::string BlockSizeText(size_t size) {
  if (size >= (1u << 20) && size % (1u << 20) == 0) return std::to_string(size >> 20) + " MiB";
  if (size >= 1024 && size % 1024 == 0) return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}

size_t ParseSize(std::string_view text) {
  size_t value = std::strtoull(std::string(text).c_str(), nullptr, 10);
  if (text.ends_with('K') || text.ends_with('k')) value <<= 10;
  if (text.ends_with('M') || text.ends_with('m')) value <<= 20;
  return value;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--mib" && hasValue) {
      options.corpusBytes = std::strtoull(argv[++i], nullptr, 10) << 20;
    } else if (arg == "--kib" && hasValue) {
      options.corpusBytes = std::strtoull(argv[++i], nullptr, 10) << 10;
    } else if (arg == "--seed" && hasValue) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--repeat" && hasValue) {
      options.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--blocks" && hasValue) {
      options.blockSizes.clear();
      std::string_view list = argv[++i];
      while (!list.empty()) {
        const size_t comma = list.find(',');
        options.blockSizes.push_back(ParseSize(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
    } else {
      std::fprintf(stderr, "usage: %s [--mib N | --kib N] [--seed S] [--repeat R] [--blocks 64K,1M,32M]\n", argv[0]);
      return false;
    }
  }
  return options.corpusBytes > 0 && !options.blockSizes.empty() &&
         std::all_of(options.blockSizes.begin(), options.blockSizes.end(),
                     [](size_t s) { return s > 0 && s <= size_t{velkora::kMaxBlockInput}; });
}

void PrintCorpus(const DriveCorpus& corpus, uint64_t seed) {
  std::printf("Corpus: %zu bytes, seed %llu:", corpus.bytes.size(), static_cast<unsigned long long>(seed));
  for (int k = 0; k < velkora::bench::kExtentKindCount; ++k) {
    std::printf(" %s %.1f%%", velkora::bench::ExtentKindName(static_cast<velkora::bench::ExtentKind>(k)),
                100.0 * static_cast<double>(corpus.bytesOfKind[k]) / static_cast<double>(corpus.bytes.size()));
  }
  std::printf("\n\n");
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

// Runs both codecs on one split of the corpus and prints three rows.
// Returns false when a round trip failed.
bool CompareOn(const std::vector<uint8_t>& corpus, size_t blockSize, bool skipZeroBlocks, int repeat) {
  const Blocks blocks = SplitIntoBlocks(corpus, blockSize, skipZeroBlocks);
  if (blocks.offsets.empty()) return true;
  const Codec codecs[2] = {OurCodec(), ReferenceCodec()};
  Result results[2];
  for (int c = 0; c < 2; ++c) results[c] = Measure(codecs[c], corpus, blocks, blockSize, repeat);

  const std::string label = BlockSizeText(blockSize) + (skipZeroBlocks ? " nz" : "");
  for (int c = 0; c < 2; ++c) {
    std::printf("%-11s %-8s %14.0f %16.0f %14zu %9.4f%s\n", label.c_str(), codecs[c].name,
                MBps(blocks.inputBytes, results[c].compressSeconds), MBps(blocks.inputBytes, results[c].decompressSeconds),
                results[c].compressedBytes,
                static_cast<double>(results[c].compressedBytes) / static_cast<double>(blocks.inputBytes),
                results[c].roundTripOk ? "" : "  ROUND TRIP FAILED");
  }
  const double compressRatio = results[1].compressSeconds / results[0].compressSeconds;
  const double decompressRatio = results[1].decompressSeconds / results[0].decompressSeconds;
  const double sizeRatio = static_cast<double>(results[0].compressedBytes) / static_cast<double>(results[1].compressedBytes);
  std::printf("%-11s %-8s %13.2fx %15.2fx %14s %9.4f   goals %s %s %s\n\n", label.c_str(), "ours/lzo", compressRatio,
              decompressRatio, "", sizeRatio, compressRatio >= 1.2 ? "met" : "MISSED",
              decompressRatio >= 1.5 ? "met" : "MISSED", sizeRatio <= 1.01 ? "met" : "MISSED");
  return results[0].roundTripOk && results[1].roundTripOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (lzo_init() != LZO_E_OK) {
    std::fprintf(stderr, "lzo_init failed\n");
    return 1;
  }
  const DriveCorpus corpus = velkora::bench::MakeDriveCorpus(options.corpusBytes, options.seed);
  PrintCorpus(corpus, options.seed);
  std::printf("MB/s are of uncompressed data (1 MB = 10^6 bytes), best of %d passes.\n", options.repeat);
  std::printf("Goals: compression >= 1.20x, decompression >= 1.50x, size ratio <= 1.01.\n");
  std::printf("Rows marked nz leave out all-zero blocks, as the image format stores those without the codec.\n\n");
  std::printf("%-11s %-8s %14s %16s %14s %9s\n", "block", "codec", "compress MB/s", "decompress MB/s", "compressed",
              "ratio");
  bool ok = true;
  for (size_t blockSize : options.blockSizes) {
    ok = CompareOn(corpus.bytes, blockSize, false, options.repeat) && ok;
    ok = CompareOn(corpus.bytes, blockSize, true, options.repeat) && ok;
  }
  return ok ? 0 : 1;
}
