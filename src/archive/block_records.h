// In-memory records of the archive's block headers, and the constants of the block format.
//
// Plain records: the reader fills them field by field; everything else reads them. Multi-byte
// fields are stored little-endian on disk; here they are native values. 64-bit sizes are two
// 32-bit halves on disk and are also kept combined in full_pack_size / full_unp_size.
#pragma once

#include <cstdint>

#include "decompress/lz_format.h"
#include "support/grow_array.h"
#include "support/time_record.h"
#include "support/wide.h"

namespace vyk {

// The format constants live in an inline namespace: code that uses them sees plain vyk names;
// the writer (pack/) uses the same constants.
inline namespace block_format {

// Block types (the byte at offset 2 of every block header).
inline constexpr uint32_t kMarkBlock = 0x72;
inline constexpr uint32_t kMainHead = 0x73;
inline constexpr uint32_t kFileHead = 0x74;
inline constexpr uint32_t kCommHead = 0x75;
inline constexpr uint32_t kAvHead = 0x76;
inline constexpr uint32_t kSubHead = 0x77;
inline constexpr uint32_t kProtectHead = 0x78;
inline constexpr uint32_t kSignHead = 0x79;
inline constexpr uint32_t kNewSubHead = 0x7A;
inline constexpr uint32_t kEndArcHead = 0x7B;

// Size of the common prefix: checksum (2), type (1), flags (2), header size (2).
inline constexpr int kBlockPrefixSize = 7;
// Size of the mark in front of the main header.
inline constexpr int kMarkSize = 7;
// Main header size without and with the encryption-version byte.
inline constexpr int kMainHeadSize = 13;
inline constexpr int kMainHeadSizeWithVersion = 14;
// Fixed part of a file or data block header, without and with the 64-bit size halves.
inline constexpr int kFileHeadFixedSize = 32;
inline constexpr int kFileHeadLargeFixedSize = 40;

// Flag of any block: a 32-bit added-data size follows the prefix (for block types the
// reader does not otherwise parse).
inline constexpr uint16_t kLongBlock = 0x8000;

// Main header flags.
inline constexpr uint16_t kMainVolume = 0x0001;
inline constexpr uint16_t kMainComment = 0x0002;
inline constexpr uint16_t kMainLock = 0x0004;
inline constexpr uint16_t kMainSolid = 0x0008;
inline constexpr uint16_t kMainNewNumbering = 0x0010;
inline constexpr uint16_t kMainAuthenticity = 0x0020;
inline constexpr uint16_t kMainProtect = 0x0040;
inline constexpr uint16_t kMainPassword = 0x0080;
inline constexpr uint16_t kMainFirstVolume = 0x0100;
inline constexpr uint16_t kMainEncryptVersion = 0x0200;

// File and data block header flags.
inline constexpr uint16_t kFileSplitBefore = 0x0001;
inline constexpr uint16_t kFileSplitAfter = 0x0002;
inline constexpr uint16_t kFileEncrypted = 0x0004;
inline constexpr uint16_t kFilePartialCrc = 0x0008;  // checksum covers only the parsed fields
inline constexpr uint16_t kFileSolid = 0x0010;
inline constexpr uint16_t kFileDictionaryMask = 0x00E0;
inline constexpr uint16_t kFileDirectory = 0x00E0;  // all three dictionary bits set
inline constexpr uint16_t kFileLarge = 0x0100;
inline constexpr uint16_t kFileUnicode = 0x0200;
inline constexpr uint16_t kFileSalt = 0x0400;
inline constexpr uint16_t kFileVersion = 0x0800;
inline constexpr uint16_t kFileExtTime = 0x1000;

// End-of-archive flags.
inline constexpr uint16_t kEndNextVolume = 0x0001;
inline constexpr uint16_t kEndDataCrc = 0x0002;
inline constexpr uint16_t kEndRevSpace = 0x0004;
inline constexpr uint16_t kEndVolumeNumber = 0x0008;

// Host systems (file header offset 15).
inline constexpr uint8_t kHostDos = 0;
inline constexpr uint8_t kHostOs2 = 1;
inline constexpr uint8_t kHostWin32 = 2;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostMacOs = 4;
inline constexpr uint8_t kHostBeOs = 5;

// Method byte of a stored entry ('0'); '1' to '5' are packed at rising levels.
inline constexpr uint8_t kMethodStored = '0';

// What an unpack version (of an entry or data block; for the key derivation also the main
// header's encryption version) says. Versions count tenths: 29 is 2.9.
// The versions whose packed data the LZ decoder reads: IsLzVersion, in decompress/lz_format.h.
// Versions above 35 derive the key from the password with the hash input preserved.
inline constexpr bool KeyPreservesInput(int version) { return version > 35; }
// Versions of 28 and below are encrypted with older ciphers, which this program does not have.
inline constexpr bool UsesOlderCipher(int version) { return version <= 28; }
// Versions below 20 mark a directory only by its attribute bit, not by the dictionary bits.
inline constexpr bool MarksDirectoryByAttribute(int version) { return version < 20; }
// From version 20 on, a solid archive's entry without the solid flag starts a new solid group,
// and a split entry's data checksum covers its packed part in each volume.
inline constexpr bool IsVersion20OrLater(int version) { return version >= 20; }
// Versions above 28 set the first-volume flag of the main header on a set's first volume.
inline constexpr bool SetsFirstVolumeFlag(int version) { return version > 28; }

// Capacity of the name buffers (at most 1023 characters and the terminator).
inline constexpr int kNameCapacity = 1024;
// At most this many bytes of a name field are taken in.
inline constexpr int kMaxNameField = 4095;

// Unknown unpacked size: stored as this high half with a low half of 0.
inline constexpr uint32_t kUnknownSizeHigh = 0x7FFFFFFF;

// Names of the data blocks the program acts on.
inline constexpr char kCommentBlockName[] = "CMT";
inline constexpr char kStreamBlockName[] = "STM";
inline constexpr char kAuthenticityBlockName[] = "AV";

}  // namespace block_format

struct ArchiveHeader {
  uint16_t head_crc = 0;
  uint32_t head_type = kMainHead;
  uint16_t flags = 0;
  uint16_t head_size = kMainHeadSize;
  uint16_t high_pos_av = 0;
  uint32_t pos_av = 0;
  uint8_t encrypt_version = 0;
};

struct FileHeader {
  uint16_t head_crc = 0;
  uint32_t head_type = kFileHead;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  uint32_t pack_size = 0;
  uint32_t unp_size = 0;  // 0 for an unknown size
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;  // DOS packed date and time
  uint8_t unp_ver = 0;
  uint8_t method = 0;  // '0' .. '5'
  uint16_t name_size = 0;
  uint32_t file_attr = 0;
  uint32_t stored_attr = 0;  // file_attr as stored, kept when NormaliseAttributes replaces it
  uint32_t high_pack_size = 0;
  uint32_t high_unp_size = 0;  // kUnknownSizeHigh for an unknown size
  char file_name[kNameCapacity] = {};
  WideChar file_name_w[kNameCapacity] = {};
  GrowArray<uint8_t> sub_data;  // data-block bytes between name and salt (data blocks only)
  uint8_t salt[8] = {};
  TimeRecord mtime, ctime, atime, arctime;
  uint64_t full_pack_size = 0;
  uint64_t full_unp_size = 0;
};

// A data block header has the layout of a file header.
using DataHeader = FileHeader;

struct EndArchiveHeader {
  uint16_t head_crc = 0;
  uint32_t head_type = kEndArcHead;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  uint32_t arc_data_crc = 0;
  uint16_t vol_number = 0;
};

}  // namespace vyk
