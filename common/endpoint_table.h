#pragma once
// The records that describe the two endpoints of a copy, and the program-wide
// tables of candidates from which the user picks them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace velkora {

// What a drive says about itself, or, for an image file, what belongs to it.
struct TIdentifyDeviceData {
  std::string Model;
  std::string FW;
  std::string SN;
  int64_t LBA = 0;  // capacity in sectors
  int64_t SectorSize = 0;
  int64_t BusType = 0;
  int64_t MaximumSectorsTransfer = 0;
  bool RemovableMedia = false;
  uint8_t IsIDESlave = 0;
};

// How an endpoint's bytes are laid out, decided once: by the probe for a
// source (the content where it says, else the name), by the name for a new
// target. A drive is raw. Each kind has its line in image/image_kinds.cpp.
enum class ImageKind : uint8_t {
  Raw,         // the bytes of the drive from offset 0: a drive, or a raw image file
  Compressed,  // the program's own format: a header, then one record per block
  Discard,     // a target that is sent nothing ("null.img", "null.imgc")
  Gzip,        // a raw image in a compressed container, as images are published
  Xz,
  Zstd,
  Bzip2,
  Zip,  // an archive holding exactly one raw image
  // Not a kind: the first value of the kinds added since, which their own
  // files in image/ number (AddedImageKind), so that a new kind of image
  // needs no change outside image/.
  FirstAdded,
};

// The kind numbered `n` among those added past the ones above; the kind
// table in image/ checks that no two of its lines share a kind.
constexpr ImageKind AddedImageKind(uint8_t n) {
  return static_cast<ImageKind>(static_cast<uint8_t>(ImageKind::FirstAdded) + n);
}

// Where an endpoint's bytes are, apart from what they are (its ImageKind).
// Opening, closing, the check that the target is not the source and reading
// back each take one way per place.
enum class EndpointPlace : uint8_t {
  Drive,   // a listed drive
  File,    // an image file by its name (or the null device for a discard target)
  Stream,  // standard input or output as the program was given it: read or
           // written from where it stands, never emptied, sought or read back
};

// The FileSize of a source whose size shows only at its end (a gzip or
// bzip2 stream, a pipe).
inline constexpr int64_t kUnknownSize = -1;

// One endpoint: a drive, or an image file with its identification.
struct TDeviceTable {
  std::string DevicePath;  // empty for an image file
  uint32_t DeviceNumber = 0;
  TIdentifyDeviceData IdentifyData;
  bool IsFile = false;
  std::string FilePath;
  int64_t FileSize = 0;  // bytes a copy from this image source yields, or kUnknownSize
  ImageKind Kind = ImageKind::Raw;
  std::string FileVersion;
};

// The bytes an endpoint holds: a file's size (kUnknownSize while it shows
// only at the end), a drive's capacity.
inline int64_t BytesOf(const TDeviceTable& entry) {
  return entry.IsFile ? entry.FileSize : entry.IdentifyData.LBA * entry.IdentifyData.SectorSize;
}

inline constexpr int64_t kDeviceTableSize = 16;
inline constexpr int64_t kMaximumDrivesListed = 15;
inline constexpr int64_t kNoSelection = -1;

// Sixteen entries addressed by positions 1 to 16. Any other position is a
// programming error: the range check throws and abandons the action.
class TDeviceTableArray {
 public:
  TDeviceTable& At(int64_t position);
  const TDeviceTable& At(int64_t position) const;

 private:
  std::array<TDeviceTable, kDeviceTableSize> entries_{};
};

// The name an endpoint is opened by: the image file's path or the drive's.
inline const std::string& EndpointPath(const TDeviceTable& entry) {
  return entry.IsFile ? entry.FilePath : entry.DevicePath;
}

// The FILE entry that closes each table and stands for an image file.
TDeviceTable FileEntry();
// The target FILE entry once the user has named a new image file.
TDeviceTable TargetFileEntry(const std::string& path);

// What filling a table with the drives of the machine found.
struct Enumeration {
  int64_t found = 0;          // drives in the table (the count without the FILE entry)
  int fatalError = 0;         // a drive failed a question after answering the first
  bool accessDenied = false;  // at least one drive could not be opened for lack of rights
};

// Program-wide endpoint state: both tables, their counts and the choices.
struct EndpointState {
  TDeviceTableArray SourceTable;
  TDeviceTableArray TargetTable;
  int64_t SourceCount = 0;
  int64_t TargetCount = 0;
  int64_t SelectedSource = kNoSelection;
  int64_t SelectedTarget = kNoSelection;
  // Who the image file probed as the source is, whatever bears its name by
  // now: the target checks compare with it.
  std::optional<platform::EndpointIdentity> sourceFileIdentity;
  // Where the bytes of each table's FILE entry are: a file the user named,
  // or a standard stream that the command line chose ("-").
  EndpointPlace sourceFilePlace = EndpointPlace::File;
  EndpointPlace targetFilePlace = EndpointPlace::File;

  const TDeviceTable& Source() const { return SourceTable.At(SelectedSource); }
  const TDeviceTable& Target() const { return TargetTable.At(SelectedTarget); }
  EndpointPlace SourcePlace() const { return Source().IsFile ? sourceFilePlace : EndpointPlace::Drive; }
  EndpointPlace TargetPlace() const { return Target().IsFile ? targetFilePlace : EndpointPlace::Drive; }
};

}  // namespace velkora
