#include "decompress/lz_decoder.h"

#include <cstring>

namespace vyk {

namespace {

constexpr uint32_t kWindowSize = LzDecoder::kWindowSize;
constexpr uint32_t kWindowMask = LzDecoder::kWindowMask;

// Length slots, shared by the main table's match symbols and the repeat-length table.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short matches (symbols 263-270) have length 2 and these distance slots.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 slots without extra bits, 2 for each of 1..15 extra bits, 14 with 16
// and 12 with 18; each slot's base is the running sum of the sizes of the slots before it.
struct DistanceSlots {
  uint32_t base[60];
  uint8_t bits[60];
};

constexpr DistanceSlots MakeDistanceSlots() {
  constexpr uint8_t kSlotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlots slots{};
  uint32_t sum = 0;
  int slot = 0;
  for (int k = 0; k < 19; k++) {
    for (int i = 0; i < kSlotsPerBits[k]; i++, slot++) {
      slots.base[slot] = sum;
      slots.bits[slot] = static_cast<uint8_t>(k);
      sum += 1u << k;
    }
  }
  return slots;
}

constexpr DistanceSlots kDistance = MakeDistanceSlots();
static_assert(kDistance.base[4] == 4 && kDistance.base[10] == 32 && kDistance.base[11] == 48);
static_assert(kDistance.bits[34] == 16 && kDistance.bits[47] == 16 && kDistance.bits[48] == 18);
static_assert(kDistance.base[59] + (1u << kDistance.bits[59]) == kWindowSize,
              "the distance slots cover exactly the window");

// Most input one step of the fast loop reads: a literal, then a match's main code, length
// bits, distance code, high distance bits and low-distance code (15 + 15 + 5 + 15 + 14 + 15
// bits), and the most output it makes: the literal and the longest match.
constexpr uint32_t kMaxStepBytes = 10;
static_assert(15 + 15 + 5 + 15 + 14 + 15 <= kMaxStepBytes * 8);
constexpr uint32_t kMaxStepOutput = 1 + LzDecoder::kMaxSymbolOutput;
// Below this many symbols the fast loop's set-up costs more than it saves.
constexpr uint32_t kMinFastRun = 8;

// Longest match an LZ symbol makes (see LzDecoder::kMaxSymbolOutput).
static_assert(kLengthBase[27] + 3 + 31 + 2 == LzDecoder::kMaxSymbolOutput);

// The hot loop's bit input: up to 63 bits ahead of the position in a register, topped up
// with one unaligned load. It reads at most 16 bytes past the position, which the input
// buffer's slack covers whenever the position is inside the valid data.
struct BitBuffer {
  const uint8_t* data;
  const uint8_t* next;  // first byte not yet in `bits`
  uint64_t bits;        // `avail` unread bits, left-aligned
  uint32_t avail;

