#include "image/lzo1x_codec.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/codec_thread_pool.h"

#if defined(__GNUC__)
#define VELKORA_LIKELY(x) __builtin_expect(!!(x), 1)
#define VELKORA_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VELKORA_INLINE inline __attribute__((always_inline))
#define VELKORA_RESTRICT __restrict__
#else
#define VELKORA_LIKELY(x) (x)
#define VELKORA_UNLIKELY(x) (x)
#define VELKORA_INLINE inline
#define VELKORA_RESTRICT
#endif

namespace velkora {
namespace {

// Instruction stream layout.
constexpr uint32_t kM2MaxDistance = 0x800;
constexpr uint32_t kM3MaxDistance = 0x4000;
constexpr uint32_t kM4MaxDistance = 0xBFFF;
constexpr uint32_t kM2MaxLength = 8;
constexpr uint32_t kM3MaxShortLength = 33;
constexpr uint32_t kM4MaxShortLength = 9;
constexpr uint32_t kShortLiteralMax = 18;
constexpr uint32_t kLongLiteralBase = 18;
constexpr uint32_t kM3LengthBase = 33;
constexpr uint32_t kM4LengthBase = 9;
constexpr uint32_t kFirstMatchCode = 0x10;
constexpr uint32_t kInitialLiteralBias = 17;
constexpr uint32_t kLongPrefixFlag = 0x8000;

// ---------------------------------------------------------------------------
// Unaligned little-endian access. Blocks must be the same on every machine,
// so nothing below depends on the host's byte order.

VELKORA_INLINE uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

VELKORA_INLINE uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

VELKORA_INLINE void Copy4(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 4); }
VELKORA_INLINE void Copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
VELKORA_INLINE void Copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

VELKORA_INLINE void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Copies n bytes in 16-byte steps; writes and reads up to 15 bytes more,
// which the caller has room for.
VELKORA_INLINE void CopyWide(uint8_t* VELKORA_RESTRICT d, const uint8_t* VELKORA_RESTRICT s, size_t n) {
  Copy16(d, s);
  for (size_t i = 16; i < n; i += 16) Copy16(d + i, s + i);
}

// ---------------------------------------------------------------------------
// Encoder
//
// A greedy parse with one table probe at each position it looks at. The
// table maps a hash of the four bytes at a position to the low 16 bits of the
// last position that had that hash. A candidate counts only when its four
// bytes equal the current ones, so a stale or aliased entry costs one compare
// and never gives a wrong match, and every match is at least four bytes long.
//
// Large blocks are parsed as independent chunks, on several threads, and
// joined into one stream (EncodeInChunks below).

constexpr int kHashBits = 12;
constexpr uint32_t kHashSize = 1u << kHashBits;
using TableEntry = uint16_t;  // 8 KiB of table: it stays in the first-level cache

// After a match the next position is probed, then every second one: a match
// that starts in between is mostly found one byte later and extended back.
// Through a run of misses the step grows by one every 2^kSkipShift probes,
// so incompressible data is crossed quickly.
constexpr uint32_t kFirstStep = 2;
constexpr int kSkipShift = 5;

// The stream must open with a literal run of four bytes or more.
constexpr uint32_t kFirstSearch = 4;

// No probes in the last bytes of a chunk: measuring a match reads sixteen
// bytes after its first four.
constexpr uint32_t kSearchTailRoom = 20;

// Fibonacci hashing: the product's top bits depend on all four bytes.
VELKORA_INLINE uint32_t HashOf(uint32_t fourBytes) { return (fourBytes * 2654435761u) >> (32 - kHashBits); }

// Writes v - base (at least 1) as zero bytes worth 255 each and a final byte.
VELKORA_INLINE void PutExtension(uint8_t*& op, size_t rest) {
  if (VELKORA_UNLIKELY(rest > 255)) {
    const size_t zeros = (rest - 1) / 255;
    std::memset(op, 0, zeros);
    op += zeros;
    rest -= zeros * 255;
  }
  *op++ = static_cast<uint8_t>(rest);
}

// Writes the literals src[0, t), t >= 1. Runs of 1 to 3 ride on the state
// bits of the match just written, two bytes before the current end. Reads at
// most srcRoom bytes and writes nothing at or past outLimit.
VELKORA_INLINE void PutLiterals(uint8_t*& op, const uint8_t* src, size_t t, size_t srcRoom, const uint8_t* outLimit) {
  if (t <= 3) {
    op[-2] = static_cast<uint8_t>(op[-2] | t);
  } else if (t <= kShortLiteralMax) {
    *op++ = static_cast<uint8_t>(t - 3);
  } else {
    *op++ = 0;
    PutExtension(op, t - kLongLiteralBase);
  }
  if (t <= 32 && srcRoom >= 32 && static_cast<size_t>(outLimit - op) >= 32) {
    Copy16(op, src);
    Copy16(op + 16, src + 16);
  } else {
    std::memcpy(op, src, t);
  }
  op += t;
}

VELKORA_INLINE void PutMatch(uint8_t*& op, size_t length, uint32_t distance) {
  if (length <= kM2MaxLength && distance <= kM2MaxDistance) {
    const uint32_t m = distance - 1;
    op[0] = static_cast<uint8_t>(((length - 1) << 5) | ((m & 7) << 2));
    op[1] = static_cast<uint8_t>(m >> 3);
    op += 2;
  } else if (distance <= kM3MaxDistance) {
    if (length <= kM3MaxShortLength) {
      *op++ = static_cast<uint8_t>(0x20 | (length - 2));
    } else {
      *op++ = 0x20;
      PutExtension(op, length - kM3LengthBase);
    }
    Put16(op, (distance - 1) << 2);
    op += 2;
  } else {
    const uint32_t m = distance - kM3MaxDistance;
    const uint32_t high = (m >> 11) & 8;
    if (length <= kM4MaxShortLength) {
      *op++ = static_cast<uint8_t>(0x10 | high | (length - 2));
    } else {
      *op++ = static_cast<uint8_t>(0x10 | high);
      PutExtension(op, length - kM4LengthBase);
    }
    Put16(op, (m & 0x3FFF) << 2);
    op += 2;
  }
}

// The common cases of PutLiterals and PutMatch without unpredictable
// branches. Both may write up to 32 bytes past what they emit, so the caller
// keeps kEmitSlack bytes of room; PutFewLiterals also reads 32 bytes from src.
constexpr size_t kEmitSlack = 64;

// t of 0 to 18 literals after a match.
VELKORA_INLINE uint8_t* PutFewLiterals(uint8_t* op, const uint8_t* src, size_t t) {
  const uint32_t riding = t <= 3 ? static_cast<uint32_t>(t) : 0;
  op[-2] = static_cast<uint8_t>(op[-2] | riding);  // harmless for t = 0 and t >= 4
  op[0] = static_cast<uint8_t>(t - 3);             // overwritten below when t <= 3
  op += t > 3;
  Copy16(op, src);
  Copy16(op + 16, src + 16);
  return op + t;
}

// A match that needs no length extension: M2, or M3 / M4 of one code byte.
VELKORA_INLINE bool IsShortForm(size_t length, uint32_t distance) {
  // Near and far distances mix unpredictably: no branch.
  const size_t longest = kM4MaxShortLength + (kM3MaxShortLength - kM4MaxShortLength) * (distance <= kM3MaxDistance);
  return length <= longest;
}

// ifTrue or ifFalse by masks, which compilers keep free of branches.
VELKORA_INLINE uint32_t Select(bool condition, uint32_t ifTrue, uint32_t ifFalse) {
  const uint32_t mask = 0u - static_cast<uint32_t>(condition);
  return ifFalse ^ ((ifFalse ^ ifTrue) & mask);
}

// Writes M2, or M3 / M4 with a one-byte code, as one 4-byte store; the
// forms are chosen by selects, not branches, since near and far distances
// mix unpredictably.
VELKORA_INLINE uint8_t* PutShortFormMatch(uint8_t* op, size_t length, uint32_t distance) {
  const auto len = static_cast<uint32_t>(length);
  const uint32_t isM3 = distance <= kM3MaxDistance;
  // M3 stores distance - 1, M4 distance - 16384: the same low 14 bits as
  // distance itself. M4's bit 14 of distance - 16384 is distance's bit 15,
  // which is clear for every M3 distance.
  const uint32_t m34 = (0x10u << isM3) | ((distance >> 12) & 8) | (len - 2) | (((distance - isM3) & 0x3FFF) << 10);
  const uint32_t m = distance - 1;
  const uint32_t m2 = ((len - 1) << 5) | ((m & 7) << 2) | ((m >> 3) << 8);
  const bool isM2 = (len <= kM2MaxLength) & (distance <= kM2MaxDistance);
  const uint32_t word = Select(isM2, m2, m34);
  std::memcpy(op, &word, 4);  // little-endian hosts only; see the caller
  return op + 3 - isM2;
}

// Writes the t literals at src (t >= 0; after a match, or t >= 4 at the
// start of the stream) and then the match.
VELKORA_INLINE uint8_t* PutSequence(uint8_t* op, const uint8_t* src, size_t t, size_t length, uint32_t distance,
                                    const uint8_t* readEnd, const uint8_t* outLimit) {
  // One branch for all four conditions: each is nearly always met.
  const bool common = (t <= kShortLiteralMax) & IsShortForm(length, distance) &
                      (outLimit - op >= static_cast<ptrdiff_t>(kEmitSlack)) & (readEnd - src >= 32);
  if (VELKORA_LIKELY(kLittleEndian && common)) {
    return PutShortFormMatch(PutFewLiterals(op, src, t), length, distance);
  }
  if (t != 0) PutLiterals(op, src, t, static_cast<size_t>(readEnd - src), outLimit);
  PutMatch(op, length, distance);
  return op;
}

// Length of the match at ip against c, whose first four bytes agree, once
// the first twelve bytes have agreed too. Runs on while the bytes agree, up to
// end.
size_t LongMatchLength(const uint8_t* c, const uint8_t* ip, const uint8_t* end) {
  const uint8_t* p = ip + 12;
  const uint8_t* q = c + 12;
#if defined(__SSE2__)
  while (end - p >= 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const uint32_t eq0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0)));
    const uint32_t eq1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1)));
    const uint32_t eq = eq0 | (eq1 << 16);
    if (eq != 0xFFFFFFFFu) return static_cast<size_t>(p - ip) + std::countr_zero(~eq);
    p += 32;
    q += 32;
  }
