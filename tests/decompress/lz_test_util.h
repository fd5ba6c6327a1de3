// Shared pieces of the LZ decoder tests: a decoder over memory, and a byte-by-byte model of
// what a stream of literals and matches produces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decompress/lz_decoder.h"
#include "tests/decompress/memory_io.h"

namespace vyk::test {

// One decoder for a sequence of entries, as the extraction run keeps it.
struct DecoderUnderTest {
  MemoryIo io;
  std::unique_ptr<LzDecoder> decoder;

  explicit DecoderUnderTest(int chunk = 1 << 30) : io({}, chunk), decoder(new LzDecoder(&io)) {
    decoder->SetupWindow();
  }
  std::vector<uint8_t> Entry(const std::vector<uint8_t>& stream, int64_t expected, bool solid = false,
                             int method = 29) {
    io.SetInput(stream);
    io.output.clear();
    decoder->SetExpectedSize(expected);
    decoder->Decode(method, solid);
    return io.output;
  }
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Output model: literals append, a copy of (length, distance) reads byte by byte from
// distance bytes back, reading zeros before the start of the data (and at distance 0, which
// copies a byte onto itself in a fresh, zeroed window).
struct OutputModel {
  std::vector<uint8_t> out;
  void Literal(uint8_t b) { out.push_back(b); }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) {
      out.push_back(distance != 0 && out.size() >= distance ? out[out.size() - distance] : 0);
    }
  }
};

}  // namespace vyk::test
