// The Windows platform floor on the system's own calls (run under Wine):
// files as the copy reads and writes them, error codes and their texts, names
// and paths, the null device and the clock.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/copy_log.h"
#include "devices/drive_services.h"
#include "image/image_names.h"
#include "platform/block_device.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/locale_text.h"
#include "platform/paths.h"
#include "platform/windows/wide_text.h"
#include "test_support.h"

namespace velkora::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Puts the platform's file, error, path and clock calls to work on the real system and compares
// the results with known bytes and codes. The file tests make their files in a temporary folder
// and mostly open them through Open, while tests that expect a refusal call OpenFile themselves to
// see the error code. A handle keeps one position, which seeks, reads and writes move, so the
// order of calls within a test matters. Handles are closed, by scope or reset, before a file is
// looked at from outside. The constants are Windows error numbers, compared directly with the
// codes the calls return.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorCrc = 23;
constexpr int kErrorDeviceIo = 1117;

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed open is
// therefore reported with its path and error code, and the caller receives a null handle.
std::unique_ptr<FileHandle> Open(const std::string& path, Access access, Creation creation) {
  OpenResult opened = OpenFile(path, access, creation);
  EXPECT_TRUE(opened.handle) << path << ": " << opened.error;
  // The handle is a member of a local object, so it is not moved out implicitly, and a unique_ptr
  // cannot be copied.
  return std::move(opened.handle);
}

