// The checksum file --sha256 names, as sha256sum and its --tag form write
// it, given as a file, a FIFO or another program's output.
#include "workflow/published_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "copy/source_digest.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

const std::string kFirst(64, 'a'), kSecond(64, 'b');

void WriteText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// What the file gives the source: the digest's digits, or the refusal.
std::string Outcome(const std::string& file, const std::string& source) {
  const Result<PublishedDigest> read = ReadPublishedDigest(file, source);
  return read ? HexOf(read->digest) : read.Error().text;
}

// Writes the text into the pipe from a thread of its own, as another program would.
class Writer {
 public:
  Writer(const std::string& path, std::string text)
      : thread_([path, text = std::move(text)] {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          ::close(fd);
        }) {}
  ~Writer() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(ChecksumFile, NamesAreMatchedExactlyAsSha256sumEscapesThemAndTwoDifferentDigestsForOneNameAreRefused) {
  TempDir dir;
  const std::string sums = dir.File("SHA256SUMS");
  struct Case {
    std::string text, source, outcome;
  };
  const std::vector<Case> cases = {
      // A backslash or a line break in a name: escaped, the line marked.
      {"\\SHA256 (a\\\\b.img) = " + kFirst + "\n", "/d/a\\b.img", kFirst},
      {"SHA256 (other) = " + kSecond + "\n\\SHA256 (a\\nb.img) = " + kFirst + "\n", "/d/a\nb.img", kFirst},
      {"\\" + kFirst + "  a\\nb.img\n" + kSecond + "  a\n", "/d/a\nb.img", kFirst},
      {"\\" + kFirst + " *a\\\\b.img\r\n", "/d/a\\b.img", kFirst},
      // A blank is part of the name.
      {kFirst + "  src.img \n", "/d/src.img",
       "The checksum file " + sums + " has no line for src.img: it names only other files"},
      {"SHA256 (src.img ) = " + kFirst + "\n", "/d/src.img",
       "The checksum file " + sums + " has no line for src.img: it names only other files"},
      {kFirst + "  src.img \n" + kSecond + "  src.img\n", "/d/src.img", kSecond},
      // The same name twice: one digest is fine, two are refused.
      {kFirst + "  src.img\n" + kFirst + " *./src.img\n", "/d/src.img", kFirst},
      {kFirst + "  src.img\nSHA256 (src.img) = " + kSecond + "\n", "/d/src.img",
       "The checksum file " + sums + " gives two different digests for src.img"},
      {kFirst + "  other.img\n" + kSecond + "  other.img\n" + kFirst + "  src.img\n", "/d/src.img", kFirst},
      // The digits alone, blanks after them.
      {kSecond + "  \n", "/d/src.img", kSecond},
  };
  for (const Case& c : cases) {
    WriteText(sums, c.text);
    EXPECT_EQ(Outcome(sums, c.source), c.outcome) << c.text;
  }
}

// A list of every file of an archive is larger than a settings file: read
// whole up to a bound, refused past it.
TEST(ChecksumFile, ALongListIsReadAndOneBeyondTheBoundIsRefused) {
  TempDir dir;
  std::string list;
  while (list.size() < (size_t{3} << 20)) list += kSecond + "  pool/some/package_" + std::to_string(list.size()) + "\n";
  WriteText(dir.File("long"), list + kFirst + "  src.img\n");
  EXPECT_EQ(Outcome(dir.File("long"), "/d/src.img"), kFirst);

  ASSERT_TRUE(WriteLongSparseFile(dir.File("huge"), (uint64_t{64} << 20) + 1));
  EXPECT_EQ(Outcome(dir.File("huge"), "/d/src.img"),
            "The checksum file " + dir.File("huge") + " holds more than 64 MiB, more than any list of checksums");
}

TEST(ChecksumFile, AFifoAndAPipeAreReadToTheirEndAndAnEndlessOneIsCutAtTheBound) {
  signal(SIGPIPE, SIG_IGN);  // the writer of the endless one finds its reader gone
  TempDir dir;
  const std::string fifo = dir.File("sums.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    const Writer writer(fifo, kSecond + "  other.img\n" + kFirst + "  src.img\n");
    EXPECT_EQ(Outcome(fifo, "/d/src.img"), kFirst);
  }
  {
    const Writer writer(fifo, std::string((size_t{64} << 20) + 4096, '\n'));
    EXPECT_EQ(Outcome(fifo, "/d/src.img"),
              "The checksum file " + fifo + " holds more than 64 MiB, more than any list of checksums");
  }
  // As a shell's <(...) passes another program's output.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string line = kFirst + "  src.img\n";
  ASSERT_EQ(::write(ends[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(ends[1]);
  EXPECT_EQ(Outcome("/dev/fd/" + std::to_string(ends[0]), "/d/src.img"), kFirst);
  ::close(ends[0]);
}

}  // namespace
}  // namespace velkora::testing
