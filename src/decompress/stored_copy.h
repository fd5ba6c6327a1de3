// The decoder of stored data: packed bytes are copied through unchanged.
#pragma once

#include <cstdint>

#include "decompress/decoder_io.h"

namespace vyk {

// Copies the packed data through io, writing at most unpacked_size bytes. A shortfall is left
// for the caller's CRC check to find.
void CopyStored(DecoderIo& io, int64_t unpacked_size);

}  // namespace vyk