#endif
  while (end - p >= 8) {
    const uint64_t d = Load64(q) ^ Load64(p);
    if (d != 0) return static_cast<size_t>(p - ip) + (std::countr_zero(d) >> 3);
    p += 8;
    q += 8;
  }
  while (p < end && *p == *q) {
    ++p;
    ++q;
  }
  return static_cast<size_t>(p - ip);
}

struct MatchEnd {
  size_t length;
  uint32_t nextFourBytes;  // the four bytes just after the match, when they lie before end
};

// Length of the match at ip against c, whose first four bytes agree; ip has
// at least kSearchTailRoom bytes before end. Short matches, the common ones,
// also hand over the four bytes after them from the words already compared,
// so the next probe need not wait for a load.
VELKORA_INLINE MatchEnd MeasureMatch(const uint8_t* c, const uint8_t* ip, const uint8_t* end) {
  const uint64_t here = Load64(ip + 4);
  const uint64_t diff = Load64(c + 4) ^ here;
  if (VELKORA_LIKELY(diff != 0)) {
    const int shift = std::countr_zero(diff) & ~7;  // 8 x the equal bytes
    // The next word supplies the bytes past ip + 12; (w << 1) << (63 - s)
    // is w << (64 - s) without a shift by 64 when s = 0.
    const uint64_t after = (here >> shift) | ((Load64(ip + 12) << 1) << (63 - shift));
    return {static_cast<size_t>(4 + (shift >> 3)), static_cast<uint32_t>(after)};
  }
  const size_t length = LongMatchLength(c, ip, end);
  return {length, end - ip - length >= 4 ? Load32(ip + length) : 0};
}