TEST(WindowsFiles, NewFileTakesWritesAtOffsetsAndAnExistingNameIsRefusedUntouched) {
  TempDir dir;
  const std::string path = dir.File("target.img");
  {
    // The block closes the handle at its end, so the bytes are afterwards read from a file nobody
    // is writing to.
    auto file = Open(path, Access::Write, Creation::CreateNew);
    EXPECT_EQ(file->Kind(), EndpointKind::RegularFile);
    EXPECT_EQ(file->TransferGranularity(), 1);
    const std::vector<uint8_t> block(1000, 7);
    ASSERT_EQ(file->SeekAbsolute(3000), 3000);
    ASSERT_EQ(file->Write(block.data(), 1000), 1000);
    // Going back to the start leaves the position at 10 after the short write. The size must still
    // be 4000, the end of the first write at 3000 + 1000.
    ASSERT_EQ(file->SeekAbsolute(0), 0);
    ASSERT_EQ(file->Write(block.data(), 10), 10);
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(file->Size(), 4000);
    // Cutting the file leaves the position where it was.
    EXPECT_TRUE(file->Truncate(3500));
    EXPECT_EQ(file->Size(), 3500);
    // The position is still 10, so these five bytes land at 10 to 14. Had Truncate moved it to the
    // new end, the file would grow to 3505.
    ASSERT_EQ(file->Write(block.data(), 5), 5);
  }
  // Sevens stand at 0 to 14 (10 + 5 bytes) and at 3000 to 3499. The gap from 15 to 2999 was never
  // written and must read as zeros.
  std::vector<uint8_t> expected(3500, 0);
  std::fill(expected.begin(), expected.begin() + 15, 7);
  std::fill(expected.begin() + 3000, expected.end(), 7);
  EXPECT_EQ(ReadFileBytes(path), expected);

  // CreateNew must fail on a name that exists and leave the 3500 bytes alone; an open that emptied
  // the file first would show in the second comparison.
  const OpenResult again = OpenFile(path, Access::Write, Creation::CreateNew);
  EXPECT_FALSE(again.handle);
  EXPECT_EQ(again.error, kErrorFileExists);
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(WindowsFiles, ReadsEndShortWithoutAnErrorAtTheEndOfTheData) {
  TempDir dir;
  WriteFileBytes(dir.File("source.img"), std::vector<uint8_t>(700, 3));
  auto file = Open(dir.File("source.img"), Access::Read, Creation::OpenExisting);
  std::vector<uint8_t> buffer(1024);
  // From 512 only 700 - 512 = 188 bytes are left, so a request for 1024 returns 188. A short count
  // with LastError at 0 is how a caller tells the end of the data from a failed read.
  ASSERT_EQ(file->SeekAbsolute(512), 512);
  EXPECT_EQ(file->Read(buffer.data(), 1024), 188);
  EXPECT_EQ(file->LastError(), 0);
  EXPECT_EQ(file->Size(), 700);
}

TEST(WindowsFiles, OffsetsBeyondFourGibibytesReachTheirPlace) {
  TempDir dir;
  auto file = Open(dir.File("large.img"), Access::Write, Creation::CreateNew);
  // This is 5368709632, past what 32 bits hold. An offset cut to its low half would be 1 GiB +
  // 512, and the size check below would then see 1 GiB + 1024. The int64_t is needed because 5 <<
  // 30 overflows an int.
  constexpr int64_t kFar = (int64_t{5} << 30) + 512;
  const std::vector<uint8_t> block(512, 9);
  ASSERT_EQ(file->SeekAbsolute(kFar), kFar);
  ASSERT_EQ(file->Write(block.data(), 512), 512);
  EXPECT_EQ(file->Size(), kFar + 512);
  file.reset();
  auto reader = Open(dir.File("large.img"), Access::Read, Creation::OpenExisting);
  std::vector<uint8_t> back(512);
  ASSERT_EQ(reader->SeekAbsolute(kFar), kFar);
  EXPECT_EQ(reader->Read(back.data(), 512), 512);
  EXPECT_EQ(back, block);
}

TEST(WindowsFiles, AFileMadeForACopyIsRemovedThroughItsOwnHandle) {
  TempDir dir;
  const std::string path = dir.File("empty.imgc");
  auto file = Open(path, Access::Write, Creation::CreateNew);
  // The file is deleted while its handle is open, and 0 means success. The name is looked up only
  // after reset, since Windows can keep a deleted file's name until the last handle to it is
  // closed.
  EXPECT_EQ(DeleteFileStillOpenAs(path, *file), 0);
  file.reset();
  EXPECT_EQ(PathKindOf(path, FollowLinks::No), PathKind::Missing);
}

TEST(WindowsFiles, OneFileByTwoNamesIsOneEndpointAndTheNullDeviceIsNone) {
  TempDir dir;
  WriteFileBytes(dir.File("a.img"), {1});
  WriteFileBytes(dir.File("b.img"), {1});
  const auto a = IdentityOfPath(dir.File("a.img"));
  // The path holds an extra ".\" step, so the two names differ as text and only the file behind
  // them can make them equal. The file b.img has the same content as a.img, so equal bytes must
  // not count either.
  const auto aAgain = IdentityOfPath(dir.File(".\\a.img"));
  const auto b = IdentityOfPath(dir.File("b.img"));
  ASSERT_TRUE(a && aAgain && b);
  EXPECT_TRUE(AreSameEndpoint(*a, *aAgain));
  EXPECT_FALSE(AreSameEndpoint(*a, *b));
  auto opened = Open(dir.File("a.img"), Access::Read, Creation::OpenExisting);
  EXPECT_EQ(opened->Identity(), *a);

  // The discard device opens like a file but is neither a regular file nor the same endpoint as
  // one. The two lines after it expect an empty result: for a drive that is not there, and for an
  // image file asked for a block device number.
  auto discard = Open(kDiscardDevicePath, Access::Write, Creation::OpenExisting);
  EXPECT_EQ(discard->Kind(), EndpointKind::Other);
  EXPECT_FALSE(AreSameEndpoint(discard->Identity(), *a));
  EXPECT_FALSE(IdentityOfPath("\\\\.\\PhysicalDrive99"));
  EXPECT_FALSE(BlockDeviceNumberOfPath(dir.File("a.img")));
}

// An image file read back for verification goes past the system's cache, in
// whole sectors into aligned memory; the copy still gets the bytes it asks for
// at any offset and length, and the end of the file where it ends.
TEST(WindowsFiles, AFileReadBackWithoutTheCacheGivesItsBytesAtAnyOffset) {
  TempDir dir;
  // The length is 12288 + 1234 = 13522, so the file does not end on a sector boundary.
  std::vector<uint8_t> bytes(3 * 4096 + 1234);
  // The first term repeats every 256 bytes; the second adds one per 4096-byte block. Byte 0 is 0
  // and byte 4096 is 1, so data taken from the wrong block does not pass as right.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 4096);
  auto file = Open(dir.File("image.img"), Access::ReadWrite, Creation::CreateNew);
  ASSERT_EQ(file->Write(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  // The flush comes first, so that the written data is on its way out of the cache before reads go
  // around it.
  ASSERT_TRUE(file->Flush());
  file->DropCachedPages();
  // The cases cover an aligned block, a piece inside the first sector, a span over two block
  // boundaries (4000 to 9000), a read cut by the end (13522 - 12000 = 1522), one exactly at the
  // end, and one longer than the file.
  const struct {
    int64_t offset, length, expected;
  } reads[] = {{0, 4096, 4096},     {1, 100, 100},  {4000, 5000, 5000},
               {12000, 4096, 1522}, {13522, 10, 0}, {0, 20000, 13522}};
  for (const auto& r : reads) {
    ASSERT_EQ(file->SeekAbsolute(r.offset), r.offset);
    std::vector<uint8_t> got(static_cast<size_t>(r.length));
    EXPECT_EQ(file->Read(got.data(), r.length), r.expected) << r.offset;
    EXPECT_EQ(file->LastError(), 0) << r.offset;
    // Only the bytes that were read are compared; the rest of the buffer has no counterpart in the
    // file.
    got.resize(static_cast<size_t>(r.expected));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + r.offset)) << r.offset;
  }
  // Reads go on from where the last one ended.
  ASSERT_EQ(file->SeekAbsolute(10), 10);
  std::vector<uint8_t> first(10), second(10);
  ASSERT_EQ(file->Read(first.data(), 10), 10);
  ASSERT_EQ(file->Read(second.data(), 10), 10);
  // The first read took 10 to 19, so the second must begin at 20, although neither offset is a
  // sector boundary.
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + 20));
}

