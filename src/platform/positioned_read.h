// Reading at a given offset of an open stream without moving it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vyk {

// Reads up to count bytes at offset of the stream's file: bytes read (0 at or beyond the end),
// -1 on an error. The stream's position, buffer and end-of-file and error marks stay as they
// were; for a stream only read from, the bytes are those a read at that offset would give.
int PlatformReadAt(FILE* stream, int64_t offset, void* buffer, size_t count);

}  // namespace vyk