// Makes pos the table's candidate for the four bytes there.
VELKORA_INLINE void Enter(TableEntry* table, const uint8_t* in, uint32_t pos) {
  table[HashOf(Load32(in + pos))] = static_cast<TableEntry>(pos);
}

// One probe at ip: enters ip and tells whether the entry it replaces is a
// match for the four bytes there.
VELKORA_INLINE bool Probe(const uint8_t* in, TableEntry* table, uint32_t ip, uint32_t fourBytes, uint32_t& distance) {
  TableEntry& entry = table[HashOf(fourBytes)];
  // The latest position at or before ip whose low bits are the entry's:
  // the entered position itself while it is less than 64 KiB back.
  const uint32_t candidate = ip - static_cast<TableEntry>(ip - entry);
  entry = static_cast<TableEntry>(ip);
  distance = ip - candidate;
  return distance - 1 < kM4MaxDistance && Load32(in + candidate) == fourBytes;
}

// Probes from ip on, entering each probed position, until the four bytes
// there equal those at the table's candidate within reach (true, with ip at
// the match and its distance), or ip reaches limit (false). fourBytes are
// those at ip.
VELKORA_INLINE bool FindMatch(const uint8_t* in, TableEntry* table, uint32_t& ip, uint32_t& distance, uint32_t limit,
                              uint32_t fourBytes) {
  // Right after a match the odds of another differ from those inside a run
  // of misses; a probe of its own keeps their branch histories apart.
  if (Probe(in, table, ip, fourBytes, distance)) return true;
  uint32_t probes = (kFirstStep << kSkipShift) + 1;
  ip += kFirstStep;
  for (;;) {
    if (VELKORA_UNLIKELY(ip >= limit)) return false;
    fourBytes = Load32(in + ip);
    if (Probe(in, table, ip, fourBytes, distance)) return true;
    ip += probes++ >> kSkipShift;
  }
}

