// Writer of VYK archives and self-extracting executables.
//
// The writer can produce every block and field of the format with correct checksums, and, for
// test fixtures, deliberately wrong ones (checksum, size and flag overrides, trailing header
// bytes, raw blocks and raw bytes). Typical use:
//
//   ArchiveWriter w;                       // mark + plain main header
//   w.AddFile(StoredFile("dir\\a.txt", "hello"));
//   w.AddFile(DirectoryEntry("dir"));
//   w.AddEnd();
//   std::vector<uint8_t> sfx = MakeSfx(ReadFileBytes(module_path), w.Finish());
//
// Blocks are written in the order they are added, behind the mark and the main header. The main
// header may be set at any time before Finish.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_records.h"  // the block format: types, flags, host systems
#include "pack/filter_plan.h"
#include "pack/salt_source.h"

namespace vyk {

inline constexpr uint8_t kArchiveMark[7] = {'V', 'y', 'k', '!', 0x1A, 0x07, 0x00};

// DOS packed date and time; seconds are truncated to even values.
uint32_t DosTime(int year, int month, int day, int hour, int minute, int second);
inline constexpr uint32_t kDefaultDosTime = (40u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5);

// One time of the extended-times field. For the modification time the DOS value is not written
// (the header's own time is used); for the others it is.
struct ExtTime {
  bool present = false;
  uint32_t dos_time = 0;
  bool odd_second = false;   // adds one second to the even DOS seconds
  uint32_t fraction = 0;     // sub-second part in 100 ns units, at most 24 bits
  int fraction_bytes = -1;   // 0..3; -1 picks the fewest bytes that hold `fraction` exactly
};
struct ExtTimes {
  ExtTime mtime, ctime, atime, arctime;
};

// One file header (type 0x74) or data block header (type 0x7A) and its data.
struct EntryBlock {
  enum class NameForm { kPlain, kUtf8, kEncoded };

  uint8_t block_type = kFileHead;  // kNewSubHead for data blocks (CMT, STM, AV)

  std::string name;              // the 8-bit name as stored (the caller's separators)
  std::u16string wide_name;      // with kUtf8 (empty: `name` is taken as UTF-8) or kEncoded
  NameForm name_form = NameForm::kPlain;
  std::vector<uint8_t> data;     // unpacked content

  uint8_t host_os = kHostUnix;
  uint32_t attributes = 0x81A4;  // host-system form; 0x41ED is a usual Unix directory
  uint32_t dos_time = kDefaultDosTime;
  uint8_t unp_ver = 29;          // 36 selects the input-preserving key derivation
  char method = '0';             // '0' stored; '1'..'5' compressed at that level
  // How a compressed entry is coded: LZ blocks, PPM blocks, or whichever comes out smaller
  // (by compressing both ways; only for entries no solid entry follows) or suits the
  // content (text gets PPM).
  enum class Codec { kLz, kPpm, kChooseByTrial, kChooseByContent };
  Codec codec = Codec::kLz;
  int ppm_order = 6;             // 2..64
  int ppm_megabytes = 16;        // 1..256
  bool directory = false;        // dictionary bits all set; no data
  int dict_class = 0;            // 0..6
  bool solid = false;            // continue the compressor state of the previous compressed entry
  // LZ output that is not smaller than the data is replaced by a stored entry (method '0');
  // the compressor state is then dropped, so no solid entry may follow.
  bool store_if_larger = false;
  FilterChoice filter;             // filters over the data, in LZ or PPM entries (none by default)
  bool split_before = false, split_after = false;
  bool large_sizes = false;      // 64-bit size fields; set automatically for sizes >= 4 GiB
  bool unknown_unpacked_size = false;
  bool versioned_name = false;   // flag only: the caller puts ";N" into the name
  bool partial_checksum = false; // checksum ends after the parsed fields (trailing bytes uncovered)

