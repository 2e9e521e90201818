#include "image/lzo1x_codec.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Match pass.
constexpr uint32_t kTableSize = 16384;
constexpr uint32_t kFirstProbe = 4;
constexpr uint32_t kPassTailRoom = 9;
constexpr int kSkipShift = std::countr_zero(static_cast<uint64_t>(kMissesBeforeSkipping));
// The widest step through a run of misses: compressible data after a long
// incompressible stretch must still be found soon.
constexpr size_t kMaxSkip = 32;
static_assert(std::has_single_bit(static_cast<uint64_t>(kMissesBeforeSkipping)));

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

VELKORA_INLINE uint32_t SlotOf(uint32_t fourBytes) {
  const uint32_t key = ((fourBytes >> 8) & 0xFF0000u) ^ ((fourBytes >> 6) & 0x3FC00u) ^
                       ((fourBytes >> 3) & 0x1FE0u) ^ (fourBytes & 0xFFu);
  // (key * 33) >> 5 without the multiply: 32 key + key, shifted by 5.
  return (key + (key >> 5)) & (kTableSize - 1);
}

VELKORA_INLINE uint32_t SecondSlotOf(uint32_t slot) { return (slot & 0x7FFu) ^ 0x201Fu; }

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

// Writes the literals in[from, from + t), t >= 1. Runs of 1 to 3 ride on the
// state bits of the match just written, two bytes before the current end.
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

// t of 0 to 18 pending literals.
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
  return length <= (distance <= kM3MaxDistance ? kM3MaxShortLength : kM4MaxShortLength);
}

VELKORA_INLINE uint8_t* PutShortFormMatch(uint8_t* op, size_t length, uint32_t distance) {
  const uint32_t len = static_cast<uint32_t>(length);
  const uint32_t m = distance - 1;
  const uint32_t far = distance - kM3MaxDistance;
  const uint32_t m2 = ((len - 1) << 5) | ((m & 7) << 2) | ((m >> 3) << 8);
  const uint32_t m3 = (0x20 | (len - 2)) | (m << 10);
  const uint32_t m4 = (0x10 | ((far >> 11) & 8) | (len - 2)) | ((far & 0x3FFF) << 10);
  const bool near = (len <= kM2MaxLength) & (distance <= kM2MaxDistance);
  const uint32_t isM3 = 0u - static_cast<uint32_t>(distance <= kM3MaxDistance);
  const uint32_t isM2 = 0u - static_cast<uint32_t>(near);
  const uint32_t word = (m2 & isM2) | (((m3 & isM3) | (m4 & ~isM3)) & ~isM2);
  std::memcpy(op, &word, 4);  // little-endian hosts only; see the caller
  return op + 3 - near;
}