  BitBuffer(const uint8_t* buffer, uint32_t bit_index)
      : data(buffer), next(buffer + (bit_index >> 3)), bits(0), avail(0) {
    Refill();
    SkipBits(static_cast<int>(bit_index & 7));
  }
  // Afterwards at least 56 bits are available. The bytes loaded past the counted ones are
  // the same bytes the next refill ORs in again, so no masking is needed.
  [[gnu::always_inline]] void Refill() {
    uint64_t word;
    std::memcpy(&word, next, 8);
    bits |= __builtin_bswap64(word) >> avail;
    next += (63 - avail) >> 3;
    avail |= 56;
  }
  [[gnu::always_inline]] uint32_t PeekBits() const { return static_cast<uint32_t>(bits >> 48); }
  [[gnu::always_inline]] void SkipBits(int n) {
    bits <<= n;
    avail -= static_cast<uint32_t>(n);
  }
  [[gnu::always_inline]] uint32_t ReadBits(int n) {
    uint32_t v = PeekBits() >> (16 - n);
    SkipBits(n);
    return v;
  }
  uint32_t BitIndex() const { return static_cast<uint32_t>(next - data) * 8 - avail; }
};

[[gnu::always_inline]] inline void Copy8(uint8_t* d, const uint8_t* s) {
  uint64_t chunk;
  std::memcpy(&chunk, s, 8);
  std::memcpy(d, &chunk, 8);
}

[[gnu::always_inline]] inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint8_t chunk[16];
  std::memcpy(chunk, s, 16);
  std::memcpy(d, chunk, 16);
}

// Copies length bytes from distance bytes back, byte by byte in forward order semantics
// (so a distance shorter than the length repeats the last distance bytes), wrapping at the
// window's end. Returns the new window position, masked. length >= 2 (LZ matches are 2 to
// 260 bytes; symbol 258 only repeats a match once there has been one).
[[gnu::always_inline]] inline uint32_t CopyMatch(uint8_t* window, uint32_t pos, uint32_t length,
                                                 uint32_t distance) {
  uint32_t src = (pos - distance) & kWindowMask;
  if (pos + length <= kWindowSize && src + length <= kWindowSize) [[likely]] {
    uint8_t* d = window + pos;
    const uint8_t* s = window + src;
    // Bytes between the source and the destination, in the direction of the copy.
    uint32_t gap = src < pos ? distance : src - pos;
    if (gap >= 8) {
      // With the source at least as many bytes behind as a piece is long, every read below
      // sees only bytes that are final; with it as far ahead, only bytes this copy has not
      // written yet. So overlapping pieces that end exactly at the last byte are exact, and
      // nothing past the match is written.
      if (length > 16) {
        uint32_t n = 0;
        if (gap >= 16) {
          do {
            Copy16(d + n, s + n);
            n += 16;
          } while (n + 16 < length);
          Copy16(d + length - 16, s + length - 16);
        } else {
          do {
            Copy8(d + n, s + n);
            n += 8;
          } while (n + 8 < length);
          Copy8(d + length - 8, s + length - 8);
        }
      } else if (length >= 8) {
        Copy8(d, s);
        Copy8(d + length - 8, s + length - 8);
      } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + length - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + length - 4, &tail, 4);
      } else {
        // 2 or 3 bytes: every caller passes a length of at least 2.
        uint16_t head, tail;
        std::memcpy(&head, s, 2);
        std::memcpy(&tail, s + length - 2, 2);
        std::memcpy(d, &head, 2);
        std::memcpy(d + length - 2, &tail, 2);
      }
    } else if (distance == 1) {
      std::memset(d, *s, length);
    } else {
      for (uint32_t n = length; n > 0; n--) *d++ = *s++;
    }
    return (pos + length) & kWindowMask;
  }
  for (uint32_t n = length; n > 0; n--) {
    window[pos] = window[src];
    pos = (pos + 1) & kWindowMask;
    src = (src + 1) & kWindowMask;
  }
  return pos;
}

}  // namespace

LzDecoder::LzDecoder(DecoderIo* io) : io_(io) { ClearTables(); }

LzDecoder::~LzDecoder() { delete[] window_; }

void LzDecoder::SetupWindow() {
  // Zeroed so that distances reaching before the first decoded byte copy zeros rather
  // than whatever the allocator left there.
  if (window_ == nullptr) window_ = new uint8_t[kWindowSize]();
  ResetDecoder(false);
}

// An entry that starts afresh has no tables until its block header brings them; all-zero
// tables, as if never built, decode every code as symbol 0.
void LzDecoder::ClearTables() {
  std::memset(&main_table_, 0, sizeof(main_table_));
  std::memset(&distance_table_, 0, sizeof(distance_table_));
  std::memset(&low_table_, 0, sizeof(low_table_));
  std::memset(&repeat_table_, 0, sizeof(repeat_table_));
  std::memset(&length_table_, 0, sizeof(length_table_));
}

void LzDecoder::ResetDecoder(bool solid) {
  if (!solid) {
    tables_read_ = false;
    std::memset(recent_, 0, sizeof(recent_));
    last_distance_ = 0;
    last_length_ = 0;
    std::memset(previous_lengths_, 0, sizeof(previous_lengths_));
    ClearTables();
    window_pos_ = 0;
    flush_pos_ = 0;
    ppm_escape_ = 2;
    block_kind_ = kLzBlock;
  }
  input_.byte_pos = 0;
  input_.bit_pos = 0;
  written_ = 0;
  read_top_ = 0;
  read_border_ = 0;
}

