/*
 * Builds a synthetic drive image in memory from a seed: zeros, machine-code-like bytes, prose with
 * logs and settings, and noise. MakeDriveCorpus cuts the buffer into extents, picks a kind for
 * each, and hands the extent with a seed of its own to the matching Fill function. Each Fill
 * function starts a fresh Rng from that seed, and those for code and text append pieces through a
 * Writer until it is full. Because the Writer drops what does not fit, the piece generators need
 * no length checks and the last piece is simply cut off. The bytes depend on the order of the
 * random draws, so adding, removing or reordering a draw changes what follows it.
 */
#include "bench/codec/drive_corpus.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace velkora::bench {
namespace {

constexpr size_t kSector = 4096;

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Scales the upper 32 bits of a draw to 0..bound-1 without a division. With bound 100, an upper
  // half of 0x80000000 gives 50. The product of two 32-bit values fits in 64 bits.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>((Next() >> 32) * bound >> 32); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  // Small indexes far more often than large ones, as word and register use goes.
  uint32_t Skewed(uint32_t bound) {
    const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    // Cubing u in [0, 1) pulls it towards 0. For bound 8, each u below 0.5 gives index 0, while
    // index 7 needs u of about 0.956 or more. The min keeps the result a valid index even if the
    // product rounds up to bound.
    return std::min(bound - 1, static_cast<uint32_t>(bound * u * u * u));
  }

 private:
  uint64_t state_;
};

// Appends bytes to a fixed area and stops quietly when it is full.
class Writer {
 public:
  Writer(uint8_t* out, size_t size) : out_(out), size_(size) {}
  bool Full() const { return used_ >= size_; }
  size_t Used() const { return used_; }
  // Keeps the low eight bits alone, which Le32 and Le64 rely on when they pass shifted values.
  void Byte(uint32_t b) {
    if (used_ < size_) out_[used_++] = static_cast<uint8_t>(b);
  }
  void Bytes(std::initializer_list<uint32_t> bytes) {
    for (uint32_t b : bytes) Byte(b);
  }
  void Le32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(v >> (8 * i));
  }
  void Le64(uint64_t v) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint32_t>(v >> (8 * i)));
  }
  void Text(std::string_view s) {
    for (char c : s) Byte(static_cast<uint8_t>(c));
  }

 private:
  uint8_t* out_;
  size_t size_;
  size_t used_ = 0;
};

// ---------------------------------------------------------------------------
// Machine code: x86-64-like functions built from common instruction shapes,
// with the repetition real code has (favourite registers, struct offsets,
// call targets nearby, alignment padding) and some tables and strings.

struct CodeStyle {
  // One style serves a whole extent, so the same offsets and constants recur across its functions
  // and give a compressor matches to find.
  std::array<uint32_t, 12> structOffsets;
  std::array<uint32_t, 8> constants;
  uint32_t imageBase;
};

// The result is 0 to 7, so it fits a three-bit register field and can be ORed into an opcode or
// ModRM byte without touching its neighbours.
uint32_t Register(Rng& rng) { return rng.Skewed(8); }

uint32_t SmallDisplacement(Rng& rng, const CodeStyle& style) {
  // The mask keeps a struct offset within a non-negative disp8: offset 200 becomes 72. The other
  // 30% are arbitrary bytes.
  return rng.Chance(70) ? style.structOffsets[rng.Skewed(12)] & 0x7F : rng.Below(256);
}

