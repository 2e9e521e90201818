/*
 * Accepts a zip archive only when it holds exactly one regular file, and streams that file's
 * decoded bytes. DescribeZipImage walks all entries first and gives either an endpoint entry or a
 * refusal that says why. ZipSource later opens the archive again over its own handle: Start moves
 * to the file, PackedInside may read its first bytes ahead, and Read hands those out before
 * decoding more. Start has to come before the other two, because libarchive has no data to give
 * until an entry is selected.
 */
#include "image/zip_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "common/copy_log.h"
#include "image/content_signature.h"
#include "image/decoding_source.h"
#include "image/image_kinds.h"
#include "image/stream_image.h"

namespace velkora {
namespace {

constexpr size_t kInputBytes = size_t{1} << 20;

// libarchive reading the zip through the copy's own handle.
class ZipReader {
 public:
  explicit ZipReader(platform::BlockIo& io) : io_(io), input_(kInputBytes), archive_(archive_read_new()) {
    // The seekable zip reader finds entries through the directory at the archive's end, so it
    // depends on the seek callback set below.
    archive_read_support_format_zip_seekable(archive_);
    // libarchive keeps this address for its callbacks, so the object must stay where it is;
    // copying is deleted below.
    archive_read_set_callback_data(archive_, this);
    archive_read_set_read_callback(archive_, &ZipReader::ReadCallback);
    archive_read_set_seek_callback(archive_, &ZipReader::SeekCallback);
    opened_ = io_.SeekAbsolute(0) == 0 && archive_read_open1(archive_) == ARCHIVE_OK;
  }
  ~ZipReader() { archive_read_free(archive_); }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool Opened() const { return opened_; }
  // The next entry; nothing at the end or on damage.
  archive_entry* Next() {
    archive_entry* entry = nullptr;
    if (!opened_) return nullptr;
    const int rc = archive_read_next_header(archive_, &entry);
    // A warning still leaves a usable entry. The entry belongs to the archive and is overwritten
    // by the next call.
    return rc == ARCHIVE_OK || rc == ARCHIVE_WARN ? entry : nullptr;
  }
  // Bytes of the current entry: the count, 0 at its end, -1 on damage.
  int64_t Data(std::span<uint8_t> into) {
    // A failure arrives as libarchive's own negative code, which need not be -1, so callers test
    // the sign.
    return static_cast<int64_t>(archive_read_data(archive_, into.data(), into.size()));
  }
  std::string Error() const {
    const char* text = archive_error_string(archive_);
    return text ? text : "damaged archive";
  }

 private:
  static la_ssize_t ReadCallback(archive*, void* self, const void** buffer) {
    auto* reader = static_cast<ZipReader*>(self);
    *buffer = reader->input_.data();
    const int64_t got = reader->io_.Read(reader->input_.data(), static_cast<int64_t>(reader->input_.size()));
    // Bytes that came before an error are still handed on; only an error with no bytes fails. Zero
    // without an error means the end of the input.
    if (reader->io_.LastError() != 0 && got == 0) return -1;
    reader->position_ += got;
    return static_cast<la_ssize_t>(got);
  }
  static la_int64_t SeekCallback(archive*, void* self, la_int64_t offset, int whence) {
    auto* reader = static_cast<ZipReader*>(self);
    // For example, offset -22 from SEEK_END in a 1000-byte file seeks to 978. A failed seek leaves
    // position_ as it was.
    const int64_t base = whence == SEEK_CUR ? reader->position_ : whence == SEEK_END ? reader->io_.Size() : 0;
    const int64_t reached = reader->io_.SeekAbsolute(base + offset);
    if (reached >= 0) reader->position_ = reached;
    return reached;
  }

  platform::BlockIo& io_;
  // libarchive reads directly from this buffer between callbacks, so it must not be resized while
  // the archive is open.
  std::vector<uint8_t> input_;
  int64_t position_ = 0;  // where the next read starts
  archive* archive_;
  bool opened_ = false;
};

bool IsFileEntry(archive_entry* entry) { return archive_entry_filetype(entry) == AE_IFREG; }

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + EscapeControlCharacters(name);
  return text;
}

class ZipSource final : public BlockSource {
 public:
  explicit ZipSource(platform::BlockIo& io) : reader_(io) {}

  // Directories and other non-files are skipped. A second call would move past the chosen file.
  Status Start() override {
    for (archive_entry* entry = reader_.Next(); entry; entry = reader_.Next())
      if (IsFileEntry(entry)) return {};
    return Failure{0, kCorruptedStreamLine};
  }

