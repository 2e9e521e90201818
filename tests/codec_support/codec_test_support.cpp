/*
 * Makes repeatable sample bytes, decodes compressed blocks without calling the codec's decoder,
 * and judges what the encoder wrote. MakeData seeds an Rng and lets the generators append to one
 * vector. WalkBlock reads the length prefix, then Walker fills a Walk with output and
 * instructions, which EncoderRuleBroken checks by their output positions. FencedBuffer stands
 * apart and places bytes against pages that fault.
 */
#include "codec_test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "image/lzo1x_codec.h"

namespace velkora::codec_test {

// ---------------------------------------------------------------------------
// Sample data

uint64_t Rng::Next() {
  // Only the fixed odd step changes the state; the mixing works on a copy. Unsigned wrap-around is
  // defined, so a seed gives the same stream everywhere.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t BaseSeed() {
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so 010 means 8. Text without a number
  // gives seed 0, not the fixed value.
  if (const char* text = std::getenv("VELKORA_CODEC_SEED")) return std::strtoull(text, nullptr, 0);
  return 0x5EEDC0DEC;
}

std::string DataKindName(DataKind kind) {
  switch (kind) {
    case DataKind::Text: return "text";
    case DataKind::MachineCode: return "machine code";
    case DataKind::Zeros: return "zeros";
    case DataKind::Random: return "random";
    case DataKind::Periodic: return "periodic";
    case DataKind::Mixed: return "mixed";
  }
  return "?";
}

namespace {

// Skewed towards small values, as word and register choices are.
uint32_t Skewed(Rng& rng, uint32_t bound) {
  // The smaller of two draws favours low values: for a bound of 8, 0 comes up 15 times in 64 and 7
  // once. The bound must not be 0, as Below divides by it.
  const uint32_t a = rng.Below(bound);
  const uint32_t b = rng.Below(bound);
  return std::min(a, b);
}

// Here and in the other generators, length is the total size to reach, not a count to add. Whole
// words go in, so the result can end up to 10 bytes past it.
void AppendText(std::vector<uint8_t>& out, size_t length, Rng& rng) {
  static constexpr std::string_view kWords[] = {
      "the",    "of",      "and",   "a",     "to",     "in",        "is",     "you",    "that",   "it",
      "sector", "drive",   "image", "block", "copy",   "target",    "source", "volume", "offset", "length",
      "error",  "written", "read",  "bytes", "system", "partition", "table",  "file",   "disk",   "log",
      "when",   "which",   "their", "there", "about",  "would",     "other",  "these",  "could",  "first"};
  size_t column = 0;
  while (out.size() < length) {
    std::string_view word = kWords[Skewed(rng, std::size(kWords))];
    for (char c : word) out.push_back(static_cast<uint8_t>(c));
    column += word.size() + 1;
    if (rng.Below(12) == 0) {
      out.push_back('.');
    }
    if (column > 70) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
    }
  }
}

void AppendMachineCode(std::vector<uint8_t>& out, size_t length, Rng& rng) {
  while (out.size() < length) {
    const uint32_t reg = Skewed(rng, 8);
    switch (Skewed(rng, 8)) {
      case 0: out.insert(out.end(), {0x48, 0x89, static_cast<uint8_t>(0xC0 | reg << 3 | Skewed(rng, 8))}); break;
      case 1:
        out.insert(out.end(), {0x48, 0x8B, static_cast<uint8_t>(0x45 | reg << 3),
                               static_cast<uint8_t>(0xF8 - 8 * Skewed(rng, 8))});
        break;
      case 2: {
        out.push_back(0xE8);
        // Draws below 0x2000 wrap to negative offsets in two's complement: a draw of 0 becomes
        // 0xFFFFE000, written low byte first as 00 E0 FF FF.
        const uint32_t rel = rng.Below(0x4000) - 0x2000;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(rel >> (8 * i)));
        break;
      }
      case 3:
        // Elements of a braced list are evaluated left to right, so both draws keep their order
        // and a seed gives the same bytes with any compiler.
        out.insert(out.end(), {static_cast<uint8_t>(0x70 | Skewed(rng, 16)), static_cast<uint8_t>(rng.Below(64))});
        break;
      // Multiplying by 9 puts reg into both three-bit fields: 3 gives 0xC0 | 0x1B = 0xDB.
      case 4: out.insert(out.end(), {0x85, static_cast<uint8_t>(0xC0 | 9 * reg)}); break;
      case 5: out.insert(out.end(), {0x55, 0x48, 0x89, 0xE5}); break;
      case 6: out.insert(out.end(), {0x5D, 0xC3, 0xCC, 0xCC, 0xCC}); break;
      default:
        out.insert(out.end(), {static_cast<uint8_t>(0xB8 | reg), static_cast<uint8_t>(Skewed(rng, 64)), 0, 0, 0});
        break;
    }
  }
}

