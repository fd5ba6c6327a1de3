// A small independent reader of archive bytes for the writer's tests: it walks the blocks as
// the module's reader does and exposes every raw field, so that tests can check what the writer
// put where without depending on the module's reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test {

struct ParsedTime {
  bool present = false;
  uint32_t dos_time = 0;  // for the modification time: the header's own time
  bool odd_second = false;
  int fraction_bytes = 0;
  uint32_t fraction = 0;
};

struct ParsedBlock {
  size_t offset = 0;  // start of the block (the salt when headers are encrypted)
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  uint16_t stored_crc = 0;
  uint16_t computed_crc = 0;  // by the reader's rule, including the partial rule of flag 0x0008
  std::vector<uint8_t> header;  // the plain header bytes
  // Main header.
  uint16_t high_pos_av = 0;
  uint32_t pos_av = 0;
  int encrypt_version = -1;  // -1 when the byte is absent
  // File and data block headers.
  uint32_t pack_low = 0, unp_low = 0, pack_high = 0, unp_high = 0;
  uint8_t host = 0;
  uint32_t file_crc = 0, dos_time = 0, attributes = 0;
  uint8_t unp_ver = 0;
  char method = 0;
  uint16_t name_size = 0;
  std::string name_field;
  std::vector<uint8_t> sub_data;
  bool has_salt = false;
  uint8_t salt[8] = {};
  ParsedTime times[4];  // modification, creation, access, archiving
  std::vector<uint8_t> data;  // packed or added data
  // End block.
  uint32_t arc_data_crc = 0;
  uint16_t vol_number = 0;
  uint32_t added_size = 0;  // other blocks with flag 0x8000
};

struct ParsedArchive {
  bool ok = false;
  std::string error;
  size_t start = 0;  // offset of the mark
  std::vector<ParsedBlock> blocks;  // the main header first
};

// Finds the mark at offset `start` (or searches for it when start is npos), then walks to the
// end block or the end of the bytes. The password decrypts encrypted headers.
ParsedArchive ParseArchive(const std::vector<uint8_t>& bytes, const std::string& password = "",
                           size_t start = std::string::npos);

// Decrypts an entry's packed data with the module's decryptor, keyed as extraction keys it.
std::vector<uint8_t> DecryptEntryData(const ParsedBlock& block, const std::string& password);

// The file and data blocks only.
std::vector<const ParsedBlock*> Entries(const ParsedArchive& a);

}  // namespace vyk::test
