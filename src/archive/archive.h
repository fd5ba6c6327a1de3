// The archive reader: an open file that knows the block format. It finds the archive inside
// the file (at offset 0, or behind a self-extracting module), checks the main header, and hands
// out one block header at a time together with the position of the following block.
//
// Walking an archive: OpenOrReport, LocateArchive, then ReadNextHeader until it returns 0 or
// the current block type is kEndArcHead, handling each block and calling SkipToNextBlock after it.
#pragma once

#include <cstdint>

#include "archive/block_records.h"
#include "crypto/decryptor.h"
#include "support/file.h"
#include "support/wide.h"

namespace vyk {

struct RunOptions;

// The mark search reads one window of this size (less 16 bytes) behind the first 7 bytes.
inline constexpr int kMarkSearchWindow = 0x80000;

// True when the seven bytes at p are the archive mark.
bool IsArchiveMark(const uint8_t* p);

class Archive : public File {
 public:
  // Without options the archive uses a default-constructed set of its own.
  explicit Archive(RunOptions* options = nullptr);
  ~Archive() override;

  // Finds the mark from the current position (the start of the file), reads and checks the
  // main header and scans the leading blocks; the file is left at the first block after the
  // main header. False when the file holds no archive (nothing printed for that case).
  bool LocateArchive(bool accept_damaged_main_header);
  // Header bytes taken in; 0 at the end or on failure (reported as the block format requires).
  int ReadNextHeader();
  void SkipToNextBlock();
  // Header bytes of the first following block of that type, or 0.
  int FindBlockOfType(uint32_t type);
  // Header bytes of the first following data block with exactly that name, or 0.
  int FindNamedDataBlock(const char* name);
  // LocateArchive, or "\nERROR: Bad archive %s\n" and the end of the run with status 2.
  void RequireArchive(bool accept_damaged_main_header);

  bool IsDirectory() const;
  bool IsVolumeLabel() const;
  // For Unix-like and later hosts the attributes are in the host's own form: replaced by the DOS
  // directory attribute for a directory and the archive attribute for anything else. The stored
  // value stays in stored_attr (extraction applies a Unix host's permission bits from it).
  void NormaliseAttributes();

  // Prints the archive comment, if there is one that can be read and shown.
  void ShowArchiveComment();
  // The archive comment's 8-bit text into text (a fresh array); true when one was read and is
  // not empty. An old-style comment inside the main header is passed over, never shown.
  bool LoadArchiveComment(GrowArray<uint8_t>& text);
  // The text of the current comment data block into text; its length, 0 when it could not be
  // read (ReadDataBlock has reported why).
  int LoadCommentText(GrowArray<uint8_t>& text);
  // Reads the data of the current data block (the file stands at its data) into output, or into
  // destination, through the archive's own data-block pipe and a decoder of its own. True when
  // read and its checksum matches; failures are reported as the data-block rules say and leave
  // output empty.
  bool ReadDataBlock(GrowArray<uint8_t>* output, File* destination);

  RunOptions& options() { return *options_; }

  // Reads up to count bytes at offset without moving the file or reporting anything: bytes read,
  // -1 on an error or when the file is not open.
  int PeekAt(int64_t offset, void* buffer, int count);
  // The current block is an entry about to be decoded with password: the keys of the encrypted
  // entries after it start deriving on other cores, where there are any (key_read_ahead.h).
  void ReadAheadEntryKeys(const char* password);

  // Public state read by extraction, listing and the volume switch.
  uint8_t mark[kMarkSize] = {};
  uint32_t start_offset = 0;
  ArchiveHeader main_header;
  FileHeader file_header;
  DataHeader data_header;
  EndArchiveHeader end_header;
  int64_t current_block_pos = 0;
  int64_t next_block_pos = 0;
  uint32_t current_block_type = 0;
  uint16_t computed_header_crc = 0;
  bool volume = false;
  bool solid = false;
  bool locked = false;
  bool recovery_present = false;
  bool headers_encrypted = false;
  bool comment_present = false;
  bool not_first_volume = false;
  bool damaged_header = false;
  char first_volume_name[kNameCapacity] = {};
  WideChar first_volume_name_w[kNameCapacity] = {};
  uint8_t header_salt[8] = {};
  Decryptor header_decryptor;

 private:
  bool FindMark();
  void ScanLeadingBlocks();
  // Fills file_header or data_header from the rest of a type 0x74 / 0x7A header.
  void ReadFileBlock(class HeaderReader& reader, FileHeader& header, bool is_data_block);
  // Sets the damaged-header flag; prints the message and records code unless in the scan.
  void ReportCorruptHeader(const char* name, uint32_t code);
  bool EndBlockMayPassUnchecked();

  RunOptions* options_;
  RunOptions* own_options_ = nullptr;
  class DataBlockIo* data_io_ = nullptr;  // owned; made when the first data block is read
  class KeyReadAhead* key_read_ahead_ = nullptr;  // owned; made when first asked to read ahead
  bool quiet_scan_ = false;  // set while LocateArchive scans the leading blocks
};

}  // namespace vyk
