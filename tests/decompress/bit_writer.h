// Test-only writers of packed streams: a most-significant-bit-first bit writer, canonical
// Huffman codes from code lengths, and a builder of LZ blocks from symbols.
//
// Deliberately independent of decompress/lz_format.h and of the writer in pack/: the slot
// tables and symbol numbers are written out again here (and the distance slots computed a
// different way), so that a mistake in the shared format header cannot be agreed on by the
// decoder and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vyk::test {

class BitWriter {
 public:
  // The low n bits of value, most significant first (n <= 32).
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) PutBit((value >> i) & 1);
  }
  void PutBit(uint32_t bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
    bit_count_++;
  }
  void AlignToByte() {
    while (bit_count_ % 8 != 0) PutBit(0);
  }
  size_t bit_count() const { return bit_count_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Bytes with padding so that the decoder's last symbol is followed by data; the end of an
  // entry is always marked explicitly in these streams.
  std::vector<uint8_t> Finish(size_t padding = 4) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + padding, 0);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

// Canonical codes: ordered by length, then by symbol number; length 0 = no code.
struct Code {
  uint32_t bits = 0;
  int length = 0;
};

inline std::vector<Code> CanonicalCodes(const uint8_t* lengths, size_t n) {
  int count[16] = {};
  for (size_t i = 0; i < n; i++) count[lengths[i]]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<Code> codes(n);
  for (size_t i = 0; i < n; i++) {
    if (lengths[i] != 0) codes[i] = Code{next[lengths[i]]++, lengths[i]};
  }
  return codes;
}

// The 404 code lengths of an LZ block, split into its four alphabets.
struct LzLengths {
  std::array<uint8_t, 404> all{};
  uint8_t* main() { return all.data(); }
  uint8_t* distance() { return all.data() + 299; }
  uint8_t* low() { return all.data() + 359; }
  uint8_t* repeat() { return all.data() + 376; }

  // Complete codes of fixed length for every symbol: main 9 bits (299 <= 512), the
  // others 6 or 5 bits.
  static LzLengths Flat() {
    LzLengths l;
    for (int i = 0; i < 299; i++) l.all[i] = 9;
    for (int i = 299; i < 359; i++) l.all[i] = 6;
    for (int i = 359; i < 404; i++) l.all[i] = 5;
    return l;
  }
};

enum class Alphabet { kMain, kDistance, kLow, kRepeat };

class LzStreamBuilder {
 public:
  BitWriter bits;

  // A block header. code_length_symbols, if given, is the exact sequence written after the
  // code-length code: entries below 0x100 are code-length symbols, entries Raw(n, value)
  // are n-bit fields (the extra bits of 16-19); `lengths` must be what they decode to and
  // sets the codes used afterwards. Otherwise each length is coded as its difference (mod 16) to the
  // previous block's lengths (or to zeros when keep_previous is false).
  static uint32_t Raw(int n, uint32_t value) { return static_cast<uint32_t>(n) << 8 | value; }

  void Header(const LzLengths& lengths, bool keep_previous = false,
              const std::vector<uint32_t>* code_length_symbols = nullptr) {
    bits.AlignToByte();
    bits.Put(0, 1);  // LZ block
    bits.Put(keep_previous ? 1 : 0, 1);
    // Code-length code: all 20 symbols with 5-bit codes, so symbol c is written as c.
    for (int i = 0; i < 20; i++) bits.Put(5, 4);
    if (code_length_symbols) {
      for (uint32_t v : *code_length_symbols) {
        if (v >= 0x100) bits.Put(v & 0xFF, v >> 8);  // extra bits: (count << 8) | value
        else bits.Put(v, 5);
      }
    } else {
      for (int i = 0; i < 404; i++) {
        uint8_t base = keep_previous ? previous_[i] : 0;
        bits.Put((lengths.all[i] - base) & 15, 5);
      }
    }
    SetLengths(lengths);
  }
  // Makes later symbols use these lengths without writing a header (for streams that rely
  // on tables kept from before).
  void SetLengths(const LzLengths& lengths) {
    current_ = lengths;
    previous_ = lengths.all;
    main_ = CanonicalCodes(current_.main(), 299);
    distance_ = CanonicalCodes(current_.distance(), 60);
    low_ = CanonicalCodes(current_.low(), 17);
    repeat_ = CanonicalCodes(current_.repeat(), 28);
  }