// Moves a match's start back over equal bytes, down to floor, so that the
// positions a faster step jumped over still join the match.
VELKORA_INLINE uint32_t ExtendBackwards(const uint8_t* in, uint32_t ip, uint32_t distance, uint32_t floor) {
  while (ip > floor && ip > distance && in[ip - 1] == in[ip - 1 - distance]) --ip;
  return ip;
}

// Room before a chunk's first match for a literal run of t bytes, header
// included; a joined run of a + b bytes needs no more than the rooms for a
// and b together.
VELKORA_INLINE size_t LiteralRoom(size_t t) { return t + 3 + t / 255; }

// What one chunk wrote: its matches and the literals between them, and
// unless it wrote them itself, not the literals before its first match. The
// literals after its last match are always left to the caller, which joins
// them with those of the next chunk.
struct ChunkCode {
  uint8_t* bodyStart = nullptr;
  uint8_t* bodyEnd = nullptr;
  uint32_t firstMatch = 0;   // chunk offset of the first match
  uint32_t tail = 0;         // chunk offset of the literals after the last match
  bool matched = false;      // false: the whole chunk is literals, nothing was written
  bool leadWritten = false;  // the literals before the first match are in place
};

// How a chunk deals with the literals before its first match.
struct Lead {
  uint32_t firstSearch;  // kFirstSearch for the chunk that opens the stream, else 1
  bool inPlace;          // written at the region's start, or room left for them
  size_t pending;        // literals of earlier chunks just before this one, joined in place
};

constexpr Lead kOpeningLead{kFirstSearch, true, 0};
constexpr Lead kDeferredLead{1, false, 0};

// The greedy parse of in[0, n), with matches inside it only. The
// literals before the first match go as `lead` says: in place, joined with
// the `lead.pending` bytes before in, or left to the caller with
// LiteralRoom(first match) bytes free for them at region. Writes nothing at
// or past regionEnd and reads nothing at or past readEnd (which may lie
// beyond n).
ChunkCode EncodeChunk(const uint8_t* VELKORA_RESTRICT in, uint32_t n, const uint8_t* readEnd, uint8_t* region,
                      const uint8_t* regionEnd, Lead lead) {
  ChunkCode code;
  uint32_t ip = lead.firstSearch;
  if (n <= kSearchTailRoom + ip) return code;
  const uint32_t limit = n - kSearchTailRoom;

  TableEntry table[kHashSize];
  std::memset(table, 0, sizeof table);  // every entry a real position: 0, or a multiple of 64 KiB
  uint32_t distance = 0;
  if (!FindMatch(in, table, ip, distance, limit, Load32(in + ip))) return code;
  ip = ExtendBackwards(in, ip, distance, lead.firstSearch == kFirstSearch ? kFirstSearch : 0);

  uint8_t* op = region;
  if (lead.inPlace) {
    const size_t t = lead.pending + ip;
    const uint8_t* src = in - lead.pending;
    if (t != 0) PutLiterals(op, src, t, static_cast<size_t>(readEnd - src), regionEnd);
    code.bodyStart = region;
    code.leadWritten = true;
  } else {
    op += LiteralRoom(ip);
    code.bodyStart = op;
  }
  code.firstMatch = ip;
  code.matched = true;

  uint32_t anchor = ip;
  for (;;) {
    const MatchEnd match = MeasureMatch(in + ip - distance, in + ip, in + n);
    const size_t length = match.length;
    op = PutSequence(op, in + anchor, ip - anchor, length, distance, readEnd, regionEnd);
    ip += static_cast<uint32_t>(length);
    anchor = ip;
    if (VELKORA_UNLIKELY(ip >= limit)) break;
    // Two positions inside the match, so that a repeat of its end is found:
    // they win back much of what the small table forgets.
    Enter(table, in, ip - 3);
    Enter(table, in, ip - 1);
    if (!FindMatch(in, table, ip, distance, limit, match.nextFourBytes)) break;
    ip = ExtendBackwards(in, ip, distance, anchor);
  }
  code.tail = anchor;
  code.bodyEnd = op;
  return code;
}