void Instruction(Writer& w, Rng& rng, const CodeStyle& style) {
  // Case order sets frequency, since the draw is skewed: case 0 comes up about 40% of the time and
  // the default about 2%. Moving a case changes the instruction mix.
  switch (rng.Skewed(16)) {
    case 0:  // mov r64, r64
      // The two random bits are REX.R and REX.B, so the prefix is 0x48, 0x49, 0x4C or 0x4D.
      w.Bytes({0x48 | rng.Below(2) << 2 | rng.Below(2), 0x89, 0xC0 | Register(rng) << 3 | Register(rng)});
      break;
    case 1:  // mov r, [rbp - disp8]
      // The displacement byte runs from 0xF8 down to 0x80, which is -8 to -128 in steps of 8.
      w.Bytes({0x48, 0x8B, 0x45 | Register(rng) << 3, 0x100 - 8 * (1 + rng.Skewed(16))});
      break;
    case 2:  // mov r, [r + struct offset]
      w.Bytes({0x48, 0x8B, 0x40 | Register(rng) << 3 | Register(rng), SmallDisplacement(rng, style)});
      break;
    case 3:  // call rel32, mostly to nearby functions
      w.Byte(0xE8);
      // Gives -65536 to 65535. The cast back to unsigned keeps the two's complement bits, so
      // -65536 is written as 00 00 FF FF.
      w.Le32(static_cast<uint32_t>(static_cast<int32_t>(rng.Below(0x20000)) - 0x10000));
      break;
    case 4:  // jcc rel8
      w.Bytes({0x70 | rng.Skewed(16), rng.Below(0x60)});
      break;
    case 5:  // test / cmp
      if (rng.Chance(50)) {
        // Multiplying by 9 puts the same register in both ModRM fields, as 9 * r equals r << 3 |
        // r. Register 3 gives 0xC0 | 0x1B = 0xDB, which is test ebx, ebx.
        w.Bytes({0x85, 0xC0 | 9 * Register(rng)});
      } else {
        w.Bytes({0x48, 0x83, 0xF8 | Register(rng), rng.Chance(60) ? rng.Skewed(8) : 0xFF});
      }
      break;
    case 6:  // mov [rsp + disp8], r
      w.Bytes({0x48, 0x89, 0x44 | Register(rng) << 3, 0x24, 8 * rng.Skewed(12)});
      break;
    case 7:  // lea r, [rip + disp32]
      w.Bytes({0x48, 0x8D, 0x05 | Register(rng) << 3});
      w.Le32(0x1000 + rng.Below(0x40000));
      break;
    case 8:  // xor r32, r32
      w.Bytes({0x31, 0xC0 | 9 * Register(rng)});
      break;
    case 9:  // mov r32, imm32
      w.Byte(0xB8 | Register(rng));
      w.Le32(rng.Chance(70) ? style.constants[rng.Skewed(8)] : rng.Below(0x10000));
      break;
    case 10:  // movzx r32, byte [r + disp8]
      w.Bytes({0x0F, 0xB6, 0x40 | Register(rng) << 3 | Register(rng), SmallDisplacement(rng, style)});
      break;
    case 11:  // add / sub r64, r64
      w.Bytes({0x48, rng.Chance(50) ? 0x01u : 0x29u, 0xC0 | Register(rng) << 3 | Register(rng)});
      break;
    case 12:  // jmp rel32 / jcc rel32
      if (rng.Chance(50)) {
        w.Byte(0xE9);
      } else {
        w.Bytes({0x0F, 0x80 | rng.Skewed(16)});
      }
      w.Le32(rng.Below(0x800));
      break;
    case 13:  // mov r, [r + disp32]
      w.Bytes({0x48, 0x8B, 0x80 | Register(rng) << 3 | Register(rng)});
      // The offset goes in unmasked here, as values up to 504 do not fit a disp8.
      w.Le32(style.structOffsets[rng.Skewed(12)]);
      break;
    case 14:  // call [rip + disp32]
      w.Bytes({0xFF, 0x15});
      // Targets are multiples of 8, from 0x2000 to 0x3FF8, like slots in a table of 64-bit
      // pointers.
      w.Le32(0x2000 + 8 * rng.Below(0x400));
      break;
    default:  // push / pop
      w.Byte((rng.Chance(50) ? 0x50 : 0x58) | Register(rng));
      break;
  }
}

