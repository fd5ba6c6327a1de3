/*
 * Turns archive bytes into a list of raw blocks that tests can inspect field by field.
 * ParseArchive finds the mark, then takes one block at a time: it extracts the header, decrypting
 * it if the main header asked for that, reads the fields through a Cursor, computes the checksum
 * and copies the data that follows. Flags from the main header decide how later headers are read,
 * so blocks must be taken in order. Entries and DecryptEntryData work on the parsed result.
 */
#include "pack/mini_reader.h"

#include <cstring>

#include "crypto/crc32.h"
#include "crypto/decryptor.h"

namespace vyk::test {

namespace {

// Reads little-endian fields in sequence. A read beyond the end yields zeros and leaves the
// position where it was, so a short header gives zero fields instead of an error. It holds a
// reference, so the header must outlive it.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& h) : h_(h) {}
  uint32_t Get(int n) {
    if (pos_ + n > h_.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(h_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    if (pos_ + n > h_.size()) return std::vector<uint8_t>(n, 0);
    std::vector<uint8_t> b(h_.begin() + pos_, h_.begin() + pos_ + n);
    pos_ += n;
    return b;
  }
  size_t pos() const { return pos_; }

 private:
  const std::vector<uint8_t>& h_;
  size_t pos_ = 0;
};

// Starts at byte 2 because the first two bytes hold the stored checksum itself, and keeps the low
// 16 bits of the complemented CRC.
uint16_t Checksum(const std::vector<uint8_t>& h, size_t end) {
  if (end < 3) return 0;
  return static_cast<uint16_t>(~Crc32Update(kCrc32Seed, h.data() + 2, end - 2));
}

const uint8_t kMark[7] = {0x56, 0x79, 0x6B, 0x21, 0x1A, 0x07, 0x00};

}  // namespace

ParsedArchive ParseArchive(const std::vector<uint8_t>& bytes, const std::string& password,
                           size_t start) {
  ParsedArchive a;
  if (start == std::string::npos) {
    for (size_t i = 0; i + 7 <= bytes.size(); ++i) {
      if (std::memcmp(bytes.data() + i, kMark, 7) == 0) {
        start = i;
        break;
      }
    }
  }
  // Also checks a start given by the caller; the length test must come before memcmp reads seven
  // bytes.
  if (start == std::string::npos || start + 7 > bytes.size() ||
      std::memcmp(bytes.data() + start, kMark, 7) != 0) {
    a.error = "no mark";
    return a;
  }
  a.start = start;
  size_t pos = start + 7;
  bool encrypted_headers = false;
  bool preserve = false;
  while (pos < bytes.size()) {
    ParsedBlock b;
    b.offset = pos;
    // The main header stays plain: 20 is the 7 mark bytes plus its 13 bytes.
    const bool encrypted = encrypted_headers && pos >= start + 20;
    size_t header_at = pos;
    if (encrypted) {
      if (pos + 8 + 16 > bytes.size()) {
        a.error = "cut encrypted header";
        return a;
      }
      Decryptor d;
      // An encrypted header has its own 8-byte salt in front, so the key is set afresh for each
      // one.
      SetDecryptionKey(d, password.c_str(), bytes.data() + pos, false, preserve);
      header_at = pos + 8;
      std::vector<uint8_t> first(bytes.begin() + header_at, bytes.begin() + header_at + 16);
      DecryptBlocks(d, first.data(), 16);
      const size_t size = first[5] | (first[6] << 8);
      // Rounds up to whole 16-byte cipher blocks: size 33 occupies 48 bytes. Since size is at
      // least 7, padded is at least 16 and the range for rest cannot be negative.
      const size_t padded = (size + 15) & ~size_t{15};
      if (size < 7 || header_at + padded > bytes.size()) {
        a.error = "bad encrypted header";
        return a;
      }
      std::vector<uint8_t> rest(bytes.begin() + header_at + 16, bytes.begin() + header_at + padded);
      DecryptBlocks(d, rest.data(), static_cast<int>(rest.size()));
      b.header = first;
      b.header.insert(b.header.end(), rest.begin(), rest.end());
      // Drops the padding, so that the checksum covers just the real header.
      b.header.resize(size);
      pos = header_at + padded;
    } else {
      if (pos + 7 > bytes.size()) {
        a.error = "cut prefix";
        return a;
      }
      const size_t size = bytes[pos + 5] | (bytes[pos + 6] << 8);
      if (size < 7 || pos + size > bytes.size()) {
        a.error = "bad header size";
        return a;
      }
      b.header.assign(bytes.begin() + pos, bytes.begin() + pos + size);
      pos += size;
    }
    Cursor c(b.header);
    b.stored_crc = static_cast<uint16_t>(c.Get(2));
    b.type = static_cast<uint8_t>(c.Get(1));
    b.flags = static_cast<uint16_t>(c.Get(2));
    b.head_size = static_cast<uint16_t>(c.Get(2));
    size_t data_size = 0;
    size_t checksum_end = b.header.size();
    if (b.type == 0x73) {
      b.high_pos_av = static_cast<uint16_t>(c.Get(2));
      b.pos_av = c.Get(4);
      if (b.flags & 0x0200) b.encrypt_version = static_cast<int>(c.Get(1));
      // 13 is the end of pos_av (2+1+2+2+2+4), so what follows it in the header is left out of the
      // checksum.
      if (b.flags & 0x0002) checksum_end = 13;
      encrypted_headers = (b.flags & 0x0080) != 0;
      preserve = b.encrypt_version > 35;
    } else if (b.type == 0x74 || b.type == 0x7A) {
      b.pack_low = c.Get(4);
      b.unp_low = c.Get(4);
      b.host = static_cast<uint8_t>(c.Get(1));
      b.file_crc = c.Get(4);
      b.dos_time = c.Get(4);
      b.unp_ver = static_cast<uint8_t>(c.Get(1));
      b.method = static_cast<char>(c.Get(1));
      b.name_size = static_cast<uint16_t>(c.Get(2));
      b.attributes = c.Get(4);
      if (b.flags & 0x0100) {
        b.pack_high = c.Get(4);
        b.unp_high = c.Get(4);
      }
      const std::vector<uint8_t> name = c.Bytes(b.name_size);
      b.name_field.assign(name.begin(), name.end());
      if (b.type == 0x7A) {
        // 32 is the 7-byte prefix plus 25 bytes of fixed fields; a salt adds 8. With head_size 50,
        // a 3-byte name and a salt, 7 bytes of sub-data remain.
        const long n = static_cast<long>(b.head_size) - b.name_size - ((b.flags & 0x0400) ? 40 : 32);
        if (n > 0) b.sub_data = c.Bytes(static_cast<size_t>(n));
      }
      if (b.flags & 0x0400) {
        b.has_salt = true;
        const std::vector<uint8_t> s = c.Bytes(8);
        std::memcpy(b.salt, s.data(), 8);
      }
      if (b.flags & 0x1000) {
        const uint32_t word = c.Get(2);
        for (int i = 0; i < 4; ++i) {
          // One nibble per time, the modification time in the top one: bit 3 means present, bit 2
          // an odd second, and the low two bits count the fraction bytes.
          const uint32_t g = (word >> (12 - 4 * i)) & 0xF;
          ParsedTime& t = b.times[i];
          if (!(g & 8)) continue;
          t.present = true;
          t.dos_time = i == 0 ? b.dos_time : c.Get(4);
          t.odd_second = (g & 4) != 0;
          t.fraction_bytes = static_cast<int>(g & 3);
          for (int j = 0; j < t.fraction_bytes; ++j) {
            // Fraction bytes fill a 24-bit value from the top: two bytes land at shifts 8 and 16,
            // a single one at 16.
            t.fraction |= c.Get(1) << (8 * (j + 3 - t.fraction_bytes));
          }
        }
      }
      if (b.flags & 0x0008) checksum_end = c.pos();
      data_size = (static_cast<uint64_t>(b.pack_high) << 32) | b.pack_low;
    } else if (b.type == 0x7B) {
      if (b.flags & 0x0002) b.arc_data_crc = c.Get(4);
      if (b.flags & 0x0008) b.vol_number = static_cast<uint16_t>(c.Get(2));
    } else if (b.flags & 0x8000) {
      b.added_size = c.Get(4);
      data_size = b.added_size;
    }
    b.computed_crc = Checksum(b.header, checksum_end);
    if (pos + data_size > bytes.size()) {
      a.error = "data beyond the end";
      // The block is kept without its data, so a test can still look at the header of a cut
      // archive.
      a.blocks.push_back(b);
      return a;
    }
    b.data.assign(bytes.begin() + pos, bytes.begin() + pos + data_size);
    pos += data_size;
    a.blocks.push_back(b);
    // Bytes after the end block are ignored. Running out of bytes exactly at a block boundary also
    // counts as success.
    if (b.type == 0x7B) break;
  }
  a.ok = true;
  return a;
}

// Works on a copy and returns it at full length, so any cipher padding is still at the end.
std::vector<uint8_t> DecryptEntryData(const ParsedBlock& block, const std::string& password) {
  Decryptor d;
  SetDecryptionKey(d, password.c_str(), block.has_salt ? block.salt : nullptr, block.unp_ver <= 28,
                   block.unp_ver > 35);
  std::vector<uint8_t> data = block.data;
  DecryptBlocks(d, data.data(), static_cast<int>(data.size()));
  return data;
}

// The pointers refer into a.blocks, so the archive must outlive them and its block list must not
// change meanwhile.
std::vector<const ParsedBlock*> Entries(const ParsedArchive& a) {
  std::vector<const ParsedBlock*> out;
  for (const ParsedBlock& b : a.blocks) {
    if (b.type == 0x74 || b.type == 0x7A) out.push_back(&b);
  }
  return out;
}

}  // namespace vyk::test