// Joins chunk codes, in input order, into one stream written from op on:
// the literals after one chunk's last match and before the next one's first
// become one run. Each body is moved down to its final place, which never
// lies after where it was written.
class Stitcher {
 public:
  Stitcher(const uint8_t* in, uint8_t* op) : in_(in), op_(op) {}

  uint8_t* End() const { return op_; }
  size_t Pending() const { return pending_; }

  void Add(const ChunkCode& code, size_t chunkStart) {
    if (!code.matched) return;  // its literals join the pending run
    if (code.leadWritten) {
      op_ = code.bodyEnd;
      pending_ = chunkStart + code.tail;
      return;
    }
    const size_t firstMatch = chunkStart + code.firstMatch;
    // Exact copies only: the body waits just after the room left for them.
    if (firstMatch != pending_) PutLiterals(op_, in_ + pending_, firstMatch - pending_, 0, code.bodyStart);
    const size_t bodyLength = static_cast<size_t>(code.bodyEnd - code.bodyStart);
    if (op_ != code.bodyStart) std::memmove(op_, code.bodyStart, bodyLength);
    op_ += bodyLength;
    pending_ = chunkStart + code.tail;
  }

  // Writes the literals after the last match; returns the stream's end.
  uint8_t* Finish(size_t n, const uint8_t* outLimit) {
    if (n != pending_) PutLiterals(op_, in_ + pending_, n - pending_, 0, outLimit);
    return op_;
  }

 private:
  const uint8_t* in_;
  uint8_t* op_;
  size_t pending_ = 0;  // input offset of the literals not yet written
};

// Where each chunk of a chunked block writes: regions one after the other,
// each large enough for the chunk's worst case (about 1/23 + 2/255 of growth)
// together with the room for its leading and trailing literals, so that
// joining never overwrites a body before it has moved.
VELKORA_INLINE size_t RegionBytes(size_t chunk) { return chunk + chunk / 19 + 24; }

struct ChunkPlan {
  const uint8_t* in;
  size_t n;
  size_t chunkBytes;
  size_t chunkCount;  // the last chunk takes the remainder
  uint8_t* regions;

  size_t Start(size_t i) const { return i * chunkBytes; }
  size_t Length(size_t i) const { return i + 1 == chunkCount ? n - Start(i) : chunkBytes; }
  uint8_t* Region(size_t i) const { return regions + i * RegionBytes(chunkBytes); }
  size_t TotalRegionBytes() const {
    return (chunkCount - 1) * RegionBytes(chunkBytes) + RegionBytes(Length(chunkCount - 1));
  }

  ChunkCode Encode(size_t i) const {
    const uint8_t* chunk = in + Start(i);
    uint8_t* region = Region(i);
    const uint8_t* regionEnd = region + RegionBytes(Length(i));
    const auto length = static_cast<uint32_t>(Length(i));
    return EncodeChunk(chunk, length, in + n, region, regionEnd, i == 0 ? kOpeningLead : kDeferredLead);
  }
};

// Chunks are encoded in batches of this many, so that their codes fit the
// caller's frame whatever the block's length.
constexpr size_t kChunksPerBatch = 64;

// One batch of chunks. Whichever thread finishes a chunk joins the chunks
// that are ready, in order, while the others still encode: joining writes
// only below the regions of the chunks not yet joined.
class Batch {
 public:
  Batch(const ChunkPlan& plan, Stitcher& stitcher) : plan_(plan), stitcher_(stitcher) {}

  // Prepares for count chunks from first on.
  void Reset(size_t first, size_t count) {
    first_ = first;
    count_ = count;
    stitched_ = 0;
    for (size_t i = 0; i < count; ++i) encoded_[i].store(false, std::memory_order_relaxed);
  }

