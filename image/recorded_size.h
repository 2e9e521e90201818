#pragma once
// A container's recorded size as a limit. The size a container records (an
// lz4 or zstd frame's content size, xz's index, a zip entry's size) is the
// size the copy is checked and agreed against, a smaller drive refused or
// accepted by; a container that decodes to more than it records must not
// write past it. (gzip and bzip2 record no size that can be trusted before
// decoding: gzip's last four bytes are only its last member's size, modulo
// 4 GiB, and whether a file is one member shows only when it is decoded.
// Their sources are of unknown size and end where their data ends.)
#include <cstdint>
#include <memory>
#include <string>

#include "image/block_stream.h"

namespace velkora {

// The line that ends a copy whose source decoded past its recorded size:
// the size its container records, or the one a frame of it records (a zstd
// decoder stops at a frame's own size by itself), "frame".
std::string PastRecordedSizeLine(int64_t recordedBytes, const std::string& recorder = "container");

// The source, giving at most `recordedBytes` bytes: a read past them gives
// the bytes up to them and ends the copy with PastRecordedSizeLine. For a
// source read in sequence, whose blocks come one after the other.
std::unique_ptr<BlockSource> HeldToRecordedSize(std::unique_ptr<BlockSource> source, int64_t recordedBytes);

}  // namespace velkora
