#include "decompress/huff_table.h"
#include "decompress/lz_code_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace vyk {
namespace {

// The comparison search written out step by step, without any lookup table.
struct ReferenceTable {
  uint32_t limit[16] = {}, first[16] = {};
  std::vector<uint32_t> symbols;
  uint32_t n = 0;

  explicit ReferenceTable(const std::vector<uint8_t>& lengths) : symbols(lengths.size(), 0) {
    n = static_cast<uint32_t>(lengths.size());
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) count[l & 15]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int len = 1; len < 16; len++) {
      code = (code + count[len]) * 2;
      limit[len] = code << (15 - len);
      if (limit[len] > 0xFFFF) limit[len] = 0xFFFF;
      first[len] = first[len - 1] + count[len - 1];
      next[len] = first[len];
    }
    for (uint32_t i = 0; i < n; i++)
      if (lengths[i] & 15) symbols[next[lengths[i] & 15]++] = i;
  }
  uint32_t Decode(uint32_t peek, int* consumed) const {
    uint32_t v = peek & 0xFFFE;
    int len = 15;
    for (int l = 1; l <= 14; l++) {
      if (v < limit[l]) {
        len = l;
        break;
      }
    }
    *consumed = len;
    uint32_t index = first[len] + ((v - limit[len - 1]) >> (16 - len));
    if (index >= n) index = 0;
    return n == 0 ? 0 : symbols[index];
  }
};

// Decodes from a reader positioned at `bit_offset` bits into bytes carrying `peek`.
template <int QuickBits>
uint32_t DecodeAt(const HuffTableOf<QuickBits>& table, uint32_t peek, int bit_offset, int* consumed) {
  static BitReader reader;
  reader.byte_pos = 0;
  uint32_t word = peek << (16 - bit_offset);  // 32-bit window with peek at bit_offset
  reader.buffer[0] = static_cast<uint8_t>(word >> 24);
  reader.buffer[1] = static_cast<uint8_t>(word >> 16);
  reader.buffer[2] = static_cast<uint8_t>(word >> 8);
  reader.buffer[3] = static_cast<uint8_t>(word);
  reader.bit_pos = bit_offset;
  uint32_t symbol = DecodeHuffSymbol(&reader, table);
  *consumed = reader.byte_pos * 8 + reader.bit_pos - bit_offset;
  return symbol;
}

// Checks a table of the given quick width against the reference for every 16-bit value.
template <int QuickBits>
void ExpectWidthSameAsSearch(const std::vector<uint8_t>& lengths, const ReferenceTable& ref, const char* what) {
  HuffTableOf<QuickBits> table;
  std::memset(&table, 0xA5, sizeof(table));  // the builder must set every field it uses
  BuildHuffTable(lengths.data(), static_cast<uint32_t>(lengths.size()), &table);
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    int want_len, got_len;
    uint32_t want = ref.Decode(peek, &want_len);
    uint32_t got = DecodeAt(table, peek, static_cast<int>(peek % 8), &got_len);
    if (want != got || want_len != got_len) {
      FAIL() << what << ", " << QuickBits << "-bit quick table: peek " << std::hex << peek << std::dec
             << " gave symbol " << got << "/" << got_len << " bits, search gives " << want << "/" << want_len;
    }
  }
}

// Every quick width the decoder uses (7, 8, 10, 11) and the general one (12).
void ExpectSameAsSearch(const std::vector<uint8_t>& lengths, const char* what) {
  ReferenceTable ref(lengths);
  ExpectWidthSameAsSearch<7>(lengths, ref, what);
  ExpectWidthSameAsSearch<8>(lengths, ref, what);
  ExpectWidthSameAsSearch<10>(lengths, ref, what);
  ExpectWidthSameAsSearch<11>(lengths, ref, what);
  ExpectWidthSameAsSearch<12>(lengths, ref, what);
}

