// The PPM side of the LZ decoder: PPM block headers and PPM symbols with their control
// codes, written into the same window as LZ symbols.
#include "decompress/lz_decoder.h"

namespace vyk {

// Decodes PPM-coded data into the circular window. StartPpmBlock hands the model the decoder's own
// input, with a callback that casts the opaque pointer back to refill it. DecodePpmRun then takes
// one value at a time: plain values become literals, and the escape character leads to a copy, a
// filter record, a new block header or the end. Copies and literals advance the same window
// position, which must not run into the bytes still waiting to be flushed.
bool LzDecoder::RefillForRangeDecoder(void* decoder) { return static_cast<LzDecoder*>(decoder)->RefillInput(); }

bool LzDecoder::StartPpmBlock() {
  RangeInput in{&input_, this, &LzDecoder::RefillForRangeDecoder};
  return ppm_.StartPpmBlock(in, ppm_escape_) == PpmModel::BlockStart::kReady;
}

bool LzDecoder::CopyPpmMatch(uint32_t length, uint32_t distance) {
  // Zero means nothing is waiting to be flushed, so the whole window is free.
  uint32_t free_ahead = (flush_pos_ - window_pos_) & kWindowMask;
  // Equality flushes too: with 10 bytes free, a 10-byte copy would land on flush_pos_ and look
  // like an empty window.
  if (free_ahead != 0 && free_ahead <= length) {
    FlushWindow();
    if (written_ > expected_size_) return false;
  }
  uint32_t pos = window_pos_;
  // May wrap below zero; the mask repairs it: position 1 and distance 3 read from 0x3FFFFE.
  uint32_t src = pos - distance;
  // Going byte by byte lets a copy longer than its distance repeat bytes it has just written.
  for (uint32_t n = length; n > 0; n--) {
    window_[pos] = window_[src & kWindowMask];
    pos = (pos + 1) & kWindowMask;
    src++;
  }
  window_pos_ = pos;
  return true;
}

bool LzDecoder::ReadPpmFilterRecord() {
  // The same record as after LZ symbol 257, each byte a decoded PPM value; a 16-bit length
  // comes high byte first.
  const int flags = ppm_.DecodePpmSymbol();
  if (flags < 0) return false;
  // Low bits 0 to 5 give lengths 1 to 6 directly; 6 adds a byte to 7, so a byte of 10 means 17; 7
  // takes two bytes.
  uint32_t length = (static_cast<uint32_t>(flags) & 7) + 1;
  if (length == 7) {
    const int b = ppm_.DecodePpmSymbol();
    if (b < 0) return false;
    length = static_cast<uint32_t>(b) + 7;
  } else if (length == 8) {
    const int high = ppm_.DecodePpmSymbol();
    if (high < 0) return false;
    const int low = ppm_.DecodePpmSymbol();
    if (low < 0) return false;
    length = static_cast<uint32_t>(high) << 8 | static_cast<uint32_t>(low);
  }
  record_body_.Alloc(length);
  for (uint32_t i = 0; i < length; i++) {
    const int b = ppm_.DecodePpmSymbol();
    if (b < 0) return false;
    record_body_[i] = static_cast<uint8_t>(b);
  }
  return filters_.DefineFilter(static_cast<uint8_t>(flags), record_body_.data(), length, window_pos_ & kWindowMask,
                               flush_pos_);
}

// Returns kReturn only when a flush has pushed the output past the expected size; failed input, a
// decoding error and the end of the entry all give kStop.
LzDecoder::PpmRunEnd LzDecoder::DecodePpmRun() {
  for (bool first = true;; first = false) {
    // The first symbol skips the refill and flush checks, so the caller must have made them.
    if (!first) {
      window_pos_ &= kWindowMask;
      if (input_.byte_pos > read_border_ && !RefillInput()) return PpmRunEnd::kStop;
      if (FlushDue(flush_pos_, window_pos_)) {
        FlushWindow();
        if (written_ > expected_size_) return PpmRunEnd::kReturn;
      }
    }
    int ch = ppm_.DecodePpmSymbol();
    if (ch < 0) {
      // The data does not fit the model: a small fresh model, and LZ from here on.
      ppm_.ResetPpmFallback();
      block_kind_ = kLzBlock;
      return PpmRunEnd::kStop;
    }
    if (ch != ppm_escape_) {
      window_[window_pos_] = static_cast<uint8_t>(ch);
      window_pos_ = (window_pos_ + 1) & kWindowMask;
      continue;
    }
    int code = ppm_.DecodePpmSymbol();
    switch (code) {
      case kPpmCodeNewBlock:
        if (!ReadCodeTables()) return PpmRunEnd::kStop;
        // Another PPM block stays in this loop.
        if (block_kind_ == kLzBlock) return PpmRunEnd::kLzBlock;
        continue;
      case kPpmCodeEndOfEntry:
      case -1:
        return PpmRunEnd::kStop;
      case kPpmCodeFilter:
        if (!ReadPpmFilterRecord()) return PpmRunEnd::kStop;
        continue;
      case kPpmCodeMatch: {
        uint32_t distance = 0;
        for (int i = 0; i < 3; i++) {
          int b = ppm_.DecodePpmSymbol();
          if (b < 0) return PpmRunEnd::kStop;
          // High byte first: bytes 0, 1, 0 give 256, and the copy distance is 258.
          distance = (distance << 8) | static_cast<uint32_t>(b);
        }
        int b = ppm_.DecodePpmSymbol();
        if (b < 0) return PpmRunEnd::kStop;
        if (!CopyPpmMatch(static_cast<uint32_t>(b) + kPpmMinMatch, distance + kPpmMinMatchDistance)) {
          return PpmRunEnd::kReturn;
        }
        continue;
      }
      case kPpmCodeRun: {
        int b = ppm_.DecodePpmSymbol();
        if (b < 0) return PpmRunEnd::kStop;
        // A length byte of 0 repeats the previous output byte 4 times.
        if (!CopyPpmMatch(static_cast<uint32_t>(b) + kPpmMinRun, 1)) return PpmRunEnd::kReturn;
        continue;
      }
      // With escape character 2, the values 2 then 7 write a single 2.
      default:
        // Any other code: the escape character stands for itself.
        window_[window_pos_] = static_cast<uint8_t>(ch);
        window_pos_ = (window_pos_ + 1) & kWindowMask;
        continue;
    }
  }
}

}  // namespace vyk