  std::string password;          // non-empty: the data is encrypted (AES-128 CBC, padded to 16)
  std::optional<std::array<uint8_t, 8>> salt;  // written with the salt flag, used for the key

  std::optional<ExtTimes> ext_times;
  std::vector<uint8_t> sub_data; // data blocks only: bytes between the name and the salt

  // Fixture controls. packed_data replaces compression and encryption: the bytes are written as
  // they are (unpacked size and CRC still come from `data` unless overridden).
  std::optional<std::vector<uint8_t>> packed_data;
  std::optional<uint32_t> data_crc_override;
  std::optional<uint16_t> header_crc_override;
  std::optional<uint16_t> head_size_override;
  std::optional<uint64_t> pack_size_override;
  std::optional<uint64_t> unp_size_override;
  std::optional<uint16_t> name_size_override;
  uint16_t extra_flags = 0;                    // ORed into the computed flags
  std::optional<uint16_t> flags_override;      // replaces the computed flags
  std::vector<uint8_t> trailing_header_bytes;  // after the last field, inside the header size
  std::optional<std::array<uint8_t, 8>> header_salt;  // salt of this header when headers are encrypted
};

// Common entries.
EntryBlock StoredFile(std::string name, std::string_view content);
EntryBlock StoredFile(std::string name, std::vector<uint8_t> content);
EntryBlock DirectoryEntry(std::string name);  // host 3, attributes 0x41ED
// Data blocks: comment text (8-bit, or 16-bit characters with attribute bit 0), stream name,
// authenticity data.
EntryBlock CommentBlock(std::string_view text);
EntryBlock WideCommentBlock(std::u16string_view text);
EntryBlock StreamBlock(std::u16string_view stream_name);
EntryBlock AvBlock(std::vector<uint8_t> content = {});

struct MainHeaderBlock {
  uint16_t flags = 0;
  uint16_t high_pos_av = 0;
  uint32_t pos_av = 0;
  // Written (and flag 0x0200 set) when given; also written, as 0, when flags carry 0x0200.
  std::optional<uint8_t> encrypt_version;
  // With flag 0x0080: headers after the main header are encrypted with this password. The key
  // derivation preserves its input when the encryption version is above 35.
  std::string header_password;
  // Bytes embedded after the 13 fixed bytes (flag 0x0002 sets this up; see OldCommentBlock).
  std::vector<uint8_t> embedded;
  std::optional<uint16_t> header_crc_override;
  std::optional<uint16_t> head_size_override;
};

// A type 0x75 block to embed in a main header with flag 0x0002.
std::vector<uint8_t> OldCommentBlock(std::string_view text);

struct EndBlock {
  uint16_t flags = 0;
  std::optional<uint32_t> data_crc;    // sets flag 0x0002
  std::optional<uint16_t> vol_number;  // sets flag 0x0008
  std::optional<uint16_t> header_crc_override;
  std::optional<uint16_t> head_size_override;
  std::vector<uint8_t> trailing_header_bytes;
  std::optional<std::array<uint8_t, 8>> header_salt;
};

// Where one block landed in the output of Finish, so that tests can mangle bytes afterwards.
struct BlockInfo {
  uint8_t type = 0;
  size_t offset = 0;         // first byte of the block (the header salt when headers are encrypted)
  size_t header_offset = 0;  // first byte of the (possibly encrypted) header
  size_t header_size = 0;    // as in the header-size field
  size_t stored_header_size = 0;  // bytes taken on disk: salt and padding included
  size_t data_offset = 0;    // packed data or added data
  size_t data_size = 0;
};

class ProgressMeter;
class PackedStream;  // compressor state carried between entries (pack/packed_stream.h)

class ArchiveWriter {
 public:
  explicit ArchiveWriter(const MainHeaderBlock& main = {});
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void SetMainHeader(const MainHeaderBlock& main) { main_ = main; }
  const MainHeaderBlock& main_header() const { return main_; }

