// What a decoder needs from the data pipe: a source of packed bytes and a sink for
// decoded bytes. The extraction pipe implements it; tests and fuzzers implement it over
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

class DecoderIo {
 public:
  // Up to `count` packed bytes into buf; 0 at the end of the entry's packed data, -1 on
  // failure. Never more than `count`.
  virtual int ReadPacked(uint8_t* buf, int count) = 0;
  virtual void WriteUnpacked(const uint8_t* buf, size_t count) = 0;

 protected:
  ~DecoderIo() = default;
};

}  // namespace vyk
