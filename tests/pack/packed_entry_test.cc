// Compressed and solid entries: flags and versions as written, and the packed data decoded
// by the module's decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decompress/decoder_io.h"
#include "decompress/lz_decoder.h"
#include "pack/archive_writer.h"
#include "pack/mini_reader.h"

namespace vyk {
namespace {

// Feeds the decoder from memory and collects what it writes. SetInput swaps the input and clears
// the output, so one object, and the decoder bound to it, can serve several entries in a row.
class MemoryIo : public DecoderIo {
 public:
  void SetInput(const std::vector<uint8_t>& in) {
    in_ = in;
    pos_ = 0;
    out.clear();
  }
  int ReadPacked(uint8_t* buf, int count) override {
    // Returns fewer bytes than asked for near the end of the input, and 0 once it is used up.
    const size_t n = std::min(static_cast<size_t>(count), in_.size() - pos_);
    std::memcpy(buf, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  void WriteUnpacked(const uint8_t* buf, size_t count) override { out.insert(out.end(), buf, buf + count); }
  std::vector<uint8_t> out;

 private:
  std::vector<uint8_t> in_;
  size_t pos_ = 0;
};

// Builds repetitive text from six words, so that it compresses well. The same seed gives the same
// bytes; the last word is cut to reach exactly n.
std::vector<uint8_t> Text(size_t n, uint32_t seed) {
  static const char* words[] = {"archive ", "entry ", "header ", "block ", "window ", "\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[rng() % 6];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  v.resize(n);
  return v;
}

// Decodes every entry of the archive in order with one decoder, as extraction does.
std::vector<std::vector<uint8_t>> DecodeAll(const test::ParsedArchive& a) {
  MemoryIo io;
  // Created once outside the loop, because a solid entry refers back to data decoded for the
  // entries before it.
  LzDecoder decoder(&io);
  decoder.SetupWindow();
  std::vector<std::vector<uint8_t>> result;
  for (const test::ParsedBlock* b : test::Entries(a)) {
    // Stored data is taken as it is and does not pass through the decoder, so it leaves the
    // decoder's state alone.
    if (b->method == '0') {
      result.push_back(b->data);
      continue;
    }
    io.SetInput(b->data);
    decoder.SetExpectedSize(b->unp_low);
    // The solid flag comes from the entry's own header, so a wrongly written flag shows up as
    // wrong output.
    decoder.Decode(b->unp_ver, (b->flags & kFileSolid) != 0);
    result.push_back(io.out);
  }
  return result;
}

TEST(PackedEntries, LevelsCompressAndDecode) {
  const std::vector<uint8_t> text = Text(100000, 1);
  for (char method : {'1', '3', '5'}) {
    SCOPED_TRACE(method);
    EntryBlock e = StoredFile("t.txt", text);
    e.method = method;
    const test::ParsedArchive a = test::ParseArchive(BuildArchive({e}));
    ASSERT_TRUE(a.ok) << a.error;
    const test::ParsedBlock& b = *test::Entries(a).at(0);
    EXPECT_EQ(b.method, method);
    EXPECT_EQ(b.unp_ver, 29);
    EXPECT_EQ(b.unp_low, text.size());
    EXPECT_LT(b.data.size(), text.size() / 3);
    EXPECT_EQ(DecodeAll(a).at(0), text);
  }
}

TEST(PackedEntries, SolidEntriesContinueTheStream) {
  // The second entry repeats the first: in a solid stream it costs almost nothing.
  const std::vector<uint8_t> first = Text(50000, 2);
  std::vector<EntryBlock> entries;
  for (int i = 0; i < 3; ++i) {
    // The third entry has different text, which shows that the solid stream also carries on with
    // data not seen before.
    EntryBlock e = StoredFile("f" + std::to_string(i), i == 2 ? Text(3000, 3) : first);
    e.method = '3';
    // The first entry has no predecessor to continue from, so it is not solid.
    e.solid = i > 0;
    entries.push_back(e);
  }
  MainHeaderBlock m;
  m.flags = kMainSolid;
  const test::ParsedArchive a = test::ParseArchive(BuildArchive(entries, m));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.blocks[0].flags & kMainSolid, kMainSolid);
  const auto e = test::Entries(a);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0]->flags & kFileSolid, 0);
  EXPECT_EQ(e[1]->flags & kFileSolid, kFileSolid);
  EXPECT_LT(e[1]->data.size(), e[0]->data.size() / 4);
  const auto decoded = DecodeAll(a);
  EXPECT_EQ(decoded[0], first);
  EXPECT_EQ(decoded[1], first);
  EXPECT_EQ(decoded[2], entries[2].data);
}

// Random bytes do not shrink, so the writer has to replace the requested method '3' with '0' and
// keep the data unchanged. The entry after it checks that normal compression resumes and decodes
// without the stored bytes.
TEST(PackedEntries, IncompressibleDataIsStoredWhenAllowed) {
  std::mt19937 rng(9);
  std::vector<uint8_t> noise(5000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  EntryBlock e = StoredFile("n", noise);
  e.method = '3';
  e.store_if_larger = true;
  EntryBlock after = StoredFile("t", Text(2000, 4));
  after.method = '3';
  const test::ParsedArchive a = test::ParseArchive(BuildArchive({e, after}));
  ASSERT_TRUE(a.ok);
  const auto entries = test::Entries(a);
  EXPECT_EQ(entries[0]->method, '0');
  EXPECT_EQ(entries[0]->data, noise);
  EXPECT_EQ(entries[1]->method, '3');
  EXPECT_EQ(DecodeAll(a).at(1), after.data);
}

TEST(PackedEntries, EncryptedCompressedEntryDecryptsThenDecodes) {
  const std::vector<uint8_t> text = Text(20000, 5);
  EntryBlock e = StoredFile("c", text);
  e.method = '3';
  // Version 36 is above 35, so DecryptEntryData passes true as its last key argument; the salt it
  // uses is the one parsed from the header.
  e.unp_ver = 36;
  e.password = "pw";
  e.salt = std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
  const test::ParsedArchive a = test::ParseArchive(BuildArchive({e}));
  ASSERT_TRUE(a.ok);
  // A copy, so that its data can be replaced by the decrypted bytes while the parsed archive stays
  // as it was.
  test::ParsedBlock b = *test::Entries(a).at(0);
  EXPECT_EQ(b.flags & (kFileEncrypted | kFileSalt), kFileEncrypted | kFileSalt);
  // The cipher works on 16-byte blocks, so the packed data must be padded to a multiple of 16.
  EXPECT_EQ(b.data.size() % 16, 0u);
  b.data = test::DecryptEntryData(b, "pw");
  MemoryIo io;
  LzDecoder decoder(&io);
  decoder.SetupWindow();
  io.SetInput(b.data);
  // The decrypted data may still end in padding, so its length says nothing about the text; the
  // unpacked size comes from the header.
  decoder.SetExpectedSize(b.unp_low);
  decoder.Decode(36, false);
  EXPECT_EQ(io.out, text);
}

}  // namespace
}  // namespace vyk
