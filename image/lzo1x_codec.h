#pragma once
// The block codec of compressed images: LZO1X instruction streams behind a
// length prefix of 2 or 4 bytes. Blocks carry no end instruction and never
// use the short M1 matches; inputs of 13 bytes or less are one literal run.
#include <cstdint>

namespace velkora {

// Largest input a length prefix can declare.
inline constexpr int64_t kMaxBlockInput = 0x7FFFFFFF;

// Inputs of this many bytes or less are stored as one initial literal run.
inline constexpr int64_t kLiteralOnlyInput = 13;

// Blocks of twice this size or more are compressed as independent chunks of
// this size (the last one takes the remainder), spread over the cores and
// joined into one instruction stream. Matches stay inside their chunk, so
// the block is the same whichever thread compresses which chunk. Smaller
// blocks are compressed whole on the calling thread.
inline constexpr int64_t kChunkBytes = int64_t{1} << 20;

// The smallest chunk CompressBlockInChunks accepts: chunks must be large
// enough that their worst cases together still fit CompressBound.
inline constexpr int64_t kMinChunkBytes = 4096;

// Room CompressBlock may need for n input bytes: n + n/16 + 16, and n + 3 for
// the literal-only inputs of 13 bytes or less.
int64_t CompressBound(int64_t n);

// Compresses n bytes (0 to 2^31 - 1) into out, which must hold
// CompressBound(n) bytes. Returns the block length, prefix included. The
// same input always gives the same block, on any machine and however many
// cores it has. Blocks of two chunks or more use the codec's thread pool
// (codec_thread_pool.h). Safe to call from several threads at once. An n outside that range writes
// nothing and returns 0.
int64_t CompressBlock(const uint8_t* in, int64_t n, uint8_t* out);

// CompressBlock with another chunk size (raised to kMinChunkBytes) and at
// most `threads` threads, the calling one included (0: one per core). The
// block depends on the chunk size but never on the threads, so tests can
// reach chunk boundaries with small inputs and benchmarks can compare one
// thread with all. CompressBlock is CompressBlockInChunks(in, n, out,
// kChunkBytes, 0).
int64_t CompressBlockInChunks(const uint8_t* in, int64_t n, uint8_t* out, int64_t chunkBytes, int threads);

// The length a block's prefix declares; 0 when the block is too short to
// hold its prefix or declares nothing.
int64_t DeclaredBlockLength(const uint8_t* block, int64_t blockLength);

// Decodes a block of blockLength bytes (prefix included) into out. Returns
// the declared length, or 0 for an empty or damaged block. A block whose
// instructions end before the declared length is produced is damaged. Never
// reads outside the block and never writes at or past min(declared length,
// capacity); a damaged block may leave anything in that area.
int64_t DecompressBlock(const uint8_t* block, int64_t blockLength, uint8_t* out, int64_t capacity);

}  // namespace velkora
