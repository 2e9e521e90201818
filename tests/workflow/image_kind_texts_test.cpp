// What the front ends say of the kinds of image files: made from the kind
// table, word for word as the usage, the messages and the dialogs have them.
#include "workflow/image_kind_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkora::testing {
namespace {

TEST(ImageKindTexts, ListTheKindTablesWordsInSentences) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {ListText(FormatWords()), "raw, imgc, zst, xz, gz or lz4"},
      {ListText(ReadContainerNames()), "gzip, xz, zstd, bzip2, zip or lz4"},
      {ListText(WrittenContainerSuffixes()), ".zst, .xz, .gz or .lz4"},
      {UnknownFormatText("lzma"), "unknown format lzma: raw, imgc, zst, xz, gz or lz4"},
      {ImageFileFilter(), "Raw image (dd image)|*.img|Compressed image|*.imgc|All Files|*.*"},
      {DownloadedImageFilter(), "Downloaded image|*.img.gz *.img.xz *.img.zst *.img.bz2 *.zip *.img.lz4"},
      {ListText({"raw"}), "raw"},
      {ListText({"raw", "imgc"}), "raw or imgc"},
      {ListText({}), ""},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace velkora::testing