void AppendRandom(std::vector<uint8_t>& out, size_t length, Rng& rng) {
  while (out.size() < length) out.push_back(static_cast<uint8_t>(rng.Next()));
}

void AppendPeriodic(std::vector<uint8_t>& out, size_t length, Rng& rng) {
  while (out.size() < length) {
    const uint32_t period = 1 + Skewed(rng, 24);
    std::vector<uint8_t> pattern(period);
    for (auto& b : pattern) b = static_cast<uint8_t>(rng.Next());
    const size_t repeat = 1 + rng.Below(400);
    for (size_t i = 0; i < repeat * period && out.size() < length; ++i) out.push_back(pattern[i % period]);
  }
}

void Append(DataKind kind, std::vector<uint8_t>& out, size_t length, Rng& rng) {
  switch (kind) {
    case DataKind::Text: AppendText(out, length, rng); break;
    case DataKind::MachineCode: AppendMachineCode(out, length, rng); break;
    case DataKind::Zeros: out.resize(length, 0); break;
    case DataKind::Random: AppendRandom(out, length, rng); break;
    case DataKind::Periodic: AppendPeriodic(out, length, rng); break;
    case DataKind::Mixed:
      while (out.size() < length) {
        // Below(5) yields the kinds numbered 0 to 4, leaving out Mixed, which is last, so the
        // recursion goes one level deep. A change to the enum's order or size must be matched
        // here.
        const auto part = static_cast<DataKind>(rng.Below(5));
        Append(part, out, std::min(length, out.size() + 256 + rng.Below(4096)), rng);
      }
      break;
  }
}

}  // namespace

std::vector<uint8_t> MakeData(DataKind kind, size_t length, uint64_t seed) {
  // The kind goes into the top byte, so one seed starts a different stream for each kind.
  Rng rng(seed ^ (static_cast<uint64_t>(kind) << 56));
  std::vector<uint8_t> out;
  // The extra 16 bytes cover the overshoot of whole words and instructions, which the resize below
  // cuts off.
  out.reserve(length + 16);
  Append(kind, out, length, rng);
  out.resize(length);
  return out;
}

// ---------------------------------------------------------------------------
// Codec helpers

std::vector<uint8_t> Compress(const uint8_t* input, size_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(CompressBound(static_cast<int64_t>(n))));
  out.resize(static_cast<size_t>(CompressBlock(input, static_cast<int64_t>(n), out.data())));
  return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& input) { return Compress(input.data(), input.size()); }

// Inverse of the prefix reading in WalkBlock. For 100000 the low 15 bits are 0x06A0 and the rest
// is 3, giving A0 86 03 00. Four bytes carry 31 bits, so n must stay below 2^31.
std::vector<uint8_t> Prefix(uint32_t n) {
  if (n < 0x8000) return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  const uint32_t first = 0x8000 | (n & 0x7FFF);
  const uint32_t second = n >> 15;
  return {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(second),
          static_cast<uint8_t>(second >> 8)};
}

// ---------------------------------------------------------------------------
// Reference decoder

