#pragma once
// What the front ends say of the kinds of image files and offer them as, all
// taken from the kind table (image/image_kinds.cpp): a kind added there shows
// in the usage, the messages and the file dialogs without a change here or in
// a front end.
#include <string>
#include <vector>

namespace velkora {

// The words `--format` takes, the default first (raw, imgc, zst, ...).
std::vector<std::string> FormatWords();
// The containers a source is recognised in by its first bytes, by their
// names (gzip, xz, zstd, ...).
std::vector<std::string> ReadContainerNames();
// The name endings that make a new target file a container (.zst, .xz, ...).
std::vector<std::string> WrittenContainerSuffixes();

// The words as a list in a sentence: "raw, imgc or zst".
std::string ListText(const std::vector<std::string>& words);
// "unknown format WORD: " and the words `--format` takes.
std::string UnknownFormatText(const std::string& word);

// The filter of both file dialogs, as label|pattern pairs:
// "Raw image (dd image)|*.img|Compressed image|*.imgc|All Files|*.*".
std::string ImageFileFilter();
// The open dialog's filter of images as they are downloaded, the
// containers: "Downloaded image|*.img.gz *.img.xz ...".
std::string DownloadedImageFilter();

}  // namespace velkora