// Length of the match at ip against c, whose first three bytes agree.
// Lengths 3 to 8 are measured on bytes 3 to 8 alone; a longer match runs on
// while the bytes agree, up to the end of the input.
VELKORA_INLINE size_t MatchLength(const uint8_t* c, const uint8_t* ip, const uint8_t* end) {
  const uint64_t diff = Load64(c) ^ Load64(ip);
  if (diff != 0) return static_cast<size_t>(std::countr_zero(diff) >> 3);
  if (c[8] != ip[8]) return 8;
  const uint8_t* p = ip + 9;
  const uint8_t* q = c + 9;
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

struct Probe {
  uint32_t distance;  // valid when found
  bool found;
};

// An empty table entry. As a position it lies farther back than any match
// may reach; masked with kEntryPosition it reads the input's first bytes, so
// candidates can be read without first asking whether they exist.
constexpr uint32_t kEmptyEntry = 0x80000000u;
constexpr uint32_t kEntryPosition = 0x7FFFFFFFu;

VELKORA_INLINE uint32_t Select(uint32_t mask, uint32_t ifSet, uint32_t ifClear) {
  return ifClear ^ ((ifClear ^ ifSet) & mask);
}

// One step's table look-up for the four bytes at pos, which also enters pos
// in the slot last probed: the first slot, and the second one only when the
// first holds a candidate within reach whose distance passes 2048 and whose
// fourth byte differs. A candidate must agree in three bytes, and in four
// beyond distance 2048.
//
// Both slots and both candidates are always read and the outcome is chosen
// with masks: the second probe is needed at a third of the positions of
// machine code, far too irregularly for branches.
VELKORA_INLINE Probe ProbeTable(uint32_t* table, const uint8_t* in, uint32_t pos, uint32_t fourBytes) {
  const uint32_t slot1 = SlotOf(fourBytes);
  const uint32_t slot2 = SecondSlotOf(slot1);
  const uint32_t entry1 = table[slot1];
  const uint32_t entry2 = table[slot2];
  const uint32_t diff1 = Load32(in + (entry1 & kEntryPosition)) ^ fourBytes;
  const uint32_t diff2 = Load32(in + (entry2 & kEntryPosition)) ^ fourBytes;
  const uint32_t distance1 = pos - entry1;
  const uint32_t distance2 = pos - entry2;

  // Within reach and beyond 2048 in one unsigned comparison.
  const bool farInReach = distance1 - (kM2MaxDistance + 1) < kM4MaxDistance - kM2MaxDistance;
  const uint32_t second = 0u - static_cast<uint32_t>(farInReach & ((diff1 >> 24) != 0));
  table[slot1] = Select(second, entry1, pos);
  table[slot2] = Select(second, pos, entry2);

  const uint32_t distance = Select(second, distance2, distance1);
  const uint32_t diff = Select(second, diff2, diff1);
  // Near candidates need three equal bytes, far ones four.
  const uint32_t ignored = static_cast<uint32_t>(distance <= kM2MaxDistance) << 3;
  return {distance, ((distance <= kM4MaxDistance) & ((diff << ignored) == 0)) != 0};
}

// The greedy match pass over in[0, n), n >= 14. Returns the output end; the
// input from *pending on is left to be written as literals.
uint8_t* MatchPass(const uint8_t* VELKORA_RESTRICT in, size_t n, uint8_t* op, const uint8_t* outLimit,
                   size_t* pending) {
  uint32_t table[kTableSize];
  std::fill(table, table + kTableSize, kEmptyEntry);

  const uint8_t* const end = in + n;
  const auto passLimit = static_cast<uint32_t>(n - kPassTailRoom);
  uint32_t pos = kFirstProbe;
  uint32_t literalStart = 0;
  uint32_t missesStart = kFirstProbe;  // first position of the current run of misses

  for (;;) {
    Probe probe;
    for (;;) {
      probe = ProbeTable(table, in, pos, Load32(in + pos));
      if (probe.found) break;
      pos += 1 + std::min<uint32_t>((pos - missesStart) >> kSkipShift, kMaxSkip);
      if (VELKORA_UNLIKELY(pos >= passLimit)) goto done;
    }
    {
      const uint32_t distance = probe.distance;
      const uint8_t* const ip = in + pos;
      const uint8_t* const ii = in + literalStart;
      const size_t t = pos - literalStart;
      const bool roomy = static_cast<size_t>(outLimit - op) >= kEmitSlack + t;
      if (VELKORA_LIKELY(t <= kShortLiteralMax && roomy && end - ii >= 32)) {
        op = PutFewLiterals(op, ii, t);
      } else if (t != 0) {
        PutLiterals(op, ii, t, static_cast<size_t>(end - ii), outLimit);
      }
      const size_t length = MatchLength(ip - distance, ip, end);
      if (VELKORA_LIKELY(kLittleEndian && IsShortForm(length, distance) && roomy)) {
        op = PutShortFormMatch(op, length, distance);
      } else {
        PutMatch(op, length, distance);
      }
      pos += static_cast<uint32_t>(length);
      literalStart = pos;
      missesStart = pos;
      if (VELKORA_UNLIKELY(pos >= passLimit)) break;
    }
  }
done:
  *pending = literalStart;
  return op;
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
  constexpr size_t kCeiling = size_t{1} << 40;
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

int64_t DecodeStream(const uint8_t* ip, const uint8_t* const ipEnd, uint8_t* VELKORA_RESTRICT const out,
                     size_t n) {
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
  if (n < 0 || n > kMaxBlockInput) return 0;
  uint8_t* op = PutPrefix(out, static_cast<uint32_t>(n));
  if (n == 0) return op - out;
  if (n <= kLiteralOnlyInput) {
    *op++ = static_cast<uint8_t>(n + kInitialLiteralBias);
    std::memcpy(op, in, static_cast<size_t>(n));
    return op + n - out;
  }

  const size_t count = static_cast<size_t>(n);
  const uint8_t* const outLimit = out + CompressBound(n);
  size_t pending = 0;
  op = MatchPass(in, count, op, outLimit, &pending);
  const size_t t = count - pending;
  if (t != 0) PutLiterals(op, in + pending, t, t, outLimit);
  return op - out;
}

int64_t DecompressBlock(const uint8_t* block, int64_t blockLength, uint8_t* out, int64_t capacity) {
  if (block == nullptr || blockLength < 2) return 0;
  const uint32_t first = block[0] | (static_cast<uint32_t>(block[1]) << 8);
  if (first == 0) return 0;
  int64_t n = first;
  int64_t prefix = 2;
  if (first & kLongPrefixFlag) {
    if (blockLength < 4) return 0;
    const uint32_t second = block[2] | (static_cast<uint32_t>(block[3]) << 8);
    n = (first & 0x7FFF) | (static_cast<int64_t>(second) << 15);
    prefix = 4;
  }
  if (n == 0 || n > capacity || out == nullptr) return 0;
  return DecodeStream(block + prefix, block + blockLength, out, static_cast<size_t>(n));
}

}  // namespace velkora