  SourceRead Read(int64_t, int64_t wanted, std::span<uint8_t> buffer, std::span<uint8_t>) override {
    SourceRead read;
    // One call to Data may give less than asked: with 4096 wanted and 512 held bytes left, the
    // first pass copies 512 and the second asks for 3584.
    while (read.bytes < wanted) {
      const int64_t got =
          Data(buffer.subspan(static_cast<size_t>(read.bytes), static_cast<size_t>(wanted - read.bytes)));
      if (got < 0) {
        read.endLine = kCorruptedStreamLine;
        return read;
      }
      if (got == 0) {
        read.ended = true;
        return read;
      }
      read.bytes += got;
    }
    return read;
  }

  bool Sequential() const override { return true; }

  // The file's first bytes are read ahead and kept for the first Read.
  std::optional<ImageKind> PackedInside() override {
    held_.resize(static_cast<size_t>(kSignatureBytes));
    size_t got = 0;
    while (got < held_.size()) {
      const int64_t more = reader_.Data(std::span<uint8_t>(held_).subspan(got));
      if (more <= 0) {
        // Kept so that Data reports this end or failure only after the held bytes are used up,
        // without asking the archive again.
        heldEnd_ = more;
        break;
      }
      got += static_cast<size_t>(more);
    }
    held_.resize(got);
    return KindByContent(held_);
  }

 private:
  // Bytes of the file: what was read ahead first, then the archive's own.
  int64_t Data(std::span<uint8_t> into) {
    if (heldGiven_ < held_.size()) {
      const size_t count = std::min(into.size(), held_.size() - heldGiven_);
      std::memcpy(into.data(), held_.data() + heldGiven_, count);
      heldGiven_ += count;
      return static_cast<int64_t>(count);
    }
    return heldEnd_ ? *heldEnd_ : reader_.Data(into);
  }

  ZipReader reader_;
  std::vector<uint8_t> held_;
  size_t heldGiven_ = 0;
  std::optional<int64_t> heldEnd_;  // how reading ahead ended: 0 the end, -1 damage
};

// An archive of nothing is its end record alone, which libarchive will not open.
bool IsEmptyArchive(platform::FileHandle& file) {
  constexpr int64_t kEndRecordBytes = 22;
  uint8_t record[kEndRecordBytes] = {};
  // The size is tested first, so a file of any other length is not read at all.
  const bool empty = file.Size() == kEndRecordBytes && file.SeekAbsolute(0) == 0 &&
                     file.Read(record, kEndRecordBytes) == kEndRecordBytes && record[2] == 5 && record[3] == 6;
  file.SeekAbsolute(0);
  return empty;
}

// Two files give "x.zip is a zip archive of 2 files (a.img, b.img): it must hold exactly one
// image"; with none, the brackets are left out.
std::string Refusal(const std::string& path, const std::vector<std::string>& files) {
  return path + " is a zip archive of " + std::to_string(files.size()) + " files" +
         (files.empty() ? "" : " (" + Listed(files) + ")") + ": it must hold exactly one image";
}

}  // namespace

Result<TDeviceTable> DescribeZipImage(platform::FileHandle& file, const std::string& path) {
  if (IsEmptyArchive(file)) return Failure{0, Refusal(path, {})};
  ZipReader reader(file);
  if (!reader.Opened()) return Failure{0, path + " is a damaged zip archive: " + reader.Error()};
  std::vector<std::string> files;
  int64_t size = kUnknownSize;
  std::optional<std::string> unreadable;
  for (archive_entry* entry = reader.Next(); entry; entry = reader.Next()) {
    if (!IsFileEntry(entry)) continue;
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    files.push_back(name);
    if (archive_entry_is_encrypted(entry)) unreadable = EscapeControlCharacters(name) + " is encrypted";
    if (archive_entry_size_is_set(entry)) size = archive_entry_size(entry);
    // A method libarchive cannot decode shows at the first byte of data.
    uint8_t first = 0;
    // Only the first file is probed, and only when its recorded size is above zero. One byte is
    // enough to make libarchive start decoding.
    if (!unreadable && files.size() == 1 && size > 0 && reader.Data({&first, 1}) < 0)
      unreadable = EscapeControlCharacters(name) + " cannot be read: " + reader.Error();
  }
  file.SeekAbsolute(0);
  // The count is judged before readability, so past this line size and unreadable can only
  // describe the single file.
  if (files.size() != 1) return Failure{0, Refusal(path, files)};
  if (unreadable) return Failure{0, path + " is a zip archive of one file, but " + *unreadable};
  return ContainedImageEntry(ImageKind::Zip, "zip", path, size);
}

// The source keeps a reference to io, which must outlive it. An archive that fails to open here is
// reported by Start.
std::unique_ptr<BlockSource> MakeZipSource(const TDeviceTable&, platform::BlockIo& io) {
  return std::make_unique<ZipSource>(io);
}

}  // namespace velkora
