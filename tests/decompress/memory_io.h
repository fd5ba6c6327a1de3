// A DecoderIo over memory for tests and the fuzzer: packed input from a byte vector,
// delivered in chunks of at most `chunk` bytes, decoded output appended to a vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "decompress/decoder_io.h"

namespace vyk::test {

class MemoryIo final : public DecoderIo {
 public:
  explicit MemoryIo(std::vector<uint8_t> input = {}, int chunk = 1 << 30)
      : input_(std::move(input)), chunk_(chunk) {}

  void SetInput(std::vector<uint8_t> input) {
    input_ = std::move(input);
    pos_ = 0;
    output.clear();
    written = 0;
  }
  void set_fail_after(int calls) { fail_after_ = calls; }

  int ReadPacked(uint8_t* buf, int count) override {
    read_calls++;
    if (fail_after_ >= 0 && read_calls > fail_after_) return -1;
    size_t n = input_.size() - pos_;
    if (n > static_cast<size_t>(count)) n = count;
    if (n > static_cast<size_t>(chunk_)) n = chunk_;
    if (n) std::memcpy(buf, input_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  void WriteUnpacked(const uint8_t* buf, size_t count) override {
    size_t keep = output.size() < keep_limit ? keep_limit - output.size() : 0;
    output.insert(output.end(), buf, buf + (count < keep ? count : keep));
    written += count;
    write_calls++;
  }

  std::vector<uint8_t> output;  // the first keep_limit bytes written
  size_t keep_limit = ~size_t{0};
  size_t written = 0;
  int read_calls = 0;
  int write_calls = 0;

 private:
  std::vector<uint8_t> input_;
  size_t pos_ = 0;
  int chunk_;
  int fail_after_ = -1;
};

}  // namespace vyk::test