// Lengths of a complete code: split random leaves until there are n of them.
std::vector<uint8_t> CompleteCode(std::mt19937& rng, size_t n, int max_len) {
  std::vector<uint8_t> depth = {0};
  while (depth.size() < n) {
    size_t i = rng() % depth.size();
    if (depth[i] >= max_len) continue;
    depth[i]++;
    depth.push_back(depth[i]);
  }
  std::shuffle(depth.begin(), depth.end(), rng);
  return depth;
}

TEST(HuffTable, QuickTableDecodesExactlyAsTheSearch) {
  std::mt19937 rng(12345);
  // The alphabets in use, and small sizes that do not divide into four equal parts.
  const size_t kSizes[] = {299, 60, 17, 28, 20, 1, 2, 3, 5, 6, 7};
  for (size_t n : kSizes) {
    ExpectSameAsSearch(std::vector<uint8_t>(n, 0), "all zero");
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      std::vector<uint8_t> single(n, 0);
      single[at] = 1;
      ExpectSameAsSearch(single, "single length-1 code");
    }
    for (int round = 0; round < 6; round++) {
      ExpectSameAsSearch(CompleteCode(rng, n, 15), "complete code");
      ExpectSameAsSearch(CompleteCode(rng, n, 9), "complete short code");
      std::vector<uint8_t> any(n);
      for (auto& l : any) l = static_cast<uint8_t>(rng());  // high nibble must be ignored
      ExpectSameAsSearch(any, "random lengths (over-full)");
      std::vector<uint8_t> sparse(n, 0);
      for (int k = 0; k < 3; k++) sparse[rng() % n] = static_cast<uint8_t>(1 + rng() % 15);
      ExpectSameAsSearch(sparse, "sparse (incomplete)");
      std::vector<uint8_t> long_codes(n);
      for (auto& l : long_codes) l = static_cast<uint8_t>(11 + rng() % 5);
      ExpectSameAsSearch(long_codes, "only codes longer than the quick table");
    }
  }
}

TEST(HuffTable, DegenerateTables) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
    uint32_t peek;
    uint32_t symbol;
    int consumed;
  };
  std::vector<uint8_t> single(20, 0);
  single[7] = 1;
  const Case kCases[] = {
      {"all zero, any bits", std::vector<uint8_t>(299, 0), 0x1234, 0, 15},
      {"all zero, ones", std::vector<uint8_t>(299, 0), 0xFFFF, 0, 15},
      {"single code, leading 0", single, 0x7FFF, 7, 1},
      {"single code, leading 1", single, 0x8000, 0, 15},
      // Three codes of length 1: the limits cap at 0xFFFF, so every value has length 1
      // and the third code is never reached.
      {"over-full", {1, 1, 1}, 0xC000, 1, 1},
      // Two codes of length 2 leave half the code space unused: index clamped to 0.
      {"incomplete", {0, 2, 2}, 0x8000, 0, 15},
      {"incomplete, used code", {0, 2, 2}, 0x4000, 2, 2},
  };
  for (const Case& c : kCases) {
    HuffTable table;
    BuildHuffTable(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()), &table);
    int consumed;
    EXPECT_EQ(DecodeAt(table, c.peek, 3, &consumed), c.symbol) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
  }
  // Never built: all fields zero, as after the decoder's reset.
  HuffTable zero;
  std::memset(&zero, 0, sizeof(zero));
  for (uint32_t peek : {0u, 0x8001u, 0xFFFFu}) {
    int consumed;
    EXPECT_EQ(DecodeAt(zero, peek, 0, &consumed), 0u);
    EXPECT_EQ(consumed, 15);
  }
}

