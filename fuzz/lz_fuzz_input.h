// One fuzz input for the LZ decoder, shared by the libFuzzer target and the corpus replay
// test. Layout:
//   byte 0      method: low 2 bits pick 29, 36, 29 or 26 (a method without decoder)
//   byte 1      bit 0: a second entry follows; bit 1: it is solid;
//               bits 2-4: k, the pipe delivers at most 4 << k bytes per read (k = 0: all)
//   bytes 2-4   expected size of each entry, little-endian, at most kMaxFuzzExpectedSize
//   bytes 5-6   where the second entry's packed data starts, little-endian
//   the rest    packed data
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress/lz_decoder.h"
#include "tests/decompress/memory_io.h"

namespace vyk::test {

struct LzFuzzResult {
  int64_t expected_size = 0;
  size_t written[2] = {};
  size_t filtered[2] = {};  // of written: bytes from filters, which are not clipped
  std::vector<uint8_t> output[2];  // the first kKeptOutput bytes of each entry
};

inline constexpr size_t kKeptOutput = 4096;
// A cap on the expected size, so that a short input of long repeated matches cannot spend
// most of a fuzzing run decoding megabytes of output.
inline constexpr int64_t kMaxFuzzExpectedSize = int64_t{1} << 20;

inline LzFuzzResult RunLzFuzzInput(const uint8_t* data, size_t size) {
  LzFuzzResult result;
  if (size < 7) return result;
  static constexpr int kMethods[4] = {29, 36, 29, 26};
  int method = kMethods[data[0] & 3];
  bool two_entries = data[1] & 1;
  bool solid = data[1] & 2;
  int k = (data[1] >> 2) & 7;
  int chunk = k == 0 ? 1 << 30 : 4 << k;
  result.expected_size = std::min<int64_t>(data[2] | data[3] << 8 | data[4] << 16, kMaxFuzzExpectedSize);
  size_t split = static_cast<size_t>(data[5] | data[6] << 8);
  const uint8_t* packed = data + 7;
  size_t packed_size = size - 7;
  if (!two_entries || split > packed_size) split = packed_size;

  MemoryIo io({}, chunk);
  io.keep_limit = kKeptOutput;
  LzDecoder decoder(&io);
  decoder.SetupWindow();
  io.SetInput(std::vector<uint8_t>(packed, packed + split));
  decoder.SetExpectedSize(result.expected_size);
  decoder.Decode(method, false);
  result.written[0] = io.written;
  result.filtered[0] = static_cast<size_t>(decoder.FilteredBytes());
  result.output[0].swap(io.output);
  if (two_entries) {
    io.SetInput(std::vector<uint8_t>(packed + split, packed + packed_size));
    decoder.SetExpectedSize(result.expected_size);
    decoder.Decode(method, solid);
    result.written[1] = io.written;
    result.filtered[1] = static_cast<size_t>(decoder.FilteredBytes());
    result.output[1].swap(io.output);
  }
  return result;
}

}  // namespace vyk::test