// What another program holds unshared for a moment opens once it lets go;
// what it keeps stays refused with the sharing violation.
TEST(WindowsFiles, ASharingViolationIsWaitedOutForAboutASecond) {
  TempDir dir;
  const std::string path = dir.File("held.img");
  WriteFileBytes(path, std::vector<uint8_t>(4096, 1));
  // A share mode of 0 makes other opens of the file fail for as long as this handle exists.
  const auto holdUnshared = [&path] {
    return ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  {
    const HANDLE holder = holdUnshared();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The holder lets go from another thread because OpenFile blocks this one while it retries.
    // The join must come before the end of the block, as destroying a running std::thread ends the
    // process.
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::CloseHandle(holder);
    });
    const OpenResult opened = OpenFile(path, Access::Read, Creation::OpenExisting);
    release.join();
    EXPECT_TRUE(opened.handle) << opened.error;
  }
  const HANDLE holder = holdUnshared();
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  const OpenResult refused = OpenFile(path, Access::Read, Creation::OpenExisting);
  ::CloseHandle(holder);
  // The holder stays open through the whole call, so the refusal must come after the full wait. At
  // least 900 ms shows that OpenFile kept trying and did not give up at the first violation.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_FALSE(refused.handle);
  EXPECT_EQ(refused.error, 32);  // ERROR_SHARING_VIOLATION
}