void Function(Writer& w, Rng& rng, const CodeStyle& style) {
  static constexpr std::array<std::initializer_list<uint32_t>, 4> kPrologues = {{
      {0x55, 0x48, 0x89, 0xE5},
      {0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54, 0x55, 0x53},
      {0x48, 0x83, 0xEC, 0x28},
      {0x53, 0x48, 0x83, 0xEC, 0x20},
  }};
  // Entry i undoes prologue i, popping the saved registers in reverse order or releasing the same
  // stack size. Both arrays must keep the same order, because one shape indexes both.
  static constexpr std::array<std::initializer_list<uint32_t>, 4> kEpilogues = {{
      {0x5D, 0xC3},
      {0x5B, 0x5D, 0x41, 0x5C, 0x41, 0x5D, 0x41, 0x5E, 0x41, 0x5F, 0xC3},
      {0x48, 0x83, 0xC4, 0x28, 0xC3},
      {0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3},
  }};
  const uint32_t shape = rng.Skewed(4);
  w.Bytes(kPrologues[shape]);
  const uint32_t count = 4 + rng.Skewed(80);
  for (uint32_t i = 0; i < count && !w.Full(); ++i) Instruction(w, rng, style);
  w.Bytes(kEpilogues[shape]);
  // The filler byte is drawn once per function, so each gap is a run of one value. Alignment to 16
  // counts from the start of the extent.
  const uint32_t pad = rng.Chance(50) ? 0xCC : 0x90;
  while (w.Used() % 16 != 0 && !w.Full()) w.Byte(pad);
}

void PointerTable(Writer& w, Rng& rng, const CodeStyle& style) {
  const uint32_t count = 4 + rng.Below(60);
  uint64_t address = 0x140000000ull + style.imageBase + rng.Below(0x100000);
  for (uint32_t i = 0; i < count; ++i) {
    w.Le64(address);
    // Addresses rise by 16 to 1024, so neighbouring entries share most of their upper bytes, a
    // pattern with a period of eight bytes.
    address += 16 * (1 + rng.Skewed(64));
  }
}

// ---------------------------------------------------------------------------
// Text: prose from a Zipf-like vocabulary, log lines and configuration lines.

constexpr std::string_view kWords[] = {
    "the",   "of",     "and",   "to",   "a",      "in",     "is",    "it",      "you",   "that",   "he",       "was",
    "for",   "on",     "are",   "with", "as",     "I",      "his",   "they",    "be",    "at",     "one",      "have",
    "this",  "from",   "or",    "had",  "by",     "not",    "word",  "but",     "what",  "some",   "we",       "can",
    "out",   "other",  "were",  "all",  "there",  "when",   "up",    "use",     "your",  "how",    "said",     "an",
    "each",  "she",    "which", "do",   "their",  "time",   "if",    "will",    "way",   "about",  "many",     "then",
    "them",  "write",  "would", "like", "so",     "these",  "her",   "long",    "make",  "thing",  "see",      "him",
    "two",   "has",    "look",  "more", "day",    "could",  "go",    "come",    "did",   "number", "sound",    "no",
    "most",  "people", "my",    "over", "know",   "water",  "than",  "call",    "first", "who",    "may",      "down",
    "side",  "been",   "now",   "find", "any",    "new",    "work",  "part",    "take",  "get",    "place",    "made",
    "live",  "where",  "after", "back", "little", "only",   "round", "man",     "year",  "came",   "show",     "every",
    "good",  "me",     "give",  "our",  "under",  "name",   "very",  "through", "just",  "form",   "sentence", "great",
    "think", "say",    "help",  "low",  "line",   "differ", "turn",  "cause",   "much",  "mean",   "before",   "move",
    "right", "boy",    "old",   "too",  "same",   "tell",   "does",  "set",     "three", "want",   "air",      "well",
    "also",  "play",   "small", "end",  "put",
};

// LogLines draws indexes with the literal bounds 8 and 4 for these two arrays, so a change of
// length here needs the same change there.
constexpr std::array<std::string_view, 8> kServices = {"kernel", "systemd",        "sshd",    "cron",
                                                       "dbus",   "NetworkManager", "udisksd", "smartd"};