  void EncodeChunk(size_t index) {
    codes_[index] = plan_.Encode(first_ + index);
    encoded_[index].store(true, std::memory_order_release);
    StitchReady(std::try_to_lock);  // a busy joiner, or the caller at the end, takes this one
  }

  // Joins every chunk left; all must be encoded.
  void StitchRest() { StitchReady(std::defer_lock); }

  static void EncodeTask(void* context, int index) {
    static_cast<Batch*>(context)->EncodeChunk(static_cast<size_t>(index));
  }

 private:
  void StitchReady(std::try_to_lock_t) {
    std::unique_lock lock(stitching_, std::try_to_lock);
    if (lock.owns_lock()) StitchInOrder();
  }
  void StitchReady(std::defer_lock_t) {
    std::lock_guard lock(stitching_);
    StitchInOrder();
  }
  void StitchInOrder() {
    while (stitched_ < count_ && encoded_[stitched_].load(std::memory_order_acquire)) {
      stitcher_.Add(codes_[stitched_], plan_.Start(first_ + stitched_));
      ++stitched_;
    }
  }

  const ChunkPlan& plan_;
  Stitcher& stitcher_;
  size_t first_ = 0;
  size_t count_ = 0;
  ChunkCode codes_[kChunksPerBatch];
  std::atomic<bool> encoded_[kChunksPerBatch];
  std::mutex stitching_;
  size_t stitched_ = 0;  // guarded by stitching_
};

// On one thread each chunk goes straight to its final place, its leading
// literals joined with those before it; nothing has to move.
uint8_t* EncodeInOrder(const ChunkPlan& plan) {
  Stitcher stitcher(plan.in, plan.regions);
  const uint8_t* const outLimit = plan.regions + plan.TotalRegionBytes();
  for (size_t i = 0; i < plan.chunkCount; ++i) {
    const size_t start = plan.Start(i);
    const Lead lead = i == 0 ? kOpeningLead : Lead{kDeferredLead.firstSearch, true, start - stitcher.Pending()};
    stitcher.Add(EncodeChunk(plan.in + start, static_cast<uint32_t>(plan.Length(i)), plan.in + plan.n, stitcher.End(),
                             outLimit, lead),
                 start);
  }
  return stitcher.Finish(plan.n, outLimit);
}

uint8_t* EncodeInChunks(const ChunkPlan& plan, int threads) {
  if (threads == 1) return EncodeInOrder(plan);
  CodecThreadPool* pool = &CodecThreadPool::Shared();
  const int maxThreads = threads == 0 ? pool->Threads() : threads;
  if (maxThreads <= 1) return EncodeInOrder(plan);
  Stitcher stitcher(plan.in, plan.regions);
  Batch batch(plan, stitcher);
  for (size_t first = 0; first < plan.chunkCount; first += kChunksPerBatch) {
    const size_t count = std::min(kChunksPerBatch, plan.chunkCount - first);
    batch.Reset(first, count);
    pool->Run(static_cast<int>(count), maxThreads, Batch::EncodeTask, &batch);
    batch.StitchRest();
  }
  return stitcher.Finish(plan.n, plan.regions + plan.TotalRegionBytes());
}

uint8_t* PutPrefix(uint8_t* op, uint32_t n) {
  if (n < kLongPrefixFlag) {
    Put16(op, n);
    return op + 2;
  }
  Put16(op, kLongPrefixFlag | (n & 0x7FFF));
  Put16(op + 2, n >> 15);
  return op + 4;
}

// ---------------------------------------------------------------------------
// Decoder

// Reads an extension (zero bytes worth 255 each, then a non-zero byte) into
// value = base + sum. False when the block ends inside it. Values past any
// possible output are held at a ceiling rather than overflowing.
VELKORA_INLINE bool TakeExtension(const uint8_t*& ip, const uint8_t* ipEnd, size_t base, size_t& value) {
  const uint8_t* p = ip;
  if (VELKORA_UNLIKELY(p < ipEnd && *p == 0)) {
    while (ipEnd - p >= 8 && Load64(p) == 0) p += 8;
    while (p < ipEnd && *p == 0) ++p;
  }
  if (p >= ipEnd) return false;
  const size_t zeros = static_cast<size_t>(p - ip);
  // 1 TiB, or 1 GiB where size_t has 32 bits: either is past any block.
  constexpr size_t kCeiling = size_t{1} << (sizeof(size_t) >= 8 ? 40 : 30);
  value = zeros < kCeiling / 255 ? base + zeros * 255 + *p : kCeiling;
  ip = p + 1;
  return true;
}