  // Salts the writer makes itself (header salts) come from the system's random source unless a
  // seed is given here; then they are reproducible.
  void SetSaltSeed(uint64_t seed);

  // The compressor reports how far into each entry it has come (nullptr: nobody listens).
  void SetProgress(ProgressMeter* progress) { progress_ = progress; }

  // Each returns false (with error()) when the entry cannot be made: a password longer than
  // 127 bytes, a name field or header longer than 65535 bytes.
  bool Add(const EntryBlock& entry);          // as entry.block_type says
  bool AddFile(const EntryBlock& entry);      // a file header whatever block_type says
  bool AddDataBlock(const EntryBlock& block); // a data block header likewise
  // Any block: prefix, then (with flag 0x8000) the 32-bit size of added_data, then body, then
  // added_data after the header.
  void AddRawBlock(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body,
                   const std::vector<uint8_t>& added_data = {},
                   std::optional<uint16_t> header_crc_override = std::nullopt);
  // Bytes written verbatim at this place (never encrypted).
  void AddBytes(const std::vector<uint8_t>& bytes);
  void AddEnd(const EndBlock& end = {});

  // The whole archive: mark, main header, blocks. May be called more than once.
  std::vector<uint8_t> Finish();
  const std::vector<BlockInfo>& blocks() const { return blocks_; }  // after Finish
  const std::string& error() const { return error_; }

 private:
  struct Pending {
    uint8_t type;
    bool raw_bytes;             // AddBytes: `header` written verbatim, nothing else
    std::vector<uint8_t> header;  // plain header bytes
    std::vector<uint8_t> data;    // packed or added data
    std::optional<std::array<uint8_t, 8>> header_salt;
  };
  bool AddEntry(uint8_t type, const EntryBlock& entry);

  MainHeaderBlock main_;
  std::vector<Pending> pending_;
  std::vector<BlockInfo> blocks_;
  std::string error_;
  std::unique_ptr<PackedStream> lz_;
  ProgressMeter* progress_ = nullptr;  // not owned
  SaltSource salts_;
};

// The fields of an entry's header that its data decides.
struct EntryHeaderFields {
  uint64_t unp_size = 0;
  uint64_t pack_size = 0;
  uint32_t crc = 0;     // of the unpacked data, or of this part's packed bytes when one follows
  char method = '0';
  bool large = false;   // 64-bit size fields
};

// The plain header of a file (type 0x74) or data block (0x7A) for `e` (its fixture overrides
// included) with those fields. False with *error when the name field or header is too long.
bool EntryHeader(uint8_t type, const EntryBlock& e, const EntryHeaderFields& fields, std::vector<uint8_t>* header,
                 std::string* error);

// One archive in a few lines: the entries (file or data blocks by their block_type), then an
// end block. Returns an empty vector when an entry cannot be made.
std::vector<uint8_t> BuildArchive(const std::vector<EntryBlock>& entries,
                                  const MainHeaderBlock& main = {});

// Self-extracting layout: the module's bytes, then the archive from its mark on.
std::vector<uint8_t> MakeSfx(const std::vector<uint8_t>& module, const std::vector<uint8_t>& archive);

// Encoded Unicode form of `wide` against the 8-bit `name` (the bytes that follow the zero byte
// in the name field). Characters the 8-bit name matches position by position are copied from it.
std::vector<uint8_t> EncodeWideName(std::string_view name, std::u16string_view wide);
// UTF-8 of a UTF-16 string (surrogate pairs become 4-byte sequences; lone surrogates 3 bytes).
std::string WideToUtf8(std::u16string_view wide);
// UTF-8 to UTF-16; false for malformed input.
bool Utf8ToUtf16(std::string_view utf8, std::u16string* wide);

// Whole-file helpers. WriteFile replaces the file (mode 0755 when executable, else 0644).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);  // empty when unreadable
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, bool executable);

}  // namespace vyk
