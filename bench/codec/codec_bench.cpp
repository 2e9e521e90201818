// Compares the block codec with liblzo2's LZO1X-1 on a drive-like corpus,
// block by block, measuring both in the same run, and for blocks that are
// compressed in chunks, all cores against one.
//
//   codec_bench [--mib N] [--seed S] [--repeat R] [--blocks 64K,1M,32M]
#include <lzo/lzo1x.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/codec/drive_corpus.h"
#include "image/codec_thread_pool.h"
#include "image/lzo1x_codec.h"

namespace {

using velkora::bench::DriveCorpus;

struct Options {
  size_t corpusBytes = 64u << 20;
  uint64_t seed = 20240301;
  velkora::bench::CorpusMix mix = velkora::bench::kUsedDriveMix;
  int repeat = 3;
  std::vector<size_t> blockSizes = {64u << 10, 1u << 20, 32u << 20};
  std::string fileList;  // not empty: the corpus is these files' bytes, one path a line
  // Goals of the corpus against liblzo2 in the same run: compression on one
  // thread, on all cores (blocks in chunks), and the size; 0 for none.
  double goalOne = 0, goalCores = 0, goalSize = 0;
};

// One codec under test. Both functions return 0 on failure.
struct Codec {
  const char* name;
  bool oneThread;  // timed by its thread's processor time, which the machine's other work does not lengthen
  std::function<size_t(const uint8_t*, size_t, uint8_t*)> compress;
  std::function<size_t(const uint8_t*, size_t, uint8_t*, size_t)> decompress;
};

Codec OurCodec(const char* name, int threads, bool wholeBlock = false) {
  return {name, threads == 1,
          [threads, wholeBlock](const uint8_t* in, size_t n, uint8_t* out) {
            const auto count = static_cast<int64_t>(n);
            const int64_t chunk = wholeBlock ? count : velkora::kChunkBytes;
            return static_cast<size_t>(velkora::CompressBlockInChunks(in, count, out, chunk, threads));
          },
          [](const uint8_t* block, size_t length, uint8_t* out, size_t capacity) {
            return static_cast<size_t>(
                velkora::DecompressBlock(block, static_cast<int64_t>(length), out, static_cast<int64_t>(capacity)));
          }};
}

Codec ReferenceCodec() {
  static std::vector<unsigned char> workMemory(LZO1X_1_MEM_COMPRESS);
  return {"liblzo2", true,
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
  double compressWallSeconds = 1e300;  // for all cores against one thread on a busy machine
  size_t compressedBytes = 0;
  bool roundTripOk = true;
};

// Wall time for a codec on several threads; for one on the calling thread
// alone, that thread's processor time, so that other work on a shared
// machine falls on neither side of a ratio.
double Now(bool oneThread) {
  if (oneThread) {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One codec's compressed blocks, each in a slot of the worst case's size.
class Measurement {
 public:
  Measurement(const Codec& codec, const std::vector<uint8_t>& corpus, const Blocks& blocks, size_t blockSize)
      : codec_(codec),
        corpus_(corpus),
        blocks_(blocks),
        blockSize_(blockSize),
        compressed_(blocks.offsets.size() * WorstCase(blockSize)),
        lengths_(blocks.offsets.size()),
        output_(blockSize) {}

  // One pass of each; the best pass counts.
  void Pass() {
    const double wallStart = Now(false);
    double start = Now(codec_.oneThread);
    size_t total = 0;
    for (size_t i = 0; i < blocks_.offsets.size(); ++i) {
      lengths_[i] = codec_.compress(Input(i), InputLength(i), Slot(i));
      total += lengths_[i];
    }
    result_.compressSeconds = std::min(result_.compressSeconds, Now(codec_.oneThread) - start);
    result_.compressWallSeconds = std::min(result_.compressWallSeconds, Now(false) - wallStart);
    result_.compressedBytes = total;

    start = Now(codec_.oneThread);
    for (size_t i = 0; i < blocks_.offsets.size(); ++i) {
      codec_.decompress(Slot(i), lengths_[i], output_.data(), blockSize_);
    }
    result_.decompressSeconds = std::min(result_.decompressSeconds, Now(codec_.oneThread) - start);
  }

  const Result& Finish() {
    for (size_t i = 0; i < blocks_.offsets.size(); ++i) {
      const size_t produced = codec_.decompress(Slot(i), lengths_[i], output_.data(), blockSize_);
      if (produced != InputLength(i) || std::memcmp(output_.data(), Input(i), produced) != 0) {
        result_.roundTripOk = false;
      }
    }
    return result_;
  }

 private:
  const uint8_t* Input(size_t i) const { return corpus_.data() + blocks_.offsets[i]; }
  size_t InputLength(size_t i) const { return std::min(blockSize_, corpus_.size() - blocks_.offsets[i]); }
  uint8_t* Slot(size_t i) { return compressed_.data() + i * WorstCase(blockSize_); }

  const Codec& codec_;
  const std::vector<uint8_t>& corpus_;
  const Blocks& blocks_;
  size_t blockSize_;
  std::vector<uint8_t> compressed_;
  std::vector<size_t> lengths_;
  std::vector<uint8_t> output_;
  Result result_;
};

// Runs the codecs' passes in turn, starting with a different one each time,
// so that a stretch of load on the machine does not fall on one codec alone.
std::vector<Result> MeasureAlternating(const std::vector<Codec>& codecs, const std::vector<uint8_t>& corpus,
                                       const Blocks& blocks, size_t blockSize, int repeat) {
  std::vector<Measurement> measurements;
  measurements.reserve(codecs.size());
  for (const Codec& codec : codecs) measurements.emplace_back(codec, corpus, blocks, blockSize);
  for (int pass = 0; pass < repeat; ++pass) {
    for (size_t k = 0; k < codecs.size(); ++k) measurements[(pass + k) % codecs.size()].Pass();
  }
  std::vector<Result> results;
  for (Measurement& m : measurements) results.push_back(m.Finish());
  return results;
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

// Shares in percent of zeros, machine code, text and random bytes: "40,25,25,10".
bool ParseMix(std::string_view text, velkora::bench::CorpusMix& mix) {
  for (uint32_t& share : mix) {
    const size_t comma = text.find(',');
    share = static_cast<uint32_t>(std::strtoul(std::string(text.substr(0, comma)).c_str(), nullptr, 10));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return mix[0] + mix[1] + mix[2] + mix[3] > 0;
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
    } else if (arg == "--mix" && hasValue) {
      if (!ParseMix(argv[++i], options.mix)) return false;
    } else if (arg == "--files" && hasValue) {
      options.fileList = argv[++i];
    } else if (arg == "--goals" && hasValue) {
      if (std::sscanf(argv[++i], "%lf,%lf,%lf", &options.goalOne, &options.goalCores, &options.goalSize) != 3)
        return false;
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
      std::fprintf(stderr,
                   "usage: %s [--mib N | --kib N] [--seed S] [--mix Z,C,T,R | --files LIST] [--repeat R]\n"
                   "          [--blocks 64K,1M,32M] [--goals ONE,CORES,SIZE]\n",
                   argv[0]);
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

// Up to `size` bytes of the files named in `list`, one path a line, one
// after the other; the corpus of real files (shared libraries, documents).
DriveCorpus CorpusOfFiles(const std::string& list, size_t size) {
  DriveCorpus corpus;
  std::FILE* paths = std::fopen(list.c_str(), "r");
  if (paths == nullptr) return corpus;
  char line[4096];
  while (corpus.bytes.size() < size && std::fgets(line, sizeof line, paths) != nullptr) {
    line[std::strcspn(line, "\n")] = 0;
    std::FILE* file = std::fopen(line, "rb");
    if (file == nullptr) continue;
    uint8_t piece[65536];
    size_t got = 0;
    while (corpus.bytes.size() < size &&
           (got = std::fread(piece, 1, std::min(sizeof piece, size - corpus.bytes.size()), file)) > 0)
      corpus.bytes.insert(corpus.bytes.end(), piece, piece + got);
    std::fclose(file);
  }
  std::fclose(paths);
  return corpus;
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

// The goals, as ratios against the peer measured in the same run.
constexpr double kCompressGoal = 1.0;       // ours / liblzo2, single thread
constexpr double kDecompressGoal = 1.5;     // ours / liblzo2
constexpr double kSizeGoal = 1.02;          // ours / liblzo2
constexpr double kAllCoresGoal = 1.8;       // all cores / one thread, chunked blocks
constexpr double kChunkedSizeGoal = 1.005;  // chunked / the block as one chunk

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintRow(const std::string& label, const char* name, const Result& r, const Blocks& blocks) {
  std::printf("%-11s %-12s %14.0f %16.0f %14zu %9.4f%s\n", label.c_str(), name,
              MBps(blocks.inputBytes, r.compressSeconds), MBps(blocks.inputBytes, r.decompressSeconds),
              r.compressedBytes, static_cast<double>(r.compressedBytes) / static_cast<double>(blocks.inputBytes),
              r.roundTripOk ? "" : "  ROUND TRIP FAILED");
}

double SizeRatio(const Result& a, const Result& b) {
  return static_cast<double>(a.compressedBytes) / static_cast<double>(b.compressedBytes);
}

// This corpus's own goals, against liblzo2 in the same run: one thread's
// compression speed, all cores' for blocks in chunks, and the size.
void PrintCorpusGoals(const std::string& label, const Result& ours, const Result& lzo, const Result* allCores,
                      const Options& options) {
  if (options.goalOne <= 0) return;
  const double one = lzo.compressSeconds / ours.compressSeconds;
  const double size = SizeRatio(ours, lzo);
  std::printf("%-11s GOAL one core: compression %.2fx lzo1x_1 (goal >= %.2f) %s; size %.4f x (goal <= %.3f) %s\n",
              label.c_str(), one, options.goalOne, Verdict(one >= options.goalOne), size, options.goalSize,
              Verdict(size <= options.goalSize));
  if (allCores == nullptr || options.goalCores <= 0) return;
  // Both by the wall clock: what the machine's other work takes falls on both.
  const double cores = lzo.compressWallSeconds / allCores->compressWallSeconds;
  std::printf("%-11s GOAL all cores: compression %.2fx lzo1x_1 on one, by the wall clock (goal >= %.2f) %s\n",
              label.c_str(), cores, options.goalCores, Verdict(cores >= options.goalCores));
}

// Runs the codecs on one split of the corpus and prints their rows and the
// ratios. Blocks larger than a chunk also get the all-cores rows. Returns
// false when a round trip failed.
bool CompareOn(const std::vector<uint8_t>& corpus, size_t blockSize, bool skipZeroBlocks, int repeat,
               const Options& options) {
  const Blocks blocks = SplitIntoBlocks(corpus, blockSize, skipZeroBlocks);
  if (blocks.offsets.empty()) return true;
  const bool chunked = blockSize >= 2 * static_cast<size_t>(velkora::kChunkBytes);
  std::vector<Codec> codecs = {OurCodec("velkora", 1), ReferenceCodec()};
  if (chunked) {
    codecs.push_back(OurCodec("all cores", 0));
    codecs.push_back(OurCodec("one chunk", 1, true));
  }
  const std::vector<Result> results = MeasureAlternating(codecs, corpus, blocks, blockSize, repeat);

  const std::string label = BlockSizeText(blockSize) + (skipZeroBlocks ? " nz" : "");
  for (size_t c = 0; c < codecs.size(); ++c) PrintRow(label, codecs[c].name, results[c], blocks);
  const Result& ours = results[0];
  const Result& lzo = results[1];
  const double compressRatio = lzo.compressSeconds / ours.compressSeconds;
  const double decompressRatio = lzo.decompressSeconds / ours.decompressSeconds;
  const double sizeRatio = SizeRatio(ours, lzo);
  std::printf("%-11s %-12s %13.2fx %15.2fx %14s %9.4f   goals %s %s %s\n", label.c_str(), "ours/lzo", compressRatio,
              decompressRatio, "", sizeRatio, Verdict(compressRatio >= kCompressGoal),
              Verdict(decompressRatio >= kDecompressGoal), Verdict(sizeRatio <= kSizeGoal));
  if (chunked) {
    const double coresRatio = ours.compressSeconds / results[2].compressSeconds;
    const double chunkedSize = SizeRatio(ours, results[3]);
    std::printf("%-11s %-12s %13.2fx %16s %14s %9.4f   goals %s %s\n", label.c_str(), "cores/one", coresRatio, "", "",
                chunkedSize, Verdict(coresRatio >= kAllCoresGoal), Verdict(chunkedSize <= kChunkedSizeGoal));
  }
  PrintCorpusGoals(label, ours, lzo, chunked ? &results[2] : nullptr, options);
  std::printf("\n");
  bool ok = true;
  for (const Result& r : results) ok = ok && r.roundTripOk;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (lzo_init() != LZO_E_OK) {
    std::fprintf(stderr, "lzo_init failed\n");
    return 1;
  }
  const DriveCorpus corpus = options.fileList.empty()
                                 ? velkora::bench::MakeDriveCorpus(options.corpusBytes, options.seed, options.mix)
                                 : CorpusOfFiles(options.fileList, options.corpusBytes);
  if (corpus.bytes.empty()) {
    std::fprintf(stderr, "no corpus: %s names no readable file\n", options.fileList.c_str());
    return 2;
  }
  if (options.fileList.empty()) {
    PrintCorpus(corpus, options.seed);
  } else {
    std::printf("Corpus: %zu bytes of the files listed in %s\n\n", corpus.bytes.size(), options.fileList.c_str());
  }
  std::printf("MB/s are of uncompressed data (1 MB = 10^6 bytes), best of %d alternating passes;\n", options.repeat);
  std::printf("one thread's rows by its processor time, all cores' by the wall clock.\n");
  std::printf("velkora and one chunk run on one thread; all cores on %d threads.\n",
              velkora::CodecThreadPool::Shared().Threads());
  std::printf("Goals: compression >= %.2fx, decompression >= %.2fx, size ratio <= %.2f;\n", kCompressGoal,
              kDecompressGoal, kSizeGoal);
  std::printf("blocks in chunks: all cores >= %.2fx one thread, size <= %.3f x the block as one chunk.\n",
              kAllCoresGoal, kChunkedSizeGoal);
  std::printf("Rows marked nz leave out all-zero blocks, as the image format stores those without the codec.\n\n");
  std::printf("%-11s %-12s %14s %16s %14s %9s\n", "block", "codec", "compress MB/s", "decompress MB/s", "compressed",
              "ratio");
  bool ok = true;
  for (size_t blockSize : options.blockSizes) {
    ok = CompareOn(corpus.bytes, blockSize, false, options.repeat, options) && ok;
    ok = CompareOn(corpus.bytes, blockSize, true, options.repeat, options) && ok;
  }
  return ok ? 0 : 1;
}