// Copies t literal bytes that the caller has checked fit both areas.
VELKORA_INLINE void CopyLiterals(uint8_t* VELKORA_RESTRICT op, const uint8_t* VELKORA_RESTRICT ip, size_t t,
                                 size_t ipRoom, size_t opRoom) {
  if (t <= 16 && ipRoom >= 16 && opRoom >= 16) {
    Copy16(op, ip);
  } else if (t <= 32 && ipRoom >= 32 && opRoom >= 32) {
    Copy16(op, ip);
    Copy16(op + 16, ip + 16);
  } else {
    std::memcpy(op, ip, t);
  }
}

// Copies a match of `length` bytes from `distance` back, as a forward
// byte-by-byte copy would (short distances repeat). opRoom is the room from
// op to the end of the output; length fits it.
VELKORA_INLINE void CopyMatch(uint8_t* op, size_t distance, size_t length, size_t opRoom) {
  const uint8_t* src = op - distance;
  if (VELKORA_LIKELY(distance >= 16)) {
    if (VELKORA_LIKELY(opRoom >= length + 15)) {
      CopyWide(op, src, length);
      return;
    }
  } else if (distance >= 8) {
    if (VELKORA_LIKELY(opRoom >= length + 7)) {
      Copy8(op, src);
      for (size_t i = 8; i < length; i += 8) Copy8(op + i, src + i);
      return;
    }
  } else if (distance == 1) {
    std::memset(op, *src, length);
    return;
  }
  if (length <= 16) {
    for (size_t i = 0; i < length; ++i) op[i] = src[i];
    return;
  }
  // The bytes from src to op repeat with period `distance`; copying from src
  // keeps repeating them, and each copy doubles the span it can take at once.
  while (length > 0) {
    const size_t span = static_cast<size_t>(op - src);
    const size_t chunk = length < span ? length : span;
    std::memcpy(op, src, chunk);
    op += chunk;
    length -= chunk;
  }
}

int64_t DecodeStream(const uint8_t* ip, const uint8_t* const ipEnd, uint8_t* VELKORA_RESTRICT const out, size_t n) {
  uint8_t* op = out;
  uint8_t* const opEnd = out + n;
  size_t t = 0;
  size_t length = 0;
  size_t distance = 0;
  size_t state = 0;

  if (ip == ipEnd) goto stop;
  if (*ip > kInitialLiteralBias) {
    t = *ip++ - kInitialLiteralBias;
    if (VELKORA_UNLIKELY(t > static_cast<size_t>(ipEnd - ip) || t > static_cast<size_t>(opEnd - op))) return 0;
    CopyLiterals(op, ip, t, static_cast<size_t>(ipEnd - ip), static_cast<size_t>(opEnd - op));
    op += t;
    ip += t;
    if (t < 4) goto afterTrailingLiterals;
    goto afterLiteralRun;
  }

literalMayStand:
  if (VELKORA_UNLIKELY(ip == ipEnd)) goto stop;
  t = *ip++;
  if (t >= kFirstMatchCode) goto match;
  if (t == 0) {
    if (VELKORA_UNLIKELY(!TakeExtension(ip, ipEnd, kLongLiteralBase, t))) return 0;
  } else {
    t += 3;
  }
  if (VELKORA_UNLIKELY(t > static_cast<size_t>(ipEnd - ip) || t > static_cast<size_t>(opEnd - op))) return 0;
  CopyLiterals(op, ip, t, static_cast<size_t>(ipEnd - ip), static_cast<size_t>(opEnd - op));
  op += t;
  ip += t;

afterLiteralRun:
  if (VELKORA_UNLIKELY(ip == ipEnd)) goto stop;
  t = *ip++;
  if (VELKORA_UNLIKELY(t < kFirstMatchCode)) return 0;
  goto match;

afterTrailingLiterals:
  // A single byte left over after trailing literals is not an instruction.
  if (VELKORA_UNLIKELY(ipEnd - ip < 2)) goto stop;
  t = *ip++;
  if (VELKORA_UNLIKELY(t < kFirstMatchCode)) return 0;

match:
  if (t >= 0x40) {
    if (VELKORA_UNLIKELY(ip == ipEnd)) return 0;
    length = (t >> 5) + 1;
    distance = ((t >> 2) & 7) + (static_cast<size_t>(*ip++) << 3) + 1;
    state = t & 3;
  } else {
    length = t & (t >= 0x20 ? 0x1F : 0x07);
    if (length == 0) {
      if (VELKORA_UNLIKELY(!TakeExtension(ip, ipEnd, t >= 0x20 ? kM3LengthBase : kM4LengthBase, length))) return 0;
    } else {
      length += 2;
    }
    if (VELKORA_UNLIKELY(ipEnd - ip < 2)) return 0;
    const size_t word = ip[0] | (static_cast<size_t>(ip[1]) << 8);
    ip += 2;
    state = word & 3;
    distance = t >= 0x20 ? (word >> 2) + 1 : kM3MaxDistance + ((t & 8) << 11) + (word >> 2);
  }
  if (VELKORA_UNLIKELY(distance > static_cast<size_t>(op - out))) return 0;
  {
    const size_t room = static_cast<size_t>(opEnd - op);
    if (VELKORA_UNLIKELY(length > room)) length = room;
    CopyMatch(op, distance, length, room);
    op += length;
  }
  if (state == 0) goto literalMayStand;
  if (VELKORA_UNLIKELY(state > static_cast<size_t>(ipEnd - ip) || state > static_cast<size_t>(opEnd - op))) return 0;
  if (VELKORA_LIKELY(ipEnd - ip >= 4 && opEnd - op >= 4)) {
    Copy4(op, ip);
  } else {
    for (size_t i = 0; i < state; ++i) op[i] = ip[i];
  }
  op += state;
  ip += state;
  goto afterTrailingLiterals;

stop:
  // A valid block produces exactly its declared length; a shorter stream is damaged.
  return op == opEnd ? static_cast<int64_t>(n) : 0;
}

}  // namespace