TEST(WindowsErrors, CodesHaveTheirMeaningsAndTheSystemsWords) {
  const OpenResult missing = OpenFile("no such file.img", Access::Read, Creation::OpenExisting);
  EXPECT_EQ(missing.error, kErrorFileNotFound);
  EXPECT_TRUE(IsSourceGoneError(kErrorFileNotFound));
  EXPECT_TRUE(IsSourceGoneError(55));
  // Not functioning, semaphore timeout, no medium, medium changed: a drive or card gone.
  for (const int code : {31, 121, 1112, 1110}) EXPECT_TRUE(IsSourceGoneError(code)) << code;
  EXPECT_FALSE(IsSourceGoneError(kErrorAccessDenied));
  // This code gets a fixed text of the program's own, whereas the CRC code below must keep the
  // system's message.
  EXPECT_EQ(ErrorText(kErrorDeviceIo), "Uncorrectable error");
  // A data error is told in the system's words, without the final full stop.
  EXPECT_EQ(ErrorText(kErrorCrc), SystemMessageText(kErrorCrc));
  EXPECT_NE(ErrorText(kErrorCrc), "Uncorrectable error");
  for (const int code : {kErrorFileNotFound, kErrorAccessDenied, kErrorMediumFull, kErrorFileExists, kErrorCrc}) {
    const std::string text = SystemMessageText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << code;
    // The cast matters: bytes of 128 and above in non-English messages would be negative as signed
    // chars and fail the comparison. Above 32 means no trailing blank or line break.
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << code;
    EXPECT_EQ(text.find('\n'), std::string::npos) << code;
  }
}

TEST(WindowsPaths, NamesEndAtBackslashesSlashesAndDriveColons) {
  // The drive form "D:disk.imgc" has no separator at all, so the colon has to end the folder part.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\images\\disk.img", "disk.img"},
      {"D:disk.imgc", "disk.imgc"},
      {"images/disk.img", "disk.img"},
      {"disk.img", "disk.img"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileNameOf(path), name) << path;
  // Only the last part of the path decides, and case does not matter: the folder's own ".img" or
  // ".imgc" ending must have no effect on either line.
  EXPECT_TRUE(IsCompressedImageName("C:\\images.img\\DISK.IMGC"));
  EXPECT_FALSE(IsCompressedImageName("C:\\images.imgc\\disk"));
  EXPECT_TRUE(IsInDeviceFolder("\\\\.\\PhysicalDrive9"));
  EXPECT_TRUE(IsInDeviceFolder("\\\\?\\Volume{0c4b1f3e-0000-0000-0000-100000000000}"));
  EXPECT_FALSE(IsInDeviceFolder("\\\\?\\C:\\images\\disk.img"));
  EXPECT_FALSE(IsInDeviceFolder("C:\\images\\disk.img"));

  TempDir dir;
  WriteFileBytes(dir.File("a.img"), {1});
  EXPECT_EQ(PathKindOf(dir.Path(), FollowLinks::Yes), PathKind::Directory);
  EXPECT_EQ(PathKindOf(dir.File("a.img"), FollowLinks::No), PathKind::RegularFile);
  EXPECT_EQ(PathKindOf(dir.File("b.img"), FollowLinks::No), PathKind::Missing);
  const std::string absolute = AbsoluteFormOf("relative.img");
  // The first character is the drive letter, which depends on where the test runs, so the check
  // starts at the colon.
  EXPECT_EQ(absolute.substr(1, 2), ":\\") << absolute;
  EXPECT_TRUE(absolute.ends_with("\\relative.img")) << absolute;
}

TEST(WindowsPaths, ShownNamesKeepTheirBackslashesAndEscapeControls) {
  // The line break becomes a backslash and an n, while existing backslashes are not doubled. The
  // result is for showing only, since it cannot be turned back into the path with certainty.
  EXPECT_EQ(EscapeControlCharacters("C:\\images\\a\nb.img"), "C:\\images\\a\\nb.img");
  EXPECT_EQ(EscapeControlCharacters("\\\\.\\PhysicalDrive1"), "\\\\.\\PhysicalDrive1");
}

TEST(WindowsClock, ReadsLocalWallClockMilliseconds) {
  LocalWallClock clock;
  const int64_t first = clock.NowMilliseconds();
  const int64_t utc =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Local time is within a day of UTC.
  EXPECT_LT(std::abs(first - utc), int64_t{24} * 3600 * 1000);
  EXPECT_GE(clock.NowMilliseconds(), first);
  EXPECT_FALSE(LocalTimestampText().empty());
  EXPECT_FALSE(DecimalSeparator().empty());
}

}  // namespace
}  // namespace velkora::platform