namespace {

// The decoding steps as a loop over three states: where a literal run may
// stand, after a literal run, and after trailing literals.
class Walker {
 public:
  Walker(const uint8_t* block, size_t prefix, size_t length, size_t n)
      : start_(block), p_(block + prefix), end_(block + length), n_(n) {}

  // False on a damaged block.
  bool Run(Walk& walk) {
    enum class Where { LiteralMayStand, AfterLiteralRun, AfterTrailingLiterals };
    Where where = Where::LiteralMayStand;
    if (p_ == end_) return true;
    // Only the first byte can open this run: 18 means one literal, 255 means 238. Runs under four
    // count as trailing literals, longer ones as a literal run, which decides what may follow.
    if (*p_ > 17) {
      const size_t offset = Offset();
      const size_t count = *p_++ - 17u;
      walk.instructions.push_back({Op::InitialLiterals, count, 0, 0, offset, walk.output.size()});
      if (!Literals(count, walk.output)) return false;
      where = count < 4 ? Where::AfterTrailingLiterals : Where::AfterLiteralRun;
    }
    for (;;) {
      // The loop's only successful exit. After trailing literals a single leftover byte also ends
      // the walk; in the other states the block must be used up exactly.
      if (where == Where::AfterTrailingLiterals ? end_ - p_ < 2 : p_ == end_) return true;
      const size_t offset = Offset();
      const unsigned code = *p_++;
      if (code < 0x10) {
        if (where != Where::LiteralMayStand) return false;
        // Codes 1 to 15 give 4 to 18 literals; code 0 continues from 19 through the extension
        // bytes.
        size_t count = code + 3u;
        if (code == 0 && !Extension(18, count)) return false;
        walk.instructions.push_back({Op::Literals, count, 0, 0, offset, walk.output.size()});
        if (!Literals(count, walk.output)) return false;
        where = Where::AfterLiteralRun;
        continue;
      }
      int state = 0;
      if (!Match(code, offset, walk, state)) return false;
      where = state == 0 ? Where::LiteralMayStand : Where::AfterTrailingLiterals;
    }
  }

 private:
  size_t Offset() const { return static_cast<size_t>(p_ - start_); }

  bool Match(unsigned code, size_t offset, Walk& walk, int& state) {
    Instruction ins{};
    ins.offset = offset;
    ins.at = walk.output.size();
    if (code >= 0x40) {
      if (p_ == end_) return false;
      ins.op = Op::M2;
      // For code 0x6D followed by 2, the length is 3 + 1 = 4, the distance 3 + 16 + 1 = 20, and
      // one literal trails.
      ins.length = (code >> 5) + 1;
      ins.distance = ((code >> 2) & 7) + (static_cast<size_t>(*p_++) << 3) + 1;
      state = static_cast<int>(code & 3);
    } else {
      const bool m3 = code >= 0x20;
      ins.op = m3 ? Op::M3 : Op::M4;
      ins.length = code & (m3 ? 31u : 7u);
      if (ins.length == 0) {
        // The bases carry on where the short form stops: direct lengths end at 33 for M3 and 9 for
        // M4, extended ones begin at 34 and 10.
        if (!Extension(m3 ? 33 : 9, ins.length)) return false;
      } else {
        ins.length += 2;
      }
      if (end_ - p_ < 2) return false;
      // The low two bits count the trailing literals and the upper 14 hold the distance: 1 to
      // 16384 for M3, 16384 to 49151 for M4, where code bit 3 adds another 16384.
      const size_t word = p_[0] | (static_cast<size_t>(p_[1]) << 8);
      p_ += 2;
      ins.distance = m3 ? (word >> 2) + 1 : 16384 + ((code & 8u) << 11) + (word >> 2);
      state = static_cast<int>(word & 3);
    }
    ins.state = state;
    // Recorded before the distance is checked, so a failed walk still lists the match it failed
    // on.
    walk.instructions.push_back(ins);
    std::vector<uint8_t>& out = walk.output;
    if (ins.distance > out.size()) return false;
    // Copying one byte at a time lets a match read bytes it has just written: distance 1 repeats
    // the last byte. The copy stops at n_ while ins.length keeps the coded value.
    for (size_t i = 0; i < ins.length && out.size() < n_; ++i) out.push_back(out[out.size() - ins.distance]);
    return Literals(static_cast<size_t>(state), out);
  }

