// Test-side writer of filter records: the flags byte, the length prefix and the body, kept
// independent of the writer's own so that the two cannot share a misreading.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/decompress/bit_writer.h"
#include "tests/decompress/vm_assembler.h"

namespace vyk::test {

struct FilterRecordFields {
  std::optional<uint32_t> filter_number;  // as coded: 0 resets, n > 0 names code n - 1
  uint32_t start = 0;
  bool start_bonus = false;  // flags bit 6: 258 further on
  std::optional<uint32_t> length;
  std::optional<std::vector<std::pair<int, uint32_t>>> registers;  // (register, value)
  std::optional<std::vector<uint8_t>> code;                        // for a record defining new code
  std::optional<std::vector<uint8_t>> user_data;
};

struct FilterRecord {
  uint8_t flags = 0;
  std::vector<uint8_t> body;

  // The record as it stands in the stream: flags, length prefix, body.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    const size_t n = body.size();
    if (n <= 6) {
      out.push_back(static_cast<uint8_t>(flags | (n - 1)));
    } else if (n <= 262) {
      out.push_back(static_cast<uint8_t>(flags | 6));
      out.push_back(static_cast<uint8_t>(n - 7));
    } else {
      out.push_back(static_cast<uint8_t>(flags | 7));
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.push_back(static_cast<uint8_t>(n));
    }
    for (uint8_t b : body) out.push_back(b);  // (insert trips a false g++ 12 overflow warning)
    return out;
  }
};

inline FilterRecord MakeFilterRecord(const FilterRecordFields& s) {
  FilterRecord r;
  BitWriter w;
  if (s.filter_number) {
    r.flags |= 0x80;
    VmAssembler::PutNumber(w, *s.filter_number);
  }
  VmAssembler::PutNumber(w, s.start);
  if (s.start_bonus) r.flags |= 0x40;
  if (s.length) {
    r.flags |= 0x20;
    VmAssembler::PutNumber(w, *s.length);
  }
  if (s.registers) {
    r.flags |= 0x10;
    uint32_t mask = 0;
    for (auto [reg, value] : *s.registers) mask |= 1u << reg;
    w.Put(mask, 7);
    for (int reg = 0; reg < 7; reg++) {
      for (auto [r_, value] : *s.registers) {
        if (r_ == reg) VmAssembler::PutNumber(w, value);
      }
    }
  }
  if (s.code) {
    VmAssembler::PutNumber(w, static_cast<uint32_t>(s.code->size()));
    for (uint8_t b : *s.code) w.Put(b, 8);
  }
  if (s.user_data) {
    r.flags |= 0x08;
    VmAssembler::PutNumber(w, static_cast<uint32_t>(s.user_data->size()));
    for (uint8_t b : *s.user_data) w.Put(b, 8);
  }
  r.body = w.bytes();
  if (r.body.empty()) r.body.push_back(0);
  return r;
}

}  // namespace vyk::test
