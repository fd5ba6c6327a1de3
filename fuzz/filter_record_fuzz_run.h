// One run of the filter-record fuzz target, shared with the corpus replay in the tests.
//
// The input is a program for a stream builder: an LZ block with fixed codes whose symbols
// come from the input, among them filter records, either raw bytes chosen by the input or
// well-formed records naming the standard programs or programs in machine instructions. The
// stream is decoded as two entries (the second solid). Plain output must stay within the
// expected size; the sanitizers watch the rest.
//
//   bytes 0-1   expected size of each entry, little-endian
//   then ops    op byte % 8: 0-3 literals (count, bytes), 4 match (length, 2-byte distance),
//               5 raw record (count, bytes after symbol 257), 6 structured record
//               (program, start, 2-byte length, flags), 7 end of the first entry
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decompress/lz_decoder.h"
#include "pack/filter_programs.h"
#include "tests/decompress/bit_writer.h"
#include "tests/decompress/filter_record_writer.h"
#include "tests/decompress/memory_io.h"
#include "tests/decompress/vm_filter_programs.h"

namespace vyk::test {

inline std::vector<uint8_t> FilterProgramChoice(uint32_t n) {
  switch (n % 12) {
    case 8: return X86Program(true);
    case 9: return ImageProgram();
    case 10: return CaseEscapeProgram();
    case 11: return ByteDeltaProgram();
    default: return StandardProgramCode(1 + n % 7);
  }
}

inline void RunFilterRecordFuzzInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int64_t expected = data[0] | data[1] << 8;
  size_t at = 2;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };

  std::vector<std::vector<uint8_t>> streams(1);
  LzStreamBuilder b;
  b.Header(LzLengths::Flat());
  while (at < size) {
    const uint32_t op = next() % 8;
    if (op < 4) {
      for (uint32_t n = next() % 32; n > 0; n--) b.Literal(static_cast<uint8_t>(next()));
    } else if (op == 4) {
      const uint32_t length = 3 + next() % 200;
      const uint32_t distance = 1 + (next() | next() << 8);
      b.Match(length, distance);
    } else if (op == 5) {
      b.Symbol(Alphabet::kMain, 257);
      for (uint32_t n = next() % 48; n > 0; n--) b.bits.Put(next(), 8);
    } else if (op == 6) {
      const uint32_t program = next(), start = next(), length = next() | next() << 8, flags = next();
      FilterRecordFields fields;
      if (flags & 1) fields.filter_number = flags >> 5;
      fields.start = start;
      fields.start_bonus = flags & 2;
      if (flags & 4) fields.length = length;
      if (flags & 8) fields.registers = std::vector<std::pair<int, uint32_t>>{{0, length % 7 + 1}, {1, flags % 3}};
      if (flags & 16) fields.code = FilterProgramChoice(program);
      const FilterRecord r = MakeFilterRecord(fields);
      b.Symbol(Alphabet::kMain, 257);
      for (uint8_t x : r.Bytes()) b.bits.Put(x, 8);
    } else if (streams.size() == 1) {
      b.EndEntry();
      streams[0] = b.bits.Finish();
      streams.emplace_back();
      b = LzStreamBuilder();
      b.SetLengths(LzLengths::Flat());
    }
  }
  b.EndEntry();
  streams.back() = b.bits.Finish();

  MemoryIo io({}, 1 << 30);
  io.keep_limit = 0;
  LzDecoder decoder(&io);
  decoder.SetupWindow();
  for (size_t i = 0; i < streams.size(); i++) {
    io.SetInput(streams[i]);
    decoder.SetExpectedSize(expected);
    decoder.Decode(29, i > 0);
    if (static_cast<int64_t>(io.written) - decoder.FilteredBytes() > expected) std::abort();
  }
}

}  // namespace vyk::test