  bool Extension(size_t base, size_t& value) {
    size_t zeros = 0;
    while (p_ != end_ && *p_ == 0) {
      ++zeros;
      ++p_;
    }
    if (p_ == end_) return false;
    // Each zero byte adds 255 and the first non-zero byte ends the number: base 18 with 00 00 05
    // gives 18 + 510 + 5 = 533.
    value = base + 255 * zeros + *p_++;
    return true;
  }

  bool Literals(size_t count, std::vector<uint8_t>& out) {
    // The output never grows past n_, here or in Match, so the subtraction cannot wrap.
    if (count > static_cast<size_t>(end_ - p_) || count > n_ - out.size()) return false;
    out.insert(out.end(), p_, p_ + count);
    p_ += count;
    return true;
  }

  const uint8_t* start_;
  const uint8_t* p_;
  const uint8_t* end_;
  size_t n_;
};

}  // namespace

Walk WalkBlock(const uint8_t* block, size_t blockLength, int64_t capacity) {
  Walk walk;
  if (blockLength < 2) return walk;
  const uint32_t first = block[0] | (block[1] << 8);
  if (first == 0) return walk;
  uint64_t n = first;
  size_t prefix = 2;
  if (first & 0x8000) {
    if (blockLength < 4) return walk;
    n = (first & 0x7FFF) | (static_cast<uint64_t>(block[2] | (block[3] << 8)) << 15);
    prefix = 4;
  }
  // The sign is tested before the cast, which would turn a negative capacity into a huge one. A
  // four-byte prefix can still declare 0.
  if (n == 0 || capacity < 0 || n > static_cast<uint64_t>(capacity)) return walk;
  Walker walker(block, prefix, blockLength, n);
  // Running out of input cleanly is not enough; the output must also have the declared length.
  // Otherwise result stays 0 and the partial walk remains readable.
  if (walker.Run(walk) && walk.output.size() == n) walk.result = static_cast<int64_t>(n);
  return walk;
}

// ---------------------------------------------------------------------------
// What the encoder may write

size_t EffectiveChunkBytes(size_t n, size_t chunkBytes) {
  const size_t chunk = std::max(chunkBytes, static_cast<size_t>(kMinChunkBytes));
  // The input is split only when two whole chunks fit: with chunk size c, 2c - 1 bytes stay whole
  // and 2c bytes become two chunks.
  return n / chunk >= 2 && n > static_cast<size_t>(kLiteralOnlyInput) ? chunk : 0;
}

namespace {

std::string MatchRuleBroken(const Instruction& ins) {
  if (ins.length < 4) return "match shorter than four bytes";
  switch (ins.op) {
    case Op::M2:
      if (ins.distance > 2048 || ins.length > 8) return "M2 out of its range";
      break;
    case Op::M3:
      if (ins.distance > 16384) return "M3 beyond its reach";
      // A match of 8 bytes at distance 100 must be M2, while 9 bytes at that distance need M3.
      if (ins.length <= 8 && ins.distance <= 2048) return "M3 where M2 fits";
      break;
    case Op::M4:
      // Distance 16384 would be the published format's end instruction.
      if (ins.distance <= 16384 || ins.distance > 49151) return "M4 outside its distances";
      break;
    default: break;
  }
  return "";
}

}  // namespace

