/*
 * Stands in for a real target by accepting blocks and storing none, so its steps report success.
 * The target's file name decides, when the sink is made, whether blocks are still encoded into
 * scratch memory.
 */
#include "image/discard_target.h"

#include "image/compressed_image.h"
#include "image/image_names.h"

namespace velkora {
namespace {

class DiscardSink final : public BlockSink {
 public:
  explicit DiscardSink(bool encodeRecords) : encodeRecords_(encodeRecords) {}

  std::optional<SinkFailure> Start(const TDeviceTable&) override { return std::nullopt; }

  // A discard target still costs what its kind costs.
  std::optional<SinkFailure> Write(int64_t, std::span<const uint8_t> block, std::span<uint8_t> scratch) override {
    if (encodeRecords_) EncodeImageRecord(block, scratch);
    return std::nullopt;
  }

  // A hole's record is its length alone: nothing to encode.
  std::optional<SinkFailure> WriteZeros(int64_t, std::span<uint8_t>, std::span<uint8_t>) override {
    return std::nullopt;
  }

  std::optional<SinkFailure> Flush() override { return std::nullopt; }
  // Stays false however much was written, since no block is kept.
  bool HoldsData() const override { return false; }

 private:
  bool encodeRecords_;
};

}  // namespace

bool IsDiscardTargetName(const std::string& path) {
  // Lowering the name first lets "NULL.ImgC" match; the whole name is compared, so "null.img.bak"
  // does not.
  const std::string name = AsciiLower(FileNameOf(path));
  return name == "null.img" || name == "null.imgc";
}

std::unique_ptr<BlockSink> MakeDiscardSink(const TDeviceTable& entry, platform::BlockIo&) {
  return std::make_unique<DiscardSink>(IsCompressedImageName(entry.FilePath));
}

}  // namespace velkora