// The main table's entries: for every 11-bit index, what the search gives for the code there,
// with its kind, value and extra bits, or 0 ("search") for a longer code.
void ExpectMainEntriesAsSearch(const std::vector<uint8_t>& lengths, const char* what) {
  using namespace lz_entry;
  ASSERT_EQ(lengths.size(), static_cast<size_t>(kMainSymbols));
  ReferenceTable ref(lengths);
  LzMainTable table;
  std::memset(&table, 0xA5, sizeof(table));
  BuildLzMainTable(lengths.data(), &table);
  constexpr int kBits = LzMainTable::kQuickBits;
  for (uint32_t q = 0; q < (1u << kBits); q++) {
    SCOPED_TRACE(testing::Message() << what << ", index " << q);
    const uint32_t e = table.quick[q];
    int len;
    const uint32_t symbol = ref.Decode(q << (16 - kBits), &len);
    if (len > kBits) {
      ASSERT_EQ(e, 0u) << "a code longer than the table must go to the search";
      continue;
    }
    const uint32_t extra = (e >> kExtraShift) & kExtraMask;
    ASSERT_EQ((e & kConsumedMask) - extra, static_cast<uint32_t>(len));
    if (symbol < 256) {
      ASSERT_EQ(e & ~kConsumedMask, kLiteral | symbol << kValueShift);
    } else if (symbol >= kSymbolLong) {
      const uint32_t slot = symbol - kSymbolLong;
      ASSERT_EQ(e >> kValueShift, kLengthBase[slot] + uint32_t{kMinLongCoded});
      ASSERT_EQ(extra, kLengthBits[slot]);
      ASSERT_NE(e & kLong, 0u);
    } else {
      ASSERT_EQ(e, kSymbolEntries.main[symbol] + static_cast<uint32_t>(len));
    }
  }
}

TEST(LzMainTable, EntriesGiveTheSearchSymbolWithItsExtraBits) {
  std::mt19937 rng(777);
  ExpectMainEntriesAsSearch(std::vector<uint8_t>(kMainSymbols, 0), "all zero");
  std::vector<uint8_t> one(kMainSymbols, 0);
  one['a'] = 1;
  ExpectMainEntriesAsSearch(one, "one literal of length 1");
  for (int round = 0; round < 8; round++) {
    ExpectMainEntriesAsSearch(CompleteCode(rng, kMainSymbols, 15), "complete code");
    ExpectMainEntriesAsSearch(CompleteCode(rng, kMainSymbols, 11), "complete code within the width");
    std::vector<uint8_t> any(kMainSymbols);
    for (auto& l : any) l = static_cast<uint8_t>(rng());
    ExpectMainEntriesAsSearch(any, "random lengths (over-full)");
    std::vector<uint8_t> sparse(kMainSymbols, 0);
    for (int k = 0; k < 12; k++) sparse[rng() % kMainSymbols] = static_cast<uint8_t>(1 + rng() % 15);
    ExpectMainEntriesAsSearch(sparse, "sparse (incomplete)");
  }
}

TEST(BitReader, PeekAndSkip) {
  BitReader r;
  const uint8_t bytes[] = {0xA5, 0x3C, 0x0F, 0xFF};
  std::memcpy(r.buffer, bytes, sizeof(bytes));
  EXPECT_EQ(r.PeekBits(), 0xA53Cu);
  r.SkipBits(7);  // the last bit of byte 0, then 15 bits of the next two
  EXPECT_EQ(r.byte_pos, 0);
  EXPECT_EQ(r.bit_pos, 7);
  EXPECT_EQ(r.PeekBits(), ((0xA53C0Fu >> 1) & 0xFFFF));
  EXPECT_EQ(r.ReadBits(3), 0x4u);  // 1 (bit 7 of 0xA5), 0, 0
  EXPECT_EQ(r.byte_pos, 1);
  EXPECT_EQ(r.bit_pos, 2);
  r.SkipBits(16);
  EXPECT_EQ(r.byte_pos, 3);
  EXPECT_EQ(r.bit_pos, 2);
  r.AlignToByte();
  EXPECT_EQ(r.byte_pos, 4);
  EXPECT_EQ(r.bit_pos, 0);
  r.AlignToByte();  // already aligned: no move
  EXPECT_EQ(r.byte_pos, 4);
  EXPECT_EQ(r.ReadBits(0), 0u);
}

}  // namespace
}  // namespace vyk