// Looks at the instructions alone, not at walk.result, so check first that the walk succeeded.
std::string EncoderRuleBroken(const Walk& walk, size_t n, size_t chunkBytes) {
  const size_t chunk = EffectiveChunkBytes(n, chunkBytes);
  // The last chunk takes the remainder, so boundaries stop before it.
  const size_t lastChunkStart = chunk == 0 ? 0 : (n / chunk - 1) * chunk;
  for (const Instruction& ins : walk.instructions) {
    std::string broken;
    switch (ins.op) {
      case Op::InitialLiterals:
        if (n > static_cast<size_t>(kLiteralOnlyInput)) broken = "initial literal run in a long input";
        break;
      case Op::Literals: break;
      default: {
        // With chunk size c and n = 3.5c, the last chunk starts at 2c. A match at 3.2c would round
        // down to 3c; the min puts it back into that last chunk, which ends at n.
        const size_t matchChunk = chunk == 0 ? 0 : std::min(ins.at / chunk * chunk, lastChunkStart);
        const size_t matchChunkEnd = chunk == 0 ? n : (matchChunk == lastChunkStart ? n : matchChunk + chunk);
        broken = MatchRuleBroken(ins);
        // After a successful walk this cannot wrap, because Match refuses distances greater than
        // the output so far.
        if (broken.empty() && ins.at - ins.distance < matchChunk) broken = "match reaches into the chunk before";
        // Uses the coded length, so a match coded past n is reported even though the decoder cut
        // its copy.
        if (broken.empty() && ins.at + ins.length > matchChunkEnd) broken = "match runs into the next chunk";
        break;
      }
    }
    if (!broken.empty()) return broken + " at block offset " + std::to_string(ins.offset);
  }
  return "";
}

// ---------------------------------------------------------------------------
// FencedBuffer

namespace {

// Pages that fault on any access, some of them opened afterwards; the same on
// Linux and under Windows.
#if defined(_WIN32)
size_t PageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}
uint8_t* ReserveInaccessible(size_t size) {
  // Committed at once, because VirtualProtect can only change pages that are already committed.
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
}
bool AllowReadWrite(uint8_t* at, size_t size) {
  DWORD before = 0;
  return VirtualProtect(at, size, PAGE_READWRITE, &before) != 0;
}
// MEM_RELEASE demands size 0 and the base address; munmap below needs the real size.
void Unreserve(uint8_t* at, size_t) { VirtualFree(at, 0, MEM_RELEASE); }
#else
size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
uint8_t* ReserveInaccessible(size_t size) {
  void* mapping = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null; mapping it to nullptr lets one check serve both
  // platforms.
  return mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapping);
}
bool AllowReadWrite(uint8_t* at, size_t size) { return mprotect(at, size, PROT_READ | PROT_WRITE) == 0; }
void Unreserve(uint8_t* at, size_t size) { munmap(at, size); }
#endif

}  // namespace

FencedBuffer::FencedBuffer(size_t size, FenceSide tight) : size_(size) {
  const size_t page = PageSize();
  // Rounded up: 5000 bytes on 4096-byte pages take two, plus one fence on either side. Size 0
  // leaves just the two fences, so any access faults.
  const size_t usablePages = (size + page - 1) / page;
  mappingSize_ = (usablePages + 2) * page;
  mapping_ = ReserveInaccessible(mappingSize_);
  if (mapping_ == nullptr) throw std::runtime_error("mmap failed");
  if (usablePages > 0 && !AllowReadWrite(mapping_ + page, usablePages * page)) {
    throw std::runtime_error("mprotect failed");
  }
  // In that example, After puts data_ at 4096 + 8192 - 5000 = 7288, ending exactly at the fence.
  // The 3192 opened bytes before it do not fault, and data_ need not be aligned.
  data_ = tight == FenceSide::Before ? mapping_ + page : mapping_ + page + usablePages * page - size;
}

FencedBuffer::FencedBuffer(const std::vector<uint8_t>& contents, FenceSide tight)
    : FencedBuffer(contents.size(), tight) {
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!contents.empty()) std::memcpy(data_, contents.data(), contents.size());
}

FencedBuffer::~FencedBuffer() {
  if (mapping_ != nullptr) Unreserve(mapping_, mappingSize_);
}

}  // namespace velkora::codec_test
