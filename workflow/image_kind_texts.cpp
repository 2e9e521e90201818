/*
 * Builds the format words, container names, suffixes and dialog filters out of the entries of
 * ImageKindFacts. An empty field keeps a kind out of the lists that need it: without a suffix it
 * is no container, without a format it is not offered for writing. Names and filters follow the
 * `listed` rank, suffixes the table's own order.
 */
#include "workflow/image_kind_texts.h"

#include <algorithm>

#include "image/image_kinds.h"

namespace velkora {
namespace {

// The kinds in the order the lists of what can be opened show them.
std::vector<KindFacts> KindsAsListed() {
  std::vector<KindFacts> kinds = ImageKindFacts();
  // Stable, so kinds of equal rank keep their order in the table.
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const KindFacts& a, const KindFacts& b) { return a.listed < b.listed; });
  return kinds;
}

bool IsContainer(const KindFacts& kind) { return !kind.suffix.empty(); }

}  // namespace

std::vector<std::string> FormatWords() {
  std::vector<KindFacts> kinds = ImageKindFacts();
  // Raw, what standard output is written as when no word is given, comes first.
  std::stable_partition(kinds.begin(), kinds.end(), [](const KindFacts& kind) { return kind.kind == ImageKind::Raw; });
  std::vector<std::string> words;
  for (const KindFacts& kind : kinds)
    if (!kind.format.empty()) words.push_back(kind.format);
  return words;
}

std::vector<std::string> ReadContainerNames() {
  std::vector<std::string> names;
  for (const KindFacts& kind : KindsAsListed())
    if (IsContainer(kind)) names.push_back(kind.name);
  return names;
}

std::vector<std::string> WrittenContainerSuffixes() {
  std::vector<std::string> suffixes;
  for (const KindFacts& kind : ImageKindFacts())
    if (IsContainer(kind) && !kind.format.empty()) suffixes.push_back(kind.suffix);
  return suffixes;
}

std::string ListText(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // Only the last word gets " or ": two words give "raw or zst", one stands alone, and an empty
    // list gives an empty text.
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

std::string UnknownFormatText(const std::string& word) {
  return "unknown format " + word + ": " + ListText(FormatWords());
}

std::string ImageFileFilter() {
  std::string filter;
  for (const KindFacts& kind : KindsAsListed())
    if (!kind.dialogLabel.empty()) filter += kind.dialogLabel + "|" + kind.dialogPattern + "|";
  return filter + "All Files|*.*";
}

// Takes just the kinds that have a pattern but no label, so none of them also has a line of its
// own in ImageFileFilter.
std::string DownloadedImageFilter() {
  std::string patterns;
  for (const KindFacts& kind : KindsAsListed())
    if (kind.dialogLabel.empty() && !kind.dialogPattern.empty())
      patterns += (patterns.empty() ? "" : " ") + kind.dialogPattern;
  return "Downloaded image|" + patterns;
}

}  // namespace velkora
