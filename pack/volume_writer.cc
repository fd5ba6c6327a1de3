/*
 * Cuts an archive into volumes no larger than a given size. SplitIntoVolumes takes the writer's
 * blocks from an image with plain headers and fills one VolumeBuilder after another. A block that
 * fits goes in whole; a file block that does not is cut at the room left and continues in the next
 * volume under a rewritten header. Each builder has its own ArchiveWriter, which writes that
 * volume's main header and end block. All images stay in memory until the last is built, because
 * their number decides how many names are derived.
 */
#include "pack/volume_writer.h"

#include <cstring>

#include "archive/volume_name.h"
#include "crypto/crc32.h"

namespace vyk {
namespace {

// File header offsets of the fields a split part changes.
constexpr size_t kFlagsAt = 3;
constexpr size_t kPackLowAt = 7;
constexpr size_t kDataCrcAt = 16;
constexpr size_t kPackHighAt = 32;

constexpr size_t kMaxVolumes = 65535;  // the end block's volume number is 16 bits

// Stores the lowest byte first whatever the host's byte order. Set4 builds on this, so 0x11223344
// becomes 44 33 22 11. The caller makes sure the bytes exist.
void Set2(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set4(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Set2(b, at, v);
  Set2(b, at + 2, v >> 16);
}
uint16_t Get2(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The volatile pointer keeps the compiler from dropping these stores as dead writes ahead of
// clear().
void WipeString(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

// Only a is folded, and only its ASCII letters, so b has to be in lower case already.
bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// True when s ends in ".partN" (letter case ignored, N one or more digits).
bool EndsWithPartNumber(const std::string& s) {
  size_t digits = s.size();
  while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
  // digits is now the index of the first trailing digit: 6 for "a.part12", with ".part" in the
  // five characters before it. The test against 5 keeps the substr start from wrapping below zero.
  if (digits == s.size() || digits < 5) return false;
  return EqualsNoCase(s.substr(digits - 5, 5), ".part");
}

// One block of the archive as the writer made it, headers in plain form.
struct Block {
  uint8_t type;
  std::vector<uint8_t> header;
  std::vector<uint8_t> data;
};

// The blocks behind the main header, taken from an unencrypted image of the archive.
std::vector<Block> TakeBlocks(ArchiveWriter* writer) {
  // The password is taken out for one Finish call only, so that the headers can be cut from the
  // image as plain bytes and edited later.
  const MainHeaderBlock main = writer->main_header();
  MainHeaderBlock plain = main;
  plain.flags &= static_cast<uint16_t>(~kMainPassword);
  WipeString(&plain.header_password);
  writer->SetMainHeader(plain);
  const std::vector<uint8_t> image = writer->Finish();
  // Restores the password and flags; SplitIntoVolumes reads main_header() after this and builds
  // every volume from it.
  writer->SetMainHeader(main);
  std::vector<Block> blocks;
  for (const BlockInfo& info : writer->blocks()) {
    // Each volume gets a main header and an end block of its own, so the archive's are left out.
    if (info.type == kMainHead || info.type == kEndArcHead) continue;
    Block b;
    b.type = info.type;
    b.header.assign(image.begin() + static_cast<std::ptrdiff_t>(info.header_offset),
                    image.begin() + static_cast<std::ptrdiff_t>(info.header_offset + info.header_size));
    b.data.assign(image.begin() + static_cast<std::ptrdiff_t>(info.data_offset),
                  image.begin() + static_cast<std::ptrdiff_t>(info.data_offset + info.data_size));
    blocks.push_back(std::move(b));
  }
  return blocks;
}

}  // namespace

MainHeaderBlock VolumeMainHeader(const MainHeaderBlock& main, size_t index, bool old_names) {
  MainHeaderBlock m = main;
  m.flags |= kMainVolume;
  if (!old_names) m.flags |= kMainNewNumbering;
  if (index == 0) {
    m.flags |= kMainFirstVolume;
  } else {
    // The comment flag and the embedded bytes go together, so a later volume does not announce a
    // comment it lacks. The first-volume flag is cleared too, in case main arrived with it set.
    m.flags &= static_cast<uint16_t>(~(kMainFirstVolume | kMainComment));
    m.embedded.clear();
  }
  return m;
}

EndBlock VolumeEnd(size_t index, bool last) {
  EndBlock end;
  if (!last) end.flags = kEndNextVolume;
  end.vol_number = static_cast<uint16_t>(index);
  return end;
}

namespace {

// One volume being filled.
class VolumeBuilder {
 public:
  VolumeBuilder(const MainHeaderBlock& main, size_t index, bool old_names, size_t prefix)
      : main_(VolumeMainHeader(main, index, old_names)), index_(index), writer_(main_) {
    // Mark, main header and end block: measured on an empty volume, so that header encryption
    // and an embedded comment are counted exactly as Finish writes them.
    ArchiveWriter empty(main_);
    empty.AddEnd(VolumeEnd(index, false));
    // prefix is the module's size in the first volume, so the room worked out from fixed_ already
    // allows for what MakeSfx puts in front.
    fixed_ = prefix + empty.Finish().size();
    // With encrypted headers StoredHeaderSize rounds up to a multiple of 16 and adds 8: a 50-byte
    // header takes 64 + 8 = 72 bytes.
    encrypted_ = (main_.flags & kMainPassword) != 0 && !main_.header_password.empty();
  }
  ~VolumeBuilder() { WipeString(&main_.header_password); }

  size_t fixed() const { return fixed_; }
  bool empty() const { return blocks_ == 0; }

  // Bytes a header of `size` bytes takes in this volume.
  size_t StoredHeaderSize(size_t size) const { return encrypted_ ? 8 + ((size + 15) & ~size_t{15}) : size; }

  // header is a complete block header: checksum in bytes 0 and 1, type in byte 2, flags from byte
  // 3. It must be at least kBlockPrefixSize long, as the body is what follows that prefix.
  void Add(const std::vector<uint8_t>& header, const uint8_t* data, size_t size) {
    const uint16_t flags = Get2(header, kFlagsAt);
    const std::vector<uint8_t> body(header.begin() + kBlockPrefixSize, header.end());
    // The header bytes are complete; the stored checksum is passed on unchanged.
    writer_.AddRawBlock(header[2], flags, body, std::vector<uint8_t>(data, data + size), Get2(header, 0));
    ++blocks_;
  }

  std::vector<uint8_t> Finish(bool last, const std::vector<uint8_t>* module) {
    writer_.AddEnd(VolumeEnd(index_, last));
    std::vector<uint8_t> bytes = writer_.Finish();
    // The image is finished, so the writer is handed a header without the password. main_ keeps
    // its copy until the destructor wipes it.
    MainHeaderBlock scrubbed = main_;
    WipeString(&scrubbed.header_password);
    writer_.SetMainHeader(scrubbed);
    if (module != nullptr) bytes = MakeSfx(*module, bytes);
    return bytes;
  }

 private:
  MainHeaderBlock main_;
  size_t index_;
  ArchiveWriter writer_;
  size_t fixed_ = 0;
  bool encrypted_ = false;
  size_t blocks_ = 0;
};

// The header of one part of a split entry: continuation flags, the part's packed size, and the
// checksum of its packed bytes when another part follows.
std::vector<uint8_t> PartHeader(const std::vector<uint8_t>& header, const uint8_t* data,
                                size_t size, bool before, bool after) {
  std::vector<uint8_t> h = header;
  uint16_t flags = Get2(h, kFlagsAt);
  if (before) flags |= kFileSplitBefore;
  if (after) flags |= kFileSplitAfter;
  Set2(h, kFlagsAt, flags);
  Set4(h, kPackLowAt, static_cast<uint32_t>(size));
  if ((flags & kFileLarge) != 0) Set4(h, kPackHighAt, static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32));
  // A part with nothing after it keeps the checksum field of the original header.
  if (after) Set4(h, kDataCrcAt, ~Crc32Update(kCrc32Seed, data, size));
  // Has to come last: it covers all bytes from offset 2 on, including the fields just changed. The
  // low 16 bits of the CRC are stored.
  Set2(h, 0, static_cast<uint16_t>(~Crc32Update(kCrc32Seed, h.data() + 2, h.size() - 2)));
  return h;
}

}  // namespace

// Accepts digits and at most one unit letter, in powers of 1024: "15m" gives 15 << 20 = 15728640.
// *size is written only on success.
bool ParseVolumeSize(const char* text, uint64_t* size) {
  uint64_t value = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Tested before multiplying: a value up to this bound still fits in 64 bits after times ten
    // plus nine.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  int shift = 0;
  switch (*p) {
    case 0: break;
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: return false;
  }
  if (*p != 0 && p[1] != 0) return false;
  // Refuses zero and keeps the shifted result at 2^63 or below; with "g" the number itself may be
  // at most 2^33.
  if (value == 0 || value > (uint64_t{1} << (63 - shift))) return false;
  *size = value << shift;
  return true;
}

// With new names "out" and "out.vyk" both become "out.part1.vyk", "out.part3" becomes
// "out.part3.vyk", and "out.part3.vyk" stays as it is. With old names only a missing extension is
// added.
std::string FirstVolumeName(const std::string& archive_name, bool old_names, bool sfx) {
  const char* default_extension = sfx ? "sfx" : "vyk";
  const size_t slash = archive_name.find_last_of("/\\");
  const size_t name_part = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = archive_name.rfind('.');
  // A dot in a directory name, as in "v1.2/out", does not start an extension.
  if (dot != std::string::npos && dot < name_part) dot = std::string::npos;
  if (old_names) return dot == std::string::npos ? archive_name + "." + default_extension : archive_name;
  std::string stem = archive_name;
  std::string extension = default_extension;
  if (dot != std::string::npos && !EndsWithPartNumber(archive_name)) {
    stem = archive_name.substr(0, dot);
    extension = archive_name.substr(dot + 1);
    if (extension.empty()) extension = default_extension;
  }
  if (!EndsWithPartNumber(stem)) stem += ".part1";
  return stem + "." + extension;
}

bool VolumeNames(const std::string& first, bool old_names, size_t count,
                 std::vector<std::string>* names, std::string* error) {
  names->clear();
  // Leaves space for the terminating zero, which the memcpy below copies along with the name.
  if (first.size() >= kVolumeNameCapacity) {
    *error = "the volume name " + first + " is longer than 1023 bytes";
    return false;
  }
  char name[kVolumeNameCapacity] = {};
  std::memcpy(name, first.c_str(), first.size() + 1);
  names->push_back(first);
  while (names->size() < count) {
    // The buffer is rewritten in place, so each call derives the next name from the one before.
    if (!DeriveVolumeName(name, nullptr, 0, old_names)) {
      *error = "no name follows the volume " + std::string(name) + " within 1023 bytes";
      return false;
    }
    names->push_back(name);
  }
  return true;
}

bool SplitIntoVolumes(ArchiveWriter* writer, const VolumeSetOptions& options,
                      const std::string& first_name, std::vector<VolumeFile>* volumes,
                      std::string* error) {
  volumes->clear();
  const std::vector<Block> blocks = TakeBlocks(writer);
  MainHeaderBlock main = writer->main_header();
  const uint64_t limit = options.volume_size;
  std::vector<std::vector<uint8_t>> images;

  // Every error exit up to the end of the placing loop goes through here, so the local copy of the
  // password is wiped each time.
  auto fail = [&](const std::string& message) {
    WipeString(&main.header_password);
    *error = message;
    return false;
  };
  auto too_small = [&](size_t volume_index) {
    return fail("a volume size of " + std::to_string(limit) + " bytes leaves no room for the " +
                (volume_index == 0 && options.module != nullptr ? "module and " : "") +
                "first block of volume " + std::to_string(volume_index + 1));
  };

  for (const Block& b : blocks) {
    // A header with an added-data size cannot be passed on as it is.
    if ((Get2(b.header, kFlagsAt) & kLongBlock) != 0) return fail("blocks with added data cannot be split into volumes");
  }
  size_t next = 0;        // block being placed
  size_t offset = 0;      // packed bytes of it already placed in earlier volumes
  // The first condition yields one volume even when the archive has no blocks.
  while (images.empty() || next < blocks.size()) {
    const size_t index = images.size();
    if (index == kMaxVolumes) return fail("more than 65535 volumes");
    const size_t prefix = index == 0 && options.module != nullptr ? options.module->size() : 0;
    VolumeBuilder volume(main, index, options.old_names, prefix);
    // Checked before the subtraction below, which would wrap around if the fixed bytes exceeded
    // the limit.
    if (volume.fixed() >= limit) return too_small(index);
    uint64_t room = limit - volume.fixed();
    while (next < blocks.size()) {
      const Block& b = blocks[next];
      const size_t rest = b.data.size() - offset;
      const size_t stored = volume.StoredHeaderSize(b.header.size());
      const uint8_t* data = b.data.data() + offset;
      if (stored + rest <= room) {
        // An offset of zero means the block was never cut, so its header and checksum go out
        // unchanged; otherwise this is the final part of a split entry.
        if (offset == 0) {
          volume.Add(b.header, data, rest);
        } else {
          volume.Add(PartHeader(b.header, data, rest, true, false), data, rest);
        }
        room -= stored + rest;
        ++next;
        offset = 0;
        continue;
      }
      // Only file entries with packed data are split; any other block moves whole.
      const bool splittable = b.type == kFileHead && rest > 0 && (Get2(b.header, kFlagsAt) & kFilePartialCrc) == 0;
      // room must exceed the header strictly, so each part carries at least one packed byte and
      // the loop advances.
      if (splittable && room > stored) {
        // Always less than rest, since the whole did not fit, so another part surely follows. With
        // a limit of 1000, 40 fixed bytes and a plain 60-byte header, 2000 packed bytes go out as
        // 900, 900 and 200.
        const size_t part = static_cast<size_t>(room - stored);
        volume.Add(PartHeader(b.header, data, part, offset != 0, true), data, part);
        offset += part;
      } else if (volume.empty()) {
        // The block does not fit even with the volume to itself, so the split fails here instead
        // of producing empty volumes without end.
        return too_small(index);
      }
      // next and offset carry over, so the following volume resumes exactly where this one
      // stopped.
      break;
    }
    const bool last = next == blocks.size();
    images.push_back(volume.Finish(last, index == 0 ? options.module : nullptr));
    if (images.back().size() > limit) return fail("internal error: volume larger than the limit");
  }
  WipeString(&main.header_password);

  std::vector<std::string> names;
  // *volumes is filled only after every name has been derived, so a failure here leaves it empty.
  if (!VolumeNames(first_name, options.old_names, images.size(), &names, error)) return false;
  for (size_t i = 0; i < images.size(); ++i) volumes->push_back(VolumeFile{names[i], std::move(images[i])});
  return true;
}

}  // namespace vyk