bool LzDecoder::RefillInput() {
  int32_t remaining = read_top_ - input_.byte_pos;
  if (remaining < 0) return false;
  if (input_.byte_pos > BitReader::kBufferSize / 2) {
    if (remaining > 0) std::memmove(input_.buffer, input_.buffer + input_.byte_pos, remaining);
    input_.byte_pos = 0;
    read_top_ = remaining;
  }
  // Multiples of 16 because decrypted input arrives in whole 16-byte blocks.
  int request = (BitReader::kBufferSize - read_top_) & ~15;
  int result = request > 0 ? io_->ReadPacked(input_.buffer + read_top_, request) : 0;
  if (result > 0) read_top_ += result < request ? result : request;
  // Peeks past the valid data read zeros, never stale bytes of an earlier fill.
  std::memset(input_.buffer + read_top_, 0, BitReader::kSlack);
  read_border_ = read_top_ - 30;
  return result >= 0;
}

void LzDecoder::Decode(int method, bool solid) {
  if (method != 29 && method != 36) return;
  if (window_ == nullptr) SetupWindow();
  ResetDecoder(solid);
  if (!RefillInput()) return;
  if ((!solid || !tables_read_) && !ReadCodeTables()) return;
  DecodeBlocks();
}

bool LzDecoder::ReadCodeTables() {
  if (input_.byte_pos > read_top_ - 25 && !RefillInput()) return false;
  input_.AlignToByte();
  uint32_t header = input_.PeekBits();
  if (header & 0x8000) {
    // A PPM block. This decoder has no PPM model, so the entry's data ends here and the
    // entry fails its check; the block kind is kept for a following solid entry.
    block_kind_ = kPpmBlock;
    return false;
  }
  block_kind_ = kLzBlock;
  previous_low_ = 0;
  low_repeat_ = 0;
  // Bit 14 set: the new lengths are coded as differences to those of the last LZ block.
  if (!(header & 0x4000)) std::memset(previous_lengths_, 0, sizeof(previous_lengths_));
  input_.SkipBits(2);

  // The 20 lengths of the code-length code: 15 introduces either a real 15 (next nibble 0)
  // or a run of 2 + nibble zeros. The refill above leaves room for all of them.
  uint8_t code_lengths[20];
  for (int i = 0; i < 20;) {
    uint32_t n = input_.ReadBits(4);
    if (n != 15) {
      code_lengths[i++] = static_cast<uint8_t>(n);
      continue;
    }
    uint32_t zeros = input_.ReadBits(4);
    if (zeros == 0) {
      code_lengths[i++] = 15;
    } else {
      for (uint32_t k = 0; k < zeros + 2 && i < 20; k++) code_lengths[i++] = 0;
    }
  }
  BuildHuffTable(code_lengths, 20, &length_table_);

  uint8_t lengths[kTableLengths];
  for (int i = 0; i < kTableLengths;) {
    if (input_.byte_pos > read_top_ - 5 && !RefillInput()) return false;
    uint32_t c = DecodeHuffSymbol(&input_, length_table_);
    if (c < 16) {
      lengths[i] = static_cast<uint8_t>((c + previous_lengths_[i]) & 15);
      i++;
      continue;
    }
    uint32_t n = (c & 1) == 0 ? 3 + input_.ReadBits(3) : 11 + input_.ReadBits(7);
    // 16/17 repeat the preceding new length, 18/19 write zeros. A repeat at the very first
    // length has nothing to repeat and repeats a zero length, as if a zero preceded it.
    uint8_t value = (c < 18 && i > 0) ? lengths[i - 1] : 0;
    uint32_t run = n < static_cast<uint32_t>(kTableLengths - i) ? n : kTableLengths - i;
    std::memset(lengths + i, value, run);
    i += static_cast<int>(run);
  }
  tables_read_ = true;
  if (input_.byte_pos > read_top_) return false;
  BuildHuffTable(lengths, 299, &main_table_);
  BuildHuffTable(lengths + 299, 60, &distance_table_);
  BuildHuffTable(lengths + 359, 17, &low_table_);
  BuildHuffTable(lengths + 376, 28, &repeat_table_);
  std::memcpy(previous_lengths_, lengths, sizeof(previous_lengths_));
  return true;
}

void LzDecoder::DecodeBlocks() {
  for (;;) {
    window_pos_ &= kWindowMask;
    if (input_.byte_pos > read_border_ && !RefillInput()) break;
    if (FlushDue(flush_pos_, window_pos_)) {
      FlushWindow();
      // Everything the entry should hold is out: no final flush.
      if (written_ > expected_size_) return;
    }
    // A PPM block left over from an earlier solid entry: without a PPM model the entry
    // ends here.
    if (block_kind_ == kPpmBlock) break;
    if (!DecodeLzRun()) break;
  }
  FlushWindow();
}