int64_t CompressBound(int64_t n) {
  if (n <= kLiteralOnlyInput) return (n < 0 ? 0 : n) + 3;
  return n + n / 16 + 16;
}

int64_t CompressBlock(const uint8_t* in, int64_t n, uint8_t* out) {
  return CompressBlockInChunks(in, n, out, kChunkBytes, 0);
}

int64_t CompressBlockInChunks(const uint8_t* in, int64_t n, uint8_t* out, int64_t chunkBytes, int threads) {
  if (n < 0 || n > kMaxBlockInput) return 0;
  uint8_t* op = PutPrefix(out, static_cast<uint32_t>(n));
  if (n == 0) return op - out;
  if (n <= kLiteralOnlyInput) {
    *op++ = static_cast<uint8_t>(n + kInitialLiteralBias);
    std::memcpy(op, in, static_cast<size_t>(n));
    return op + n - out;
  }

  const auto count = static_cast<size_t>(n);
  const uint8_t* const outLimit = out + CompressBound(n);
  const auto chunk = static_cast<size_t>(std::max(chunkBytes, kMinChunkBytes));
  const ChunkPlan plan{in, count, chunk, std::max<size_t>(count / chunk, 1), op};
  // Chunks of kMinChunkBytes or more keep their regions inside the bound.
  if (plan.chunkCount > 1 && op + plan.TotalRegionBytes() <= outLimit) return EncodeInChunks(plan, threads) - out;

  const ChunkCode code = EncodeChunk(in, static_cast<uint32_t>(count), in + count, op, outLimit, kOpeningLead);
  Stitcher stitcher(in, op);
  stitcher.Add(code, 0);
  return stitcher.Finish(count, outLimit) - out;
}

int64_t DeclaredBlockLength(const uint8_t* block, int64_t blockLength) {
  if (block == nullptr || blockLength < 2) return 0;
  const uint32_t first = block[0] | (static_cast<uint32_t>(block[1]) << 8);
  if (!(first & kLongPrefixFlag)) return first;
  if (blockLength < 4) return 0;
  const uint32_t second = block[2] | (static_cast<uint32_t>(block[3]) << 8);
  return (first & 0x7FFF) | (static_cast<int64_t>(second) << 15);
}

int64_t DecompressBlock(const uint8_t* block, int64_t blockLength, uint8_t* out, int64_t capacity) {
  const int64_t n = DeclaredBlockLength(block, blockLength);
  if (n == 0 || n > capacity || out == nullptr) return 0;
  const int64_t prefix = (block[1] & (kLongPrefixFlag >> 8)) ? 4 : 2;
  return DecodeStream(block + prefix, block + blockLength, out, static_cast<size_t>(n));
}

}  // namespace velkora
