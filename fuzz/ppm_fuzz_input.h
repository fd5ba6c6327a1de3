// One fuzz input for PPM blocks inside LZ streams, shared by the libFuzzer target and the
// corpus replay test. The first entry always starts with a PPM block that resets the model
// (1 MiB, so that restarts come soon), so that the fuzzer spends its time in the model and
// in the control codes rather than in finding the block header. Layout:
//   byte 0      bits 0-4: order field of the block; bit 5: the block sets an escape
//               character (byte 1); bit 6: a second entry follows; bit 7: it is solid
//   byte 1      the escape character
//   bytes 2-3   expected size of each entry in units of 16 bytes, little-endian
//   bytes 4-5   where the second entry's packed data starts, little-endian
//   byte 6      k: the pipe delivers at most 4 << (k & 7) bytes per read (k & 7 = 0: all)
//   the rest    the first entry's range-coder bytes, then the second entry's packed data
//               (any block kind; a PPM block without reset continues the model)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress/lz_decoder.h"
#include "tests/decompress/memory_io.h"

namespace vyk::test {

struct PpmFuzzResult {
  int64_t expected_size = 0;
  size_t written[2] = {};
  size_t filtered[2] = {};  // of written: bytes from filters, which are not clipped
  std::vector<uint8_t> output[2];  // the first kKeptPpmOutput bytes of each entry
};

inline constexpr size_t kKeptPpmOutput = 4096;

inline PpmFuzzResult RunPpmFuzzInput(const uint8_t* data, size_t size) {
  PpmFuzzResult result;
  if (size < 7) return result;
  const bool set_escape = data[0] & 0x20;
  const bool two_entries = data[0] & 0x40;
  const bool solid = data[0] & 0x80;
  result.expected_size = static_cast<int64_t>(data[2] | data[3] << 8) * 16;
  size_t split = static_cast<size_t>(data[4] | data[5] << 8);
  int k = data[6] & 7;
  int chunk = k == 0 ? 1 << 30 : 4 << k;
  const uint8_t* packed = data + 7;
  size_t packed_size = size - 7;
  if (!two_entries || split > packed_size) split = packed_size;

  std::vector<uint8_t> first = {static_cast<uint8_t>(0xA0 | (data[0] & 0x1F) | (set_escape ? 0x40 : 0)), 0};
  if (set_escape) first.push_back(data[1]);
  first.insert(first.end(), packed, packed + split);

  MemoryIo io({}, chunk);
  io.keep_limit = kKeptPpmOutput;
  LzDecoder decoder(&io);
  decoder.SetupWindow();
  io.SetInput(first);
  decoder.SetExpectedSize(result.expected_size);
  decoder.Decode(29, false);
  result.written[0] = io.written;
  result.filtered[0] = static_cast<size_t>(decoder.FilteredBytes());
  result.output[0].swap(io.output);
  if (two_entries) {
    io.SetInput(std::vector<uint8_t>(packed + split, packed + packed_size));
    decoder.SetExpectedSize(result.expected_size);
    decoder.Decode(29, solid);
    result.written[1] = io.written;
    result.filtered[1] = static_cast<size_t>(decoder.FilteredBytes());
    result.output[1].swap(io.output);
  }
  return result;
}

}  // namespace vyk::test