bool LzDecoder::DecodeLzRun() {
  // The state of the hot loop lives in locals: window stores through a byte pointer could
  // alias every member and would force reloads after each byte otherwise.
  BitBuffer in(input_.buffer, input_.BitIndex());
  uint8_t* const window = window_;
  uint32_t pos = window_pos_;
  const uint32_t flush_pos = flush_pos_;
  const int32_t border = read_border_;
  uint32_t recent0 = recent_[0], recent1 = recent_[1], recent2 = recent_[2], recent3 = recent_[3];
  uint32_t last_distance = last_distance_, last_length = last_length_;
  uint32_t previous_low = previous_low_;
  int32_t low_repeat = low_repeat_;
  uint32_t symbol;

  // A new distance goes in front of the recent ones; the oldest drops out.
  auto push_recent = [&](uint32_t distance) __attribute__((always_inline)) {
    recent3 = recent2;
    recent2 = recent1;
    recent1 = recent0;
    recent0 = distance;
  };
  // Every match except symbol 258's becomes the one that symbol 258 repeats.
  auto match = [&](uint32_t distance, uint32_t length) __attribute__((always_inline)) {
    last_distance = distance;
    last_length = length;
    pos = CopyMatch(window, pos, length, distance);
  };

  // One symbol, or with `pair` a literal and the symbol after it. Returns false for 256 and
  // 257, which leave the hot loop.
  auto step = [&](bool pair) __attribute__((always_inline)) -> bool {
    // Refills keep the bits of one step at hand: a literal (15) and the main symbol and
    // length bits after it (20), or the bits of a repeat (35); then distance symbol, extra
    // and low bits (44).
    in.Refill();
    symbol = DecodeHuffSymbolFrom(in, main_table_);
    if (symbol < 256) {
      window[pos] = static_cast<uint8_t>(symbol);
      pos = (pos + 1) & kWindowMask;
      if (!pair) return true;
      symbol = DecodeHuffSymbolFrom(in, main_table_);
      if (symbol < 256) {
        window[pos] = static_cast<uint8_t>(symbol);
        pos = (pos + 1) & kWindowMask;
        return true;
      }
    }
    if (symbol >= 271) {
      uint32_t slot = symbol - 271;
      uint32_t length = kLengthBase[slot] + 3 + in.ReadBits(kLengthBits[slot]);
      in.Refill();
      uint32_t d = DecodeHuffSymbolFrom(in, distance_table_);
      uint32_t distance = kDistance.base[d] + 1;
      int bits = kDistance.bits[d];
      if (d <= 9) {
        distance += in.ReadBits(bits);
      } else {
        // Long distances: the high extra bits directly, the low 4 through their own table.
        if (bits > 4) distance += in.ReadBits(bits - 4) << 4;
        if (low_repeat > 0) {
          low_repeat--;
          distance += previous_low;
        } else {
          uint32_t low = DecodeHuffSymbolFrom(in, low_table_);
          if (low == 16) {
            low_repeat = 15;
            distance += previous_low;
          } else {
            distance += low;
            previous_low = low;
          }
        }
      }
      // Without branches: whether a distance is long is hard to predict.
      length += static_cast<uint32_t>(distance > 0x1FFF) + static_cast<uint32_t>(distance > 0x3FFFF);
      push_recent(distance);
      match(distance, length);
      return true;
    }
    if (symbol >= 263) {
      uint32_t slot = symbol - 263;
      uint32_t distance = kShortBase[slot] + 1 + in.ReadBits(kShortBits[slot]);
      push_recent(distance);
      match(distance, 2);
      return true;
    }
    if (symbol >= 259) {
      // The chosen recent distance moves to the front.
      uint32_t distance;
      switch (symbol - 259) {
        case 0: distance = recent0; break;
        case 1: distance = recent1; recent1 = recent0; break;
        case 2: distance = recent2; recent2 = recent1; recent1 = recent0; break;
        default: distance = recent3; recent3 = recent2; recent2 = recent1; recent1 = recent0; break;
      }
      recent0 = distance;
      uint32_t slot = DecodeHuffSymbolFrom(in, repeat_table_);
      uint32_t length = kLengthBase[slot] + 2 + in.ReadBits(kLengthBits[slot]);
      match(distance, length);
      return true;
    }
    if (symbol == 258) {
      if (last_length != 0) pos = CopyMatch(window, pos, last_length, last_distance);
      return true;
    }
    return false;
  };

  // Fast loop: a count of steps that can neither pass the read border nor make a flush
  // due, from the bounds of one step (at most kMaxStepBytes of input, kMaxStepOutput bytes
  // of output), runs without the per-symbol checks. The count is worked out again
  // until it gets small; the careful loop below then checks before every symbol, exactly
  // as the main loop's rule says.
  auto may_go_on = [&]() __attribute__((always_inline)) {
    return static_cast<int32_t>(in.BitIndex() >> 3) <= border && !FlushDue(flush_pos, pos);
  };
  bool stopped = false;   // a symbol left the hot loop
  bool decoded = false;   // at least one symbol of this run is done
  for (;;) {
    int32_t byte_pos = static_cast<int32_t>(in.BitIndex() >> 3);
    uint32_t free_ahead = (flush_pos - pos) & kWindowMask;
    if (free_ahead == 0) free_ahead = kWindowSize;  // nothing unwritten: the whole window
    // Step k (from 0) starts at most k * kMaxStepBytes bytes and k * kMaxStepOutput bytes
    // of output after here, and the second symbol of a pair 2 bytes and 1 output byte after
    // its step's start. Every symbol must start at or before the border and with more than
    // kMaxSymbolOutput bytes of free window ahead.
    if (byte_pos + 2 > border || free_ahead <= kMaxStepOutput) break;
    uint32_t by_input = static_cast<uint32_t>(border - byte_pos - 2) / kMaxStepBytes + 1;
    uint32_t by_output = (free_ahead - kMaxStepOutput - 1) / kMaxStepOutput + 1;
    uint32_t n = by_input < by_output ? by_input : by_output;
    if (n < kMinFastRun) break;
    decoded = true;
    do {
      if (!step(true)) {
        stopped = true;
        break;
      }
    } while (--n != 0);
    if (stopped) break;
  }
  // Careful loop: every symbol consumes at least one bit, so it ends at the read border at
  // the latest; a symbol adds at most kMaxSymbolOutput bytes, so it never overruns the flush
  // position. The run's first symbol is decoded without checks (the caller has refilled and
  // flushed as needed).
  if (!stopped && (!decoded || may_go_on())) {
    while (step(false) && may_go_on()) {
    }
  }

  input_.SetBitIndex(in.BitIndex());
  window_pos_ = pos;
  recent_[0] = recent0;
  recent_[1] = recent1;
  recent_[2] = recent2;
  recent_[3] = recent3;
  last_distance_ = last_distance;
  last_length_ = last_length;
  previous_low_ = previous_low;
  low_repeat_ = low_repeat;

  if (symbol == 256) {
    uint32_t v = input_.PeekBits();
    if (v & 0x8000) {
      // Another block of the same entry follows.
      input_.SkipBits(1);
      tables_read_ = false;
      return ReadCodeTables();
    }
    // The entry's data ends here; bit 14 tells whether the next solid entry brings new
    // tables.
    input_.SkipBits(2);
    tables_read_ = !(v & 0x4000);
    return false;
  }
  // Symbol 257 starts a filter record. Filters are not run by this decoder, so the entry's
  // decoding stops here and the entry fails its check.
  return symbol != 257;
}

void LzDecoder::FlushWindow() {
  window_pos_ &= kWindowMask;
  // Filtered blocks would be written between plain pieces here; without pending filters
  // the whole unwritten range is plain window data.
  WritePlain(flush_pos_, window_pos_);
  flush_pos_ = window_pos_;
}

void LzDecoder::WritePlain(uint32_t from, uint32_t to) {
  if (to >= from) {
    WritePiece(from, to - from);
  } else {
    WritePiece(from, kWindowSize - from);
    WritePiece(0, to);
  }
}

void LzDecoder::WritePiece(uint32_t start, uint32_t size) {
  // Plain data is clipped at the expected size; once that is reached nothing more is
  // written or counted.
  if (written_ >= expected_size_) return;
  int64_t left = expected_size_ - written_;
  size_t count = size < left ? size : static_cast<size_t>(left);
  if (count > 0) io_->WriteUnpacked(window_ + start, count);
  written_ += size;
}

}  // namespace vyk
