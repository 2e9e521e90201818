// Fuzz target for images in compressed containers as copy sources: any bytes
// as a file, probed as the source window probes it (the content decides the
// kind), then, for a container of the kind table, read as the copy job reads
// it, into a block buffer of the job's size, until the container ends or
// says it is damaged. The sanitizers must find nothing, no read may
// give more than it was asked for, and every read must end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_files.h"
#include "image/image_kinds.h"
#include "image/image_probe.h"
#include "platform/aligned_buffer.h"

const char velkora::fuzzing::kFuzzerName[] = "fuzz_container_source";

namespace {

using namespace velkora;
using namespace velkora::fuzzing;

constexpr int64_t kBlockBytes = int64_t{32} << 20;
// The decoded bytes one input may stand for at most: a tiny container can
// claim gigabytes of zeros.
constexpr int64_t kLargestDecode = int64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::AlignedBuffer block = platform::AlignedBuffer::Allocate(kBlockBytes);
  if (!block) Fail("no memory for the block buffer");
  const std::string path = (WorkDir() / "input").string();
  WriteInput(path, data, size);
  const Result<ProbedImage> probed = ProbeImage(path);
  if (!probed || !IsContainerKind(probed->entry.Kind)) return 0;

  const std::unique_ptr<BlockSource> source = OpenBlockSource(probed->entry, *probed->handle);
  if (!source || !source->Start()) return 0;
  const std::span<uint8_t> buffer(block.data(), block.size());
  int64_t decoded = 0;
  // Growing requests, as the job grows its blocks.
  for (int64_t wanted = 65536; decoded < kLargestDecode; wanted = std::min(wanted * 2, kBlockBytes)) {
    const SourceRead read = source->Read(decoded, wanted, buffer, {});
    if (read.bytes < 0 || read.bytes > wanted) Fail("a read gave more than it was asked for");
    decoded += read.bytes;
    if (!read.endLine.empty() || read.ended || read.error != 0) break;
    if (read.bytes < wanted) Fail("a read gave less than asked without an end");
  }
  return 0;
}
