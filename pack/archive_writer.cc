/*
 * Builds whole archives in memory from entry descriptions. Adding an entry compresses, pads and
 * encrypts its data at once, then queues the result with a plain header; nothing is laid out until
 * Finish walks the queue in order and, if asked, encrypts the headers. Every header begins with
 * the same 7-byte prefix, whose size and checksum are filled in last, once the other fields are in
 * place. The compressor state lives in the writer between entries, so solid entries depend on the
 * order of the Add calls.
 */
#include "pack/archive_writer.h"


#include <cstring>

#include "crypto/crc32.h"
#include "pack/aes_encryptor.h"
#include "pack/packed_stream.h"

namespace vyk {

namespace {

// Keeps only the low byte of v, which lets the wider helpers pass shifted values unmasked.
// Multi-byte values come out lowest byte first: Put2 of 0x1234 appends 34 12.
void Put1(std::vector<uint8_t>& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void Put2(std::vector<uint8_t>& b, uint32_t v) {
  Put1(b, v);
  Put1(b, v >> 8);
}
void Put4(std::vector<uint8_t>& b, uint32_t v) {
  Put2(b, v);
  Put2(b, v >> 16);
}
// Overwrites two bytes that must already exist in b; used for prefix fields whose values are known
// only at the end.
void Set2(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The source must not lie inside b itself, because the insert may move b's storage.
void PutBytes(std::vector<uint8_t>& b, const void* p, size_t n) {
  const uint8_t* u = static_cast<const uint8_t*>(p);
  b.insert(b.end(), u, u + n);
}

// Low 16 bits of the complemented CRC-32 of header bytes [2, end).
uint16_t HeaderChecksum(const std::vector<uint8_t>& h, size_t end) {
  // With fewer than 3 bytes there is nothing to cover, and below 2 the length end - 2 would wrap
  // around.
  if (end < 3) return 0;
  return static_cast<uint16_t>(~Crc32Update(kCrc32Seed, h.data() + 2, end - 2));
}

// Fills in the prefix of a header whose fields are all in place: size (unless overridden) and
// checksum over [2, checksum_end).
void FinishHeader(std::vector<uint8_t>& h, std::optional<uint16_t> size_override,
                  size_t checksum_end, std::optional<uint16_t> crc_override) {
  // The size has to be set before the checksum, because bytes 5 and 6 lie inside the range the
  // checksum covers.
  Set2(h, 5, size_override ? *size_override : static_cast<uint32_t>(h.size()));
  Set2(h, 0, crc_override ? *crc_override : HeaderChecksum(h, checksum_end));
}

// Lays out checksum (bytes 0-1), type (2), flags (3-4) and header size (5-6). Checksum and size
// are zero placeholders until FinishHeader replaces them.
std::vector<uint8_t> Prefix(uint8_t type, uint16_t flags) {
  std::vector<uint8_t> h;
  Put2(h, 0);
  Put1(h, type);
  Put2(h, flags);
  Put2(h, 0);
  return h;
}

// Counts from the top of the 24-bit fraction, so trailing zero bytes can be left out: 0x123456
// needs 3 bytes, 0x123400 needs 2, 0x120000 needs 1 and 0 needs none. An explicit count is capped
// at 3; one smaller than needed drops the low bytes.
int FractionBytes(const ExtTime& t) {
  if (t.fraction_bytes >= 0) return t.fraction_bytes > 3 ? 3 : t.fraction_bytes;
  if (t.fraction & 0xFF) return 3;
  if (t.fraction & 0xFFFF) return 2;
  if (t.fraction & 0xFFFFFF) return 1;
  return 0;
}

// The 16-bit group word (modification time in the top group), then per present time its DOS
// value (not for the modification time) and the top n bytes of the 24-bit fraction, lowest
// first, so that the last byte is the most significant.
void PutExtTimes(std::vector<uint8_t>& h, const ExtTimes& times) {
  const ExtTime* order[4] = {&times.mtime, &times.ctime, &times.atime, &times.arctime};
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    const ExtTime& t = *order[i];
    if (!t.present) continue;
    // Bit 3 says the time is present, bit 2 adds the odd second and the low two bits give the
    // fraction's byte count. A modification time with an odd second and 2 fraction bytes gives 8 |
    // 4 | 2 = 0xE, so the word starts as 0xE000.
    const uint32_t g = 8 | (t.odd_second ? 4 : 0) | FractionBytes(t);
    word |= g << (12 - 4 * i);
  }
  Put2(h, word);
  for (int i = 0; i < 4; ++i) {
    const ExtTime& t = *order[i];
    if (!t.present) continue;
    if (i != 0) Put4(h, t.dos_time);
    const int n = FractionBytes(t);
    // Skips the 3 - n lowest bytes. For 0x123400 with n = 2 the shifts are 8 and 16, writing 34
    // and then 12.
    for (int j = 0; j < n; ++j) Put1(h, t.fraction >> (8 * (j + 3 - n)));
  }
}

}  // namespace

// The year has 7 bits counted from 1980, so it must lie in 1980 to 2107; no field is masked, and
// one out of range would spill into its neighbour. Seconds are halved to fit 5 bits: 59 is stored
// as 29 and reads back as 58.
uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
         (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
         (static_cast<uint32_t>(minute) << 5) | (static_cast<uint32_t>(second) / 2);
}

EntryBlock StoredFile(std::string name, std::string_view content) {
  return StoredFile(std::move(name), std::vector<uint8_t>(content.begin(), content.end()));
}

EntryBlock StoredFile(std::string name, std::vector<uint8_t> content) {
  EntryBlock e;
  e.name = std::move(name);
  e.data = std::move(content);
  return e;
}

EntryBlock DirectoryEntry(std::string name) {
  EntryBlock e;
  e.name = std::move(name);
  e.directory = true;
  e.attributes = 0x41ED;
  return e;
}

// Attributes are cleared because bit 0 tells 16-bit text from 8-bit text, and the default file
// mode has no meaning here.
EntryBlock CommentBlock(std::string_view text) {
  EntryBlock e = StoredFile("CMT", text);
  e.block_type = kNewSubHead;
  e.attributes = 0;
  return e;
}

EntryBlock WideCommentBlock(std::u16string_view text) {
  EntryBlock e = CommentBlock("");
  for (char16_t c : text) {
    e.data.push_back(static_cast<uint8_t>(c));
    e.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  e.attributes = 1;  // 16-bit characters
  return e;
}

// The stream's name travels in the header through sub_data, not in the data. The block comes back
// with empty data, which is left for the caller to fill with the stream's content.
EntryBlock StreamBlock(std::u16string_view stream_name) {
  EntryBlock e = CommentBlock("");
  e.name = "STM";
  for (char16_t c : stream_name) {
    e.sub_data.push_back(static_cast<uint8_t>(c));
    e.sub_data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return e;
}

EntryBlock AvBlock(std::vector<uint8_t> content) {
  EntryBlock e = CommentBlock("");
  e.name = "AV";
  e.data = std::move(content);
  return e;
}

std::vector<uint8_t> OldCommentBlock(std::string_view text) {
  // Prefix, unpacked size, unpack version, method, checksum of the text, then the text.
  std::vector<uint8_t> h = Prefix(kCommHead, 0);
  Put2(h, static_cast<uint32_t>(text.size()));
  Put1(h, 15);
  Put1(h, '0');
  Put2(h, ~Crc32Update(kCrc32Seed, text.data(), text.size()));
  PutBytes(h, text.data(), text.size());
  // The checksum stops after the 13 fixed bytes (7 of prefix, 2 size, 1 version, 1 method, 2 text
  // checksum). The text is covered by its own checksum, while the header size counts it too.
  FinishHeader(h, std::nullopt, 13, std::nullopt);
  return h;
}

ArchiveWriter::ArchiveWriter(const MainHeaderBlock& main) : main_(main) {}
ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::SetSaltSeed(uint64_t seed) { salts_.Seed(seed); }

bool ArchiveWriter::Add(const EntryBlock& entry) { return AddEntry(entry.block_type, entry); }
bool ArchiveWriter::AddFile(const EntryBlock& entry) { return AddEntry(kFileHead, entry); }
bool ArchiveWriter::AddDataBlock(const EntryBlock& block) { return AddEntry(kNewSubHead, block); }

bool ArchiveWriter::AddEntry(uint8_t type, const EntryBlock& e) {
  if (e.password.size() > 127) {
    error_ = "password longer than 127 bytes";
    return false;
  }
  // Packed data: compressed (methods 1..5), stored (any other method character), then
  // encrypted and padded to whole cipher blocks.
  std::vector<uint8_t> packed;
  char method = e.method;
  // Ready-made bytes skip both compression and encryption, but the method, password and salt flags
  // still go into the header as the entry states them.
  if (e.packed_data) {
    packed = *e.packed_data;
  } else {
    if (e.method >= '1' && e.method <= '5' && !e.directory) {
      // Created by the first compressed entry and kept afterwards, so that a later solid entry can
      // continue from its state.
      if (!lz_) lz_ = std::make_unique<PackedStream>();
      lz_->Begin(e, e.data.size(), progress_);
      lz_->Feed(e.data.data(), e.data.size(), &packed);
      lz_->End(&packed);
      // Equal size counts as no gain: 100 bytes that pack to 100 are stored. The compressor has by
      // then taken in data that the archive does not hold in compressed form, so its state cannot
      // be carried on; the next compressed entry starts with a new one.
      if (e.store_if_larger && packed.size() >= e.data.size()) {
        packed = e.data;
        method = '0';
        lz_.reset();
      }
    } else {
      packed = e.data;
    }
    if (!e.password.empty()) {
      // Rounds up to a multiple of 16: 17 bytes become 32, while 16 stay 16 and 0 stays 0. The
      // packed size below includes this padding; the unpacked size stays the true length and tells
      // where the data ends.
      packed.resize((packed.size() + 15) & ~size_t{15}, 0);
      AesEncryptor cipher;
      // EntryHeader writes the same salt into the header, since the key cannot be derived again
      // without it.
      cipher.InitFromPassword(e.password.c_str(), e.salt ? e.salt->data() : nullptr, KeyPreservesInput(e.unp_ver));
      cipher.EncryptCbc(packed.data(), packed.size());
    }
  }
  EntryHeaderFields fields;
  fields.unp_size = e.unp_size_override ? *e.unp_size_override : e.data.size();
  fields.pack_size = e.pack_size_override ? *e.pack_size_override : packed.size();
  // Checked after the overrides, so a fixture that only claims a huge size also gets the 64-bit
  // fields.
  fields.large = e.large_sizes || fields.unp_size > 0xFFFFFFFFull || fields.pack_size > 0xFFFFFFFFull;
  fields.method = method;
  if (e.data_crc_override) {
    fields.crc = *e.data_crc_override;
  } else if (e.split_after) {
    // A part that continues in the next volume carries the checksum of its packed bytes.
    fields.crc = ~Crc32Update(kCrc32Seed, packed.data(), packed.size());
  } else {
    // Taken over the data before compression and encryption, so it can be checked only against the
    // unpacked result.
    fields.crc = ~Crc32Update(kCrc32Seed, e.data.data(), e.data.size());
  }
  std::vector<uint8_t> h;
  if (!EntryHeader(type, e, fields, &h, &error_)) return false;
  // The header is queued plain: the main header, which decides about header encryption, may still
  // change before Finish.
  pending_.push_back(Pending{type, false, std::move(h), std::move(packed), e.header_salt});
  return true;
}

// The header's length depends on the entry and on fields.large, not on the values of the sizes,
// checksum or method. A header built again for the same entry with the same `large` therefore fits
// exactly over the earlier one.
bool EntryHeader(uint8_t type, const EntryBlock& e, const EntryHeaderFields& fields, std::vector<uint8_t>* header,
                 std::string* error) {
  std::string field;
  switch (e.name_form) {
    case EntryBlock::NameForm::kPlain:
      field = e.name;
      break;
    case EntryBlock::NameForm::kUtf8:
      field = e.wide_name.empty() ? e.name : WideToUtf8(e.wide_name);
      break;
    case EntryBlock::NameForm::kEncoded: {
      field = e.name;
      // The zero byte ends the 8-bit name and the encoded form follows it; the name size field
      // counts both and the zero.
      field += '\0';
      const std::vector<uint8_t> enc = EncodeWideName(e.name, e.wide_name);
      field.append(enc.begin(), enc.end());
      break;
    }
  }
  if (field.size() > 0xFFFF) {
    *error = "name field longer than 65535 bytes";
    return false;
  }

  uint16_t flags = 0;
  if (e.split_before) flags |= kFileSplitBefore;
  if (e.split_after) flags |= kFileSplitAfter;
  if (!e.password.empty()) flags |= kFileEncrypted;
  if (e.partial_checksum) flags |= kFilePartialCrc;
  if (e.solid) flags |= kFileSolid;
  // The class sits in bits 5 to 7, so class 3 gives 0x60. Class 7 would set all three bits, which
  // is the mark of a directory; hence the range 0..6.
  flags |= e.directory ? kFileDirectory : static_cast<uint16_t>((e.dict_class & 7) << 5);
  if (fields.large) flags |= kFileLarge;
  if (e.name_form != EntryBlock::NameForm::kPlain) flags |= kFileUnicode;
  if (e.salt) flags |= kFileSalt;
  if (e.versioned_name) flags |= kFileVersion;
  if (e.ext_times) flags |= kFileExtTime;
  flags |= e.extra_flags;
  // Replaces extra_flags as well. The size fields and the checksum range below follow these final
  // flags, while salt and extended times are written whenever the entry has them.
  if (e.flags_override) flags = *e.flags_override;

  std::vector<uint8_t>& h = *header;
  h = Prefix(type, flags);
  uint32_t unp_low = static_cast<uint32_t>(fields.unp_size);
  uint32_t unp_high = static_cast<uint32_t>(fields.unp_size >> 32);
  if (e.unknown_unpacked_size) {
    // Without 64-bit fields the reader maps 0xFFFFFFFF to "unknown"; with them it is stored
    // directly in the form the reader keeps.
    unp_low = fields.large ? 0 : 0xFFFFFFFFu;
    unp_high = 0x7FFFFFFF;
  }
  Put4(h, static_cast<uint32_t>(fields.pack_size));
  Put4(h, unp_low);
  Put1(h, e.host_os);
  Put4(h, fields.crc);
  Put4(h, e.dos_time);
  Put1(h, e.unp_ver);
  Put1(h, static_cast<uint8_t>(fields.method));
  Put2(h, e.name_size_override ? *e.name_size_override : static_cast<uint32_t>(field.size()));
  Put4(h, e.attributes);
  if (flags & kFileLarge) {
    Put4(h, static_cast<uint32_t>(fields.pack_size >> 32));
    Put4(h, unp_high);
  }
  PutBytes(h, field.data(), field.size());
  PutBytes(h, e.sub_data.data(), e.sub_data.size());
  if (e.salt) PutBytes(h, e.salt->data(), 8);
  if (e.ext_times) PutExtTimes(h, *e.ext_times);
  // Trailing bytes come after this point. With the partial checksum flag they are left out of the
  // checksum but still counted in the header size.
  const size_t parsed_end = h.size();
  PutBytes(h, e.trailing_header_bytes.data(), e.trailing_header_bytes.size());
  if (h.size() > 0xFFFF) {
    *error = "header longer than 65535 bytes";
    return false;
  }
  FinishHeader(h, e.head_size_override, (flags & kFilePartialCrc) ? parsed_end : h.size(),
               e.header_crc_override);
  return true;
}

void ArchiveWriter::AddRawBlock(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body,
                                const std::vector<uint8_t>& added_data,
                                std::optional<uint16_t> header_crc_override) {
  std::vector<uint8_t> h = Prefix(type, flags);
  // The size field exists only with this flag. Without it added_data still follows the header, but
  // nothing in the header announces it.
  if (flags & kLongBlock) Put4(h, static_cast<uint32_t>(added_data.size()));
  PutBytes(h, body.data(), body.size());
  FinishHeader(h, std::nullopt, h.size(), header_crc_override);
  pending_.push_back(Pending{type, false, std::move(h), added_data, std::nullopt});
}

void ArchiveWriter::AddBytes(const std::vector<uint8_t>& bytes) {
  // Finish copies these bytes as they are and records no BlockInfo for them, so indexes into
  // blocks() do not count them.
  pending_.push_back(Pending{0, true, bytes, {}, std::nullopt});
}

void ArchiveWriter::AddEnd(const EndBlock& end) {
  uint16_t flags = end.flags;
  if (end.data_crc) flags |= kEndDataCrc;
  if (end.vol_number) flags |= kEndVolumeNumber;
  std::vector<uint8_t> h = Prefix(kEndArcHead, flags);
  // Tests the flags and not the optionals: a flag the caller set without a value still gets its
  // field, as 0, so the layout agrees with the flags.
  if (flags & kEndDataCrc) Put4(h, end.data_crc.value_or(0));
  if (flags & kEndVolumeNumber) Put2(h, end.vol_number.value_or(0));
  PutBytes(h, end.trailing_header_bytes.data(), end.trailing_header_bytes.size());
  FinishHeader(h, end.head_size_override, h.size(), end.header_crc_override);
  pending_.push_back(Pending{kEndArcHead, false, std::move(h), {}, end.header_salt});
}

// Leaves the queue untouched and rebuilds blocks_, which is why it can be called again. Header
// salts that an entry does not fix are drawn anew on each call.
std::vector<uint8_t> ArchiveWriter::Finish() {
  std::vector<uint8_t> out(kArchiveMark, kArchiveMark + sizeof kArchiveMark);
  blocks_.clear();

  uint16_t flags = main_.flags;
  if (main_.encrypt_version) flags |= kMainEncryptVersion;
  std::vector<uint8_t> m = Prefix(kMainHead, flags);
  Put2(m, main_.high_pos_av);
  Put4(m, main_.pos_av);
  if (flags & kMainEncryptVersion) Put1(m, main_.encrypt_version.value_or(0));
  PutBytes(m, main_.embedded.data(), main_.embedded.size());
  // With an embedded comment the reader takes in only the 13 fixed bytes.
  FinishHeader(m, main_.head_size_override, (flags & kMainComment) ? 13 : m.size(),
               main_.header_crc_override);
  // The main header is never encrypted, so its stored size equals its plain size. It starts at
  // offset 7, right behind the mark.
  blocks_.push_back(BlockInfo{kMainHead, out.size(), out.size(), m.size(), m.size(),
                              out.size() + m.size(), 0});
  PutBytes(out, m.data(), m.size());

  // Takes both the flag and a password; with the flag alone the headers are written plain.
  const bool encrypt = (flags & kMainPassword) && !main_.header_password.empty();
  const bool preserve = KeyPreservesInput(main_.encrypt_version.value_or(0));
  for (const Pending& p : pending_) {
    if (p.raw_bytes) {
      PutBytes(out, p.header.data(), p.header.size());
      continue;
    }
    BlockInfo info;
    info.type = p.type;
    info.offset = out.size();
    info.header_size = p.header.size();
    if (encrypt) {
      uint8_t salt[8];
      if (p.header_salt) {
        std::memcpy(salt, p.header_salt->data(), 8);
      } else {
        salts_.Next(salt);
      }
      // Works on a copy so that the queued header stays plain for another Finish. A 45-byte header
      // is padded to 48 and takes 56 bytes with its salt, though its own size field still says 45.
      std::vector<uint8_t> sealed = p.header;
      sealed.resize((sealed.size() + 15) & ~size_t{15}, 0);
      AesEncryptor cipher;
      cipher.InitFromPassword(main_.header_password.c_str(), salt, preserve);
      cipher.EncryptCbc(sealed.data(), sealed.size());
      PutBytes(out, salt, 8);
      info.header_offset = out.size();
      PutBytes(out, sealed.data(), sealed.size());
    } else {
      info.header_offset = out.size();
      PutBytes(out, p.header.data(), p.header.size());
    }
    // Must be measured before the data is appended. The data goes out unchanged, as any encryption
    // of it was done when the entry was added.
    info.stored_header_size = out.size() - info.offset;
    info.data_offset = out.size();
    info.data_size = p.data.size();
    PutBytes(out, p.data.data(), p.data.size());
    blocks_.push_back(info);
  }
  return out;
}

std::vector<uint8_t> BuildArchive(const std::vector<EntryBlock>& entries,
                                  const MainHeaderBlock& main) {
  ArchiveWriter w(main);
  for (const EntryBlock& e : entries) {
    // One failed entry gives up the whole archive, and the error text is lost with the writer; use
    // ArchiveWriter directly where the reason matters.
    if (!w.Add(e)) return {};
  }
  w.AddEnd();
  return w.Finish();
}

}  // namespace vyk
