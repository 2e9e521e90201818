#pragma once
// The block codec of compressed images: LZO1X instruction streams behind a
// length prefix of 2 or 4 bytes.
#include <cstdint>

namespace velkora {

// Room CompressBlock may need for n input bytes.
int64_t CompressBound(int64_t n);

// Compresses n bytes (0 to 2^31 - 1) into out, which must hold
// CompressBound(n) bytes. Returns the block length, prefix included.
int64_t CompressBlock(const uint8_t* in, int64_t n, uint8_t* out);

// Decodes a block of blockLength bytes (prefix included) into out. Returns
// the declared length, or 0 for an empty or damaged block.
int64_t DecompressBlock(const uint8_t* block, int64_t blockLength, uint8_t* out, int64_t capacity);

}  // namespace velkora