constexpr std::array<std::string_view, 4> kLevels = {"INFO", "WARN", "DEBUG", "ERROR"};

std::string RareWord(Rng& rng) {
  // Sorted roughly from common to rare letters, so that the skewed index makes the common ones
  // frequent. The bound of 26 below must match its length.
  static constexpr std::string_view kLetters = "etaoinshrdlucmfwypvbgkqjxz";
  std::string word;
  const uint32_t length = 3 + rng.Below(8);
  for (uint32_t i = 0; i < length; ++i) word += kLetters[rng.Skewed(26)];
  return word;
}

void Sentence(Writer& w, Rng& rng) {
  const uint32_t count = 5 + rng.Below(16);
  for (uint32_t i = 0; i < count; ++i) {
    std::string word = rng.Chance(6) ? RareWord(rng) : std::string(kWords[rng.Skewed(std::size(kWords))]);
    // toupper needs a value in the range of unsigned char, hence the inner cast. The word is never
    // empty here: listed words have letters and rare ones have at least three.
    if (i == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    w.Text(word);
    if (i + 1 < count) w.Text(rng.Chance(8) ? ", " : " ");
  }
  w.Text(rng.Chance(85) ? ". " : "? ");
}

void Paragraph(Writer& w, Rng& rng) {
  const uint32_t count = 2 + rng.Below(7);
  for (uint32_t i = 0; i < count; ++i) Sentence(w, rng);
  w.Text("\n\n");
}

// The caller owns the clock and passes it to each call, so later log blocks in an extent carry on
// from the time where the last one stopped.
void LogLines(Writer& w, Rng& rng, uint32_t& clock) {
  const uint32_t count = 3 + rng.Below(30);
  for (uint32_t i = 0; i < count; ++i) {
    clock += rng.Below(5);
    char stamp[64];
    // Splits seconds into a date and time: 90061 is one day plus 3661 seconds and prints as
    // 2024-03-02 01:01:01. The day wraps after 28, so it always exists in the month.
    std::snprintf(stamp, sizeof stamp, "2024-03-%02u %02u:%02u:%02u ", 1 + clock / 86400 % 28, clock / 3600 % 24,
                  clock / 60 % 60, clock % 60);
    w.Text(stamp);
    w.Text(kLevels[rng.Skewed(4)]);
    w.Text(" ");
    w.Text(kServices[rng.Skewed(8)]);
    w.Text("[" + std::to_string(100 + rng.Skewed(4000)) + "]: ");
    const uint32_t words = 3 + rng.Below(9);
    for (uint32_t j = 0; j < words; ++j) {
      w.Text(kWords[rng.Skewed(std::size(kWords))]);
      w.Text(j + 1 < words ? " " : "\n");
    }
  }
}

void ConfigLines(Writer& w, Rng& rng) {
  const uint32_t count = 3 + rng.Below(20);
  w.Text("[" + std::string(kWords[rng.Skewed(std::size(kWords))]) + "]\n");
  for (uint32_t i = 0; i < count; ++i) {
    w.Text(kWords[rng.Skewed(std::size(kWords))]);
    w.Text(".");
    w.Text(kWords[rng.Skewed(std::size(kWords))]);
    w.Text(" = ");
    w.Text(rng.Chance(50) ? std::to_string(rng.Skewed(100000)) : std::string(kWords[rng.Skewed(std::size(kWords))]));
    w.Text("\n");
  }
  w.Text("\n");
}

}  // namespace

const char* ExtentKindName(ExtentKind kind) {
  switch (kind) {
    case ExtentKind::Zeros: return "zeros";
    case ExtentKind::MachineCode: return "machine code";
    case ExtentKind::Text: return "text";
    case ExtentKind::Random: return "random";
  }
  return "?";
}

