// Writing an archive straight to its file (or volume files) as the entries are packed, so that
// memory stays bounded whatever the input's size.
//
// Each entry's header is written first with provisional fields and rewritten once its packed
// size and checksums are known (headers have fixed sizes, encrypted ones too). Volumes are cut
// while writing: a part that continues in the next volume carries the checksum of its own
// packed bytes, as the in-memory splitter makes them. Output goes to temporary files beside
// the final names, renamed when the archive is complete, so a failed run leaves no half an
// archive under a final name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace vyk {

class PackedStream;
class ProgressMeter;

// Bytes of an entry read in pieces; Rewind starts over (for an entry stored after all).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills buf with up to `size` bytes; fewer only at the end. False on a read error.
  virtual bool Read(uint8_t* buf, size_t size, size_t* got) = 0;
  virtual bool Rewind() = 0;
};

// An open file, read up to `limit` bytes (its size when opened: a file that grows while it is
// read is taken as it was).
class FileSource : public ByteSource {
 public:
  FileSource(int fd, uint64_t limit) : fd_(fd), limit_(limit) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool Read(uint8_t* buf, size_t size, size_t* got) override;
  bool Rewind() override;

 private:
  int fd_;
  uint64_t limit_;
  uint64_t done_ = 0;
};

// Bytes in memory.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* buf, size_t size, size_t* got) override;
  bool Rewind() override {
    done_ = 0;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t done_ = 0;
};

struct StreamDestination {
  std::string path;            // the archive, or the first volume
  uint64_t volume_size = 0;    // 0: one file; else the upper limit of every volume file
  bool old_names = false;      // volume naming scheme (see volume_writer.h)
  const std::vector<uint8_t>* module = nullptr;  // self-extracting: these bytes come first
};

struct WrittenFile {
  std::string name;
  uint64_t size = 0;
};

class ArchiveStreamWriter {
 public:
  ArchiveStreamWriter(const MainHeaderBlock& main, const StreamDestination& destination);
  ~ArchiveStreamWriter();  // removes the temporary files of an archive not finished
  ArchiveStreamWriter(const ArchiveStreamWriter&) = delete;
  ArchiveStreamWriter& operator=(const ArchiveStreamWriter&) = delete;

  // Header salts from this seed instead of the system's random source (reproducible output).
  void SetSaltSeed(uint64_t seed);

  // Creates the first file and writes the module, the mark and the main header.
  bool Open(std::string* error);
  // A file or data block (by e.block_type) whose data comes from `source`, `expected_size`
  // bytes as far as known. e's own data is not used; its packed_data, when set, is written
  // as it is. The entry is compressed, stored or encrypted as the fixture writer's Add does
  // with the same fields, with these differences for entries it cannot hold whole: choices
  // come from the first bytes (see PackedStream), 64-bit sizes are chosen from the expected
  // size, and an entry that grows past its expected size when packed is stored at once.
  bool Add(const EntryBlock& e, ByteSource* source, uint64_t expected_size, ProgressMeter* progress,
           std::string* error);
  bool Add(const EntryBlock& e, std::string* error);  // e.data as the source
  // The end block, then the files get their final names. The names and sizes written.
  bool Finish(std::string* error);
  const std::vector<WrittenFile>& files() const { return files_; }

 private:
  struct Part {
    size_t volume;
    uint64_t header_at;  // offset of the stored header in its volume file
    uint64_t size = 0;   // packed bytes in this volume
    uint32_t crc = kCrcSeed;
    std::array<uint8_t, 8> salt{};  // of the header, when headers are encrypted
  };
  static constexpr uint32_t kCrcSeed = 0xFFFFFFFFu;

  bool WriteEntry(const EntryBlock& e, ByteSource* source, uint64_t expected_size, ProgressMeter* progress,
                  bool store, bool* grew, std::string* error);
  bool StartVolume(std::string* error);
  bool EndVolume(bool last, std::string* error);
  bool StartPart(std::string* error);
  bool WriteData(const uint8_t* data, size_t size, std::string* error);
  bool WriteRaw(const uint8_t* data, size_t size, std::string* error);
  bool WriteZeros(size_t size, std::string* error);
  bool Flush(std::string* error);
  bool PatchPart(const Part& part, const std::vector<uint8_t>& header, std::string* error);
  bool Rewind(size_t volume, uint64_t offset, std::string* error);
  size_t StoredHeaderSize(size_t size) const;
  std::vector<uint8_t> SealHeader(const std::vector<uint8_t>& header, const std::array<uint8_t, 8>& salt) const;
  uint64_t Room() const;
  bool Fail(std::string* error, const std::string& message);

  MainHeaderBlock main_;
  StreamDestination destination_;
  bool encrypt_headers_ = false;
  SaltSource salts_;
  std::unique_ptr<PackedStream> packer_;

  // Files: the temporary name of each, the open one's descriptor, its size and buffer.
  std::vector<std::string> names_;
  std::vector<std::string> temp_names_;
  int fd_ = -1;
  uint64_t volume_used_ = 0;  // bytes of the open file, buffered ones included
  std::vector<uint8_t> buffer_;
  size_t end_size_ = 0;       // bytes the end block takes
  size_t blocks_in_volume_ = 0;
  bool finished_ = false;
  std::vector<WrittenFile> files_;

  // The entry being written: its header (for the parts after a volume boundary) and parts.
  size_t stored_header_ = 0;
  bool splittable_ = false;
  std::vector<Part> parts_;
  std::vector<uint8_t> piece_;   // the piece being read
  std::vector<uint8_t> packed_;  // packed bytes on their way out
};

}  // namespace vyk
