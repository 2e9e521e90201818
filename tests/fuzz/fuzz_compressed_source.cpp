// Fuzz target for compressed images as copy sources: any bytes as an ".imgc"
// file, probed as the source window probes it, then read as the copy job
// reads it: positioned after the header, then record after record into
// buffers of the job's sizes, each block encoded again as for a "null.imgc"
// target, until the size the header promises or the first outcome that ends
// the job. The sanitizers must find nothing, and every block must fit the
// block buffer. The buffers are obtained once: fresh 96 MiB per input would
// cost more than the input itself.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "copy/copy_job.h"
#include "fuzz_files.h"
#include "image/compressed_image.h"
#include "image/image_kinds.h"
#include "image/image_probe.h"
#include "platform/aligned_buffer.h"
#include "platform/file_io.h"

const char velkora::fuzzing::kFuzzerName[] = "fuzz_compressed_source";

namespace {

using namespace velkora;
using namespace velkora::fuzzing;

// The bytes one input may stand for at most, so that a header promising
// terabytes of zero records costs no more than a few blocks.
constexpr int64_t kLargestCopy = int64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::AlignedBuffer blockBuffer = platform::AlignedBuffer::Allocate(kLargestBlockSize);
  static const platform::AlignedBuffer recordBuffer = platform::AlignedBuffer::Allocate(kRecordBufferSize);
  if (!blockBuffer || !recordBuffer) Fail("no memory for the buffers");
  const std::span<uint8_t> block(blockBuffer.data(), blockBuffer.size());
  const std::span<uint8_t> record(recordBuffer.data(), recordBuffer.size());

  const std::string path = (WorkDir() / "input.imgc").string();
  WriteInput(path, data, size);
  const Result<ProbedImage> probed = ProbeImage(path);
  if (!probed) return 0;
  const TDeviceTable& entry = probed->entry;
  // The kind comes from the content: bytes that open as a container of the
  // kind table are the container fuzzer's to read.
  if (IsContainerKind(entry.Kind)) return 0;
  if (entry.Kind != ImageKind::Compressed || entry.FileSize <= 0)
    Fail("the probe accepted an image that describes no copy");

  const std::unique_ptr<BlockSource> source = OpenBlockSource(entry, *probed->handle);
  if (!source->Start()) Fail("cannot position the input after its header");
  const int64_t total = std::min(entry.FileSize, kLargestCopy);
  for (int64_t position = 0; position < total;) {
    const SourceRead read = source->Read(position, kInitialBlockSize, block, record);
    if (!read.endLine.empty()) break;
    if (read.bytes < 1 || read.bytes > kLargestBlockSize) Fail("a block outside the block buffer");
    if (read.bytes > entry.FileSize - position) Fail("a block past the size the header gives");
    const int64_t length = EncodeImageRecord(block.first(static_cast<size_t>(read.bytes)), record);
    if (length < 16 || length > kRecordBufferSize) Fail("a record outside the record buffer");
    position += read.bytes;
  }
  return 0;
}