void FillMachineCode(uint8_t* out, size_t size, uint64_t seed) {
  Rng rng(seed);
  CodeStyle style{};
  for (auto& offset : style.structOffsets) offset = 8 * rng.Below(64);
  // Half the constants are below 64 and so have three zero bytes as an imm32; the others range up
  // to 24 bits.
  for (auto& constant : style.constants) constant = rng.Chance(50) ? rng.Below(64) : rng.Below(0x1000000);
  style.imageBase = rng.Below(0x100) << 16;
  Writer w(out, size);
  // Ends because every branch writes at least one byte while there is room. A size of 0 writes
  // nothing.
  while (!w.Full()) {
    const uint32_t pick = rng.Below(100);
    if (pick < 88) {
      Function(w, rng, style);
    } else if (pick < 94) {
      PointerTable(w, rng, style);
    } else {
      Sentence(w, rng);
      // Ends the sentence with a NUL, like a string literal in a program's data.
      w.Byte(0);
    }
  }
}

void FillText(uint8_t* out, size_t size, uint64_t seed) {
  Rng rng(seed);
  Writer w(out, size);
  uint32_t clock = rng.Below(86400 * 28);
  while (!w.Full()) {
    const uint32_t pick = rng.Below(100);
    if (pick < 60) {
      Paragraph(w, rng);
    } else if (pick < 85) {
      LogLines(w, rng, clock);
    } else {
      ConfigLines(w, rng);
    }
  }
}

void FillRandom(uint8_t* out, size_t size, uint64_t seed) {
  Rng rng(seed);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t v = rng.Next();
    // The last copy is cut to what is left: a size of 20 takes 8, 8 and 4 bytes.
    std::memcpy(out + i, &v, std::min<size_t>(8, size - i));
  }
}

DriveCorpus MakeDriveCorpus(size_t size, uint64_t seed, const CorpusMix& mix) {
  std::vector<uint32_t> kinds;  // those with a share
  for (uint32_t k = 0; k < kExtentKindCount; ++k)
    if (mix[k] > 0) kinds.push_back(k);
  DriveCorpus corpus;
  // The buffer starts as zeros, so a Zeros extent needs no writing below.
  corpus.bytes.assign(size, 0);
  // With no shares at all the corpus stays all zero and bytesOfKind is not counted up.
  if (kinds.empty()) return corpus;
  Rng rng(seed);
  size_t at = 0;
  while (at < size) {
    // The kind furthest below its share, with some chance of any other, so
    // extents interleave irregularly but the mix stays close to the shares.
    uint32_t kind = kinds[rng.Below(static_cast<uint32_t>(kinds.size()))];
    if (rng.Chance(70)) {
      double worst = 1e300;
      for (const uint32_t k : kinds) {
        // Bytes so far per unit of share, so the shares need not add up to 100. With shares 40 and
        // 25 and 40 MiB and 10 MiB written, the values stand as 1.0 to 0.4 and the second kind is
        // picked. Kinds with share 0 were left out above, which avoids dividing by zero. On a tie
        // the earlier kind wins.
        const double have = static_cast<double>(corpus.bytesOfKind[k]) / mix[k];
        if (have < worst) {
          worst = have;
          kind = k;
        }
      }
    }
    // One to 96 sectors, 4 KiB to 384 KiB and mostly short; the final extent is cut to the space
    // left.
    const size_t extent = std::min(size - at, kSector * (1 + rng.Skewed(96)));
    uint8_t* const out = corpus.bytes.data() + at;
    // Drawn for every extent, zeros included. As each generator runs on its own seed, how much it
    // draws does not shift the layout of later extents.
    const uint64_t extentSeed = rng.Next();
    switch (static_cast<ExtentKind>(kind)) {
      case ExtentKind::Zeros: break;
      case ExtentKind::MachineCode: FillMachineCode(out, extent, extentSeed); break;
      case ExtentKind::Text: FillText(out, extent, extentSeed); break;
      case ExtentKind::Random: FillRandom(out, extent, extentSeed); break;
    }
    corpus.bytesOfKind[kind] += extent;
    at += extent;
  }
  return corpus;
}

}  // namespace velkora::bench