  void Symbol(Alphabet a, uint32_t s) {
    const std::vector<Code>& codes = a == Alphabet::kMain       ? main_
                                     : a == Alphabet::kDistance ? distance_
                                     : a == Alphabet::kLow      ? low_
                                                                : repeat_;
    bits.Put(codes.at(s).bits, codes.at(s).length);
  }
  void Literal(uint8_t b) { Symbol(Alphabet::kMain, b); }
  // Main symbol 271+slot for a coded length (before any distance bonus), then the distance.
  // low: the low-distance symbol to write for long distances (-1: none, the decoder is
  // repeating previous low bits; 16: the repeat code).
  void Match(uint32_t coded_length, uint32_t distance, int low = -2) {
    uint32_t slot = LengthSlot(coded_length - 3);
    Symbol(Alphabet::kMain, 271 + slot);
    bits.Put(coded_length - 3 - kLengthBase[slot], kLengthBits[slot]);
    uint32_t d = DistanceSlot(distance - 1);
    uint32_t extra = distance - 1 - DistanceBase(d);
    Symbol(Alphabet::kDistance, d);
    int k = DistanceBits(d);
    if (d <= 9) {
      bits.Put(extra, k);
      return;
    }
    if (k > 4) bits.Put(extra >> 4, k - 4);
    if (low == -1) return;
    Symbol(Alphabet::kLow, low == -2 ? (extra & 15) : static_cast<uint32_t>(low));
  }
  void ShortMatch(uint32_t distance) {  // length 2, distance 1..256
    static constexpr uint32_t kBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static constexpr int kBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    uint32_t slot = 7;
    while (kBase[slot] > distance - 1) slot--;
    Symbol(Alphabet::kMain, 263 + slot);
    bits.Put(distance - 1 - kBase[slot], kBits[slot]);
  }
  void RepeatDistance(int n, uint32_t length) {  // symbols 259..262, length 2..257
    uint32_t slot = LengthSlot(length - 2);
    Symbol(Alphabet::kMain, 259 + n);
    Symbol(Alphabet::kRepeat, slot);
    bits.Put(length - 2 - kLengthBase[slot], kLengthBits[slot]);
  }
  void RepeatLast() { Symbol(Alphabet::kMain, 258); }
  // 256 followed by "new tables follow" (the caller writes the header next).
  void NextBlock() {
    Symbol(Alphabet::kMain, 256);
    bits.Put(1, 1);
  }
  // 256 ending the entry; new_tables_next = bit 14.
  void EndEntry(bool new_tables_next = false) {
    Symbol(Alphabet::kMain, 256);
    bits.Put(0, 1);
    bits.Put(new_tables_next ? 1 : 0, 1);
  }

  static constexpr uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                               24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static uint32_t LengthSlot(uint32_t v) {
    uint32_t slot = 27;
    while (kLengthBase[slot] > v) slot--;
    return slot;
  }
  static int DistanceBits(uint32_t d) {
    if (d < 4) return 0;
    if (d < 34) return static_cast<int>((d - 4) / 2 + 1);
    return d < 48 ? 16 : 18;
  }
  static uint32_t DistanceBase(uint32_t d) {
    uint32_t base = 0;
    for (uint32_t i = 0; i < d; i++) base += 1u << DistanceBits(i);
    return base;
  }
  static uint32_t DistanceSlot(uint32_t v) {
    uint32_t d = 59;
    while (DistanceBase(d) > v) d--;
    return d;
  }

 private:
  LzLengths current_;
  std::array<uint8_t, 404> previous_{};
  std::vector<Code> main_, distance_, low_, repeat_;
};

}  // namespace vyk::test
