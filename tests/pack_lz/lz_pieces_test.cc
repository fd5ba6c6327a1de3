// The compressor fed in pieces: whatever the cuts, the packed stream is the one the whole
// input gives, including when the input waits in the history buffer across slides, and when
// it arrives in crumbs before the encoder has its first prices.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack/lz_match_finder.h"
#include "tests/pack_lz/lz_test_support.h"

namespace vyk {
namespace {

// Cuts of `size` bytes: `piece` each, or (piece 0) pseudo-random sizes from 1 to `spread`.
std::vector<size_t> Cuts(size_t size, size_t piece, uint32_t spread, uint64_t seed) {
  TestRandom r(seed);
  std::vector<size_t> cuts;
  for (size_t at = 0; at < size;) {
    const size_t n = std::min(size - at, piece != 0 ? piece : size_t{1} + r.Below(spread));
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

void FeedInPieces(LzEncoder* encoder, const std::vector<uint8_t>& data, const std::vector<size_t>& cuts) {
  size_t at = 0;
  for (size_t n : cuts) {
    encoder->Feed(data.data() + at, n);
    at += n;
  }
}

std::vector<uint8_t> Mixed(size_t size, uint64_t seed) {
  std::vector<uint8_t> data = TextBytes(size / 2, seed);
  const std::vector<uint8_t> records = RecordBytes(size - data.size(), seed + 1);
  data.insert(data.end(), records.begin(), records.end());
  // The first part again, far back: matches across the history buffer's moves.
  data.insert(data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size / 8));
  return data;
}

TEST(LzPieces, AnyCutsGiveTheStreamOfTheWholeInput) {
  struct Case {
    const char* label;
    int level;
    size_t size;
    size_t piece;     // 0: random sizes
    uint32_t spread;
  };
  // 12 MiB is more than the history buffer holds: it slides while input waits in it.
  const Case cases[] = {
      {"fast, 1 MiB pieces", 1, size_t{12} << 20, size_t{1} << 20, 0},
      {"fast, random pieces", 1, size_t{12} << 20, 0, 300000},
      {"fast, one piece larger than the buffer's room", 1, size_t{12} << 20, size_t{9} << 20, 0},
      {"lazy, crumbs", 3, 400000, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> data = Mixed(c.size, 31);
    LzOptions options;
    options.level = c.level;
    std::vector<uint8_t> whole;
    LzEncoder(options).CompressEntry(data.data(), data.size(), false, &whole);
    TestDecoder decoder;
    ASSERT_EQ(decoder.Decode(whole, data.size(), false), data);

    LzEncoder encoder(options);
    std::vector<uint8_t> pieces;
    encoder.BeginEntry(false, &pieces);
    FeedInPieces(&encoder, data, Cuts(data.size(), c.piece, c.spread, 5));
    encoder.End();
    EXPECT_TRUE(pieces == whole) << pieces.size() << " bytes against " << whole.size();
  }
}

// History (the bytes of entries coded otherwise) that leaves the buffer nearly full, then a
// solid entry in small pieces: the encoder waits for 64 KiB to set its first prices while the
// buffer has room for only part of them.
TEST(LzPieces, CrumbsAfterAFullHistoryGiveTheStreamOfTheWholeEntry) {
  const std::vector<uint8_t> history = Mixed(LzMatchFinder::kCapacity - 1000, 41);
  std::vector<uint8_t> entry(history.end() - 200000, history.end());
  const std::vector<uint8_t> text = TextBytes(100000, 42);
  entry.insert(entry.end(), text.begin(), text.end());
  LzOptions options;
  options.level = 3;

  LzEncoder reference(options);
  reference.AppendHistory(history.data(), history.size(), false);
  std::vector<uint8_t> whole;
  reference.CompressEntry(entry.data(), entry.size(), true, &whole);

  for (size_t piece : {size_t{1000}, size_t{70000}}) {
    SCOPED_TRACE(piece);
    LzEncoder encoder(options);
    encoder.BeginHistory(false);
    FeedInPieces(&encoder, history, Cuts(history.size(), size_t{1} << 20, 0, 0));
    encoder.End();
    std::vector<uint8_t> pieces;
    encoder.BeginEntry(true, &pieces);
    FeedInPieces(&encoder, entry, Cuts(entry.size(), piece, 0, 0));
    encoder.End();
    EXPECT_TRUE(pieces == whole) << pieces.size() << " bytes against " << whole.size();
  }
  // The entry repeats the history's end: that part comes out as a few long matches.
  std::vector<uint8_t> alone;
  LzEncoder(options).CompressEntry(entry.data(), entry.size(), false, &alone);
  EXPECT_LT(whole.size() + 20000, alone.size()) << whole.size() << " bytes with the history";
}

}  // namespace
}  // namespace vyk
