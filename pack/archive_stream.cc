/*
 * Writes an archive entry by entry to one file or a chain of volumes, without holding whole
 * entries in memory. Open starts the first volume, Add appends an entry and Finish closes the set.
 * An entry's header is first written as zeros, its data follows through compressor, cipher and
 * write buffer, and the header is patched once sizes and checksums are known. When data reaches a
 * volume's end, that volume is closed, the next one opened and a new part begun. The files carry
 * temporary names until Finish renames them, and the destructor removes them if that never
 * happens.
 */
#include "pack/archive_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "archive/volume_name.h"
#include "crypto/crc32.h"
#include "pack/aes_encryptor.h"
#include "pack/packed_stream.h"
#include "pack/progress.h"
#include "pack/volume_writer.h"

namespace vyk {

namespace {

constexpr size_t kReadPiece = size_t{1} << 20;
constexpr size_t kWriteBuffer = size_t{1} << 20;
constexpr size_t kMaxVolumes = 65535;  // the end block's volume number is 16 bits

// Whether an entry of `expected` bytes needs 64-bit size fields. Packed data may come out a
// little larger than its input, so compressed entries near the limit take them too.
bool NeedsLargeSizes(uint64_t expected, bool compressed) {
  // Stored data can grow by at most 15 bytes, the cipher's padding. A compressed entry of
  // 3,900,000,000 bytes gives a bound of 4,388,548,576 and takes the large fields; the same entry
  // stored does not.
  const uint64_t bound = compressed ? expected + expected / 8 + (uint64_t{1} << 20) : expected + 15;
  return bound > 0xFFFFFFFFull;
}

// The name of the volume after `current`, as the module derives it.
bool NextVolumeName(const std::string& current, bool old_names, std::string* next, std::string* error) {
  // The copy relies on the name fitting the buffer with its NUL, which Open checks for the first
  // volume.
  char name[kVolumeNameCapacity] = {};
  std::memcpy(name, current.c_str(), current.size() + 1);
  if (!DeriveVolumeName(name, nullptr, 0, old_names)) {
    *error = "no name follows the volume " + current + " within 1023 bytes";
    return false;
  }
  *next = name;
  return true;
}

// The suffix keeps the temporary file in the target's directory, so the rename in Finish stays
// within one file system.
std::string TempName(const std::string& name) { return name + ".tmp-vykpack"; }

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, since retrying it could loop forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes at a given offset without moving the descriptor's position, so later sequential writes
// still go to the end.
bool PwriteAll(int fd, const uint8_t* data, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

FileSource::~FileSource() {
  if (fd_ >= 0) close(fd_);
}

// Fills buf completely unless the data ends or limit_ is reached, looping over short reads.
// WriteEntry depends on this: it takes a count below the requested size as the end of the entry.
bool FileSource::Read(uint8_t* buf, size_t size, size_t* got) {
  *got = 0;
  if (limit_ - done_ < size) size = static_cast<size_t>(limit_ - done_);
  while (*got < size) {
    const ssize_t n = read(fd_, buf + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  done_ += *got;
  return true;
}

// Needs a seekable descriptor; on a pipe lseek fails, and so does storing an entry that did not
// shrink.
bool FileSource::Rewind() {
  done_ = 0;
  return lseek(fd_, 0, SEEK_SET) == 0;
}

bool MemorySource::Read(uint8_t* buf, size_t size, size_t* got) {
  *got = std::min(size, size_ - done_);
  // The test keeps a null data_ with size 0 away from memcpy, which does not allow null pointers
  // even for zero bytes.
  if (*got > 0) std::memcpy(buf, data_ + done_, *got);
  done_ += *got;
  return true;
}

ArchiveStreamWriter::ArchiveStreamWriter(const MainHeaderBlock& main, const StreamDestination& destination)
    : main_(main), destination_(destination) {
  encrypt_headers_ = (main_.flags & kMainPassword) != 0 && !main_.header_password.empty();
}

ArchiveStreamWriter::~ArchiveStreamWriter() {
  if (fd_ >= 0) close(fd_);
  if (!finished_) {
    for (const std::string& temp : temp_names_) unlink(temp.c_str());
  }
  // Writing through a volatile pointer keeps the compiler from dropping these stores to memory
  // about to be freed.
  volatile char* p = main_.header_password.data();
  for (size_t i = 0; i < main_.header_password.size(); ++i) p[i] = 0;
}

void ArchiveStreamWriter::SetSaltSeed(uint64_t seed) { salts_.Seed(seed); }

bool ArchiveStreamWriter::Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// Encrypted headers take an 8-byte salt plus the header rounded up to whole cipher blocks: 45
// bytes become 8 + 48 = 56.
size_t ArchiveStreamWriter::StoredHeaderSize(size_t size) const {
  return encrypt_headers_ ? 8 + ((size + 15) & ~size_t{15}) : size;
}

// The salt goes in front unencrypted, because the key is derived from it. The length must agree
// with StoredHeaderSize, which reserved the space.
std::vector<uint8_t> ArchiveStreamWriter::SealHeader(const std::vector<uint8_t>& header,
                                                     const std::array<uint8_t, 8>& salt) const {
  if (!encrypt_headers_) return header;
  std::vector<uint8_t> sealed = header;
  sealed.resize((sealed.size() + 15) & ~size_t{15}, 0);
  AesEncryptor cipher;
  cipher.InitFromPassword(main_.header_password.c_str(), salt.data(),
                          KeyPreservesInput(main_.encrypt_version.value_or(0)));
  cipher.EncryptCbc(sealed.data(), sealed.size());
  sealed.insert(sealed.begin(), salt.begin(), salt.end());
  return sealed;
}

// Bytes still free for headers and data once the end block is set aside. The comparison avoids an
// unsigned wrap when the volume is already full. Without a volume size the result is 0 too, so
// callers check for volumes first.
uint64_t ArchiveStreamWriter::Room() const {
  const uint64_t used = volume_used_ + end_size_;
  return destination_.volume_size > used ? destination_.volume_size - used : 0;
}

// volume_used_ counts buffered bytes as well as written ones, so the file itself ends at
// volume_used_ - buffer_.size(). Flushing before a large direct write keeps the bytes in order.
bool ArchiveStreamWriter::WriteRaw(const uint8_t* data, size_t size, std::string* error) {
  if (buffer_.size() + size > kWriteBuffer && !buffer_.empty() && !Flush(error)) return false;
  volume_used_ += size;
  if (size >= kWriteBuffer) {
    // A piece as large as the buffer goes out as it is, without a copy.
    if (!WriteAll(fd_, data, size)) return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
    return true;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

bool ArchiveStreamWriter::WriteZeros(size_t size, std::string* error) {
  if (buffer_.size() + size > kWriteBuffer && !buffer_.empty() && !Flush(error)) return false;
  volume_used_ += size;
  buffer_.resize(buffer_.size() + size, 0);
  // A run of zeros larger than the buffer makes it grow for a moment and is flushed at once.
  return buffer_.size() < kWriteBuffer || Flush(error);
}

bool ArchiveStreamWriter::Flush(std::string* error) {
  if (buffer_.empty()) return true;
  if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
    return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
  }
  buffer_.clear();
  return true;
}

bool ArchiveStreamWriter::Open(std::string* error) {
  // The limit matters just for volumes, whose names pass through a fixed-size buffer when the next
  // one is derived.
  if (destination_.volume_size != 0 && destination_.path.size() >= kVolumeNameCapacity) {
    return Fail(error, "the volume name " + destination_.path + " is longer than 1023 bytes");
  }
  names_.push_back(destination_.path);
  return StartVolume(error);
}

// Expects the new volume's name at the back of names_. It writes the module, if this is the first
// file and there is one, then the start of the archive.
bool ArchiveStreamWriter::StartVolume(std::string* error) {
  const size_t index = names_.size() - 1;
  const bool volumes = destination_.volume_size != 0;
  if (index == kMaxVolumes) return Fail(error, "more than 65535 volumes");
  // Recorded before the file is created, so that the destructor can remove it whatever fails next.
  temp_names_.push_back(TempName(names_.back()));
  const bool executable = index == 0 && destination_.module != nullptr;
  fd_ = open(temp_names_.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd_ < 0) return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
  volume_used_ = 0;
  blocks_in_volume_ = 0;
  if (executable && !WriteRaw(destination_.module->data(), destination_.module->size(), error)) return false;
  const MainHeaderBlock main = volumes ? VolumeMainHeader(main_, index, destination_.old_names) : main_;
  // This writer works in memory: its first Finish gives the opening bytes, and the growth after
  // AddEnd gives the size of the end block that Room must reserve.
  ArchiveWriter head(main);
  const std::vector<uint8_t> start = head.Finish();
  head.AddEnd(volumes ? VolumeEnd(index, false) : EndBlock{});
  end_size_ = head.Finish().size() - start.size();
  if (!WriteRaw(start.data(), start.size(), error)) return false;
  if (volumes && volume_used_ + end_size_ >= destination_.volume_size) {
    return Fail(error, "a volume size of " + std::to_string(destination_.volume_size) + " bytes leaves no room for the " +
                           (executable ? "module and " : "") + "first block of volume " + std::to_string(index + 1));
  }
  return true;
}

bool ArchiveStreamWriter::EndVolume(bool last, std::string* error) {
  const size_t index = names_.size() - 1;
  const bool volumes = destination_.volume_size != 0;
  const MainHeaderBlock main = volumes ? VolumeMainHeader(main_, index, destination_.old_names) : main_;
  ArchiveWriter tail(main);
  // The opening bytes are built again just to learn their length; what follows them is the end
  // block, the one piece written here.
  const size_t start = tail.Finish().size();
  EndBlock end = volumes ? VolumeEnd(index, last) : EndBlock{};
  if (encrypt_headers_) {
    std::array<uint8_t, 8> salt;
    // Drawn from salts_ like the salts of entry headers, so SetSaltSeed governs this one too.
    salts_.Next(salt.data());
    end.header_salt = salt;
  }
  tail.AddEnd(end);
  const std::vector<uint8_t> bytes = tail.Finish();
  if (!WriteRaw(bytes.data() + start, bytes.size() - start, error) || !Flush(error)) return false;
  // As given, whatever the umask: the first file of a self-extracting archive is a program.
  if (fchmod(fd_, index == 0 && destination_.module != nullptr ? 0755 : 0644) != 0) {
    return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
  }
  files_.push_back(WrittenFile{names_.back(), volume_used_});
  // The last volume stays open for Finish, which checks the result of closing it.
  if (!last) {
    close(fd_);
    fd_ = -1;
  }
  return true;
}

bool ArchiveStreamWriter::StartPart(std::string* error) {
  Part part;
  part.volume = names_.size() - 1;
  // Position and salt are noted before the zeros go out; PatchPart later needs both to put the
  // real header in the same place.
  part.header_at = volume_used_;
  if (encrypt_headers_) salts_.Next(part.salt.data());
  parts_.push_back(part);
  ++blocks_in_volume_;
  // Provisional: rewritten once the entry is complete.
  return WriteZeros(stored_header_, error);
}

// Packed bytes of the entry, cut at volume boundaries.
bool ArchiveStreamWriter::WriteData(const uint8_t* data, size_t size, std::string* error) {
  while (size > 0) {
    size_t n = size;
    if (destination_.volume_size != 0) {
      const uint64_t room = Room();
      // A new volume starts when bytes remain and no room does, so data ending exactly at the
      // boundary leaves no empty part behind. With 300 bytes of room and 1000 to write, 300 go to
      // this part and the other 700 wait for the next volume.
      if (room == 0) {
        std::string next;
        if (!NextVolumeName(names_.back(), destination_.old_names, &next, error) || !EndVolume(false, error)) return false;
        names_.push_back(next);
        if (!StartVolume(error)) return false;
        // The new volume must hold the header and at least one byte of data; otherwise each volume
        // would get a header and no progress would be made.
        if (Room() <= stored_header_) {
          return Fail(error, "a volume size of " + std::to_string(destination_.volume_size) +
                                 " bytes leaves no room for the first block of volume " + std::to_string(names_.size()));
        }
        if (!StartPart(error)) return false;
        continue;
      }
      if (room < n) n = static_cast<size_t>(room);
    }
    // Fetched anew in each round, since StartPart may have moved the elements of parts_. The
    // checksum covers the bytes as stored, after compression and encryption.
    Part& part = parts_.back();
    part.crc = Crc32Update(part.crc, data, n);
    part.size += n;
    if (!WriteRaw(data, n, error)) return false;
    data += n;
    size -= n;
  }
  return true;
}

bool ArchiveStreamWriter::PatchPart(const Part& part, const std::vector<uint8_t>& header, std::string* error) {
  std::vector<uint8_t> sealed;
  const std::vector<uint8_t>& bytes = encrypt_headers_ ? (sealed = SealHeader(header, part.salt)) : header;
  const std::string& name = names_[part.volume];
  // The header replaces zeros of a fixed length, so another size would overwrite data or leave a
  // gap.
  if (bytes.size() != stored_header_) return Fail(error, "internal error: header of " + name + " changed its size");
  if (part.volume == names_.size() - 1) {
    // A header still in the write buffer (that of any small entry) is rewritten there.
    const uint64_t buffered_from = volume_used_ - buffer_.size();
    // The zeros were appended in one piece, so the header is either wholly in the buffer or wholly
    // in the file. With volume_used_ 5000 and 3000 bytes buffered, the buffer starts at 2000, and
    // a header at 2500 lies 500 bytes into it.
    if (part.header_at >= buffered_from) {
      std::memcpy(buffer_.data() + (part.header_at - buffered_from), bytes.data(), bytes.size());
      return true;
    }
    if (!Flush(error)) return false;
    if (!PwriteAll(fd_, bytes.data(), bytes.size(), part.header_at)) {
      return Fail(error, "cannot write " + name + ": " + std::strerror(errno));
    }
    return true;
  }
  // Earlier volumes are already closed, so this one is reopened, without O_TRUNC to keep its
  // contents.
  const int fd = open(temp_names_[part.volume].c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && PwriteAll(fd, bytes.data(), bytes.size(), part.header_at);
  // close may change errno, so the reason for a failed open or write is kept first.
  const int saved = errno;
  if (fd >= 0 && close(fd) != 0 && ok) return Fail(error, "cannot write " + name + ": " + std::strerror(errno));
  if (!ok) return Fail(error, "cannot write " + name + ": " + std::strerror(saved));
  return true;
}

// Back to an earlier place: later volumes go, the volume at `volume` ends at `offset`.
bool ArchiveStreamWriter::Rewind(size_t volume, uint64_t offset, std::string* error) {
  // Emptying the buffer first means no bytes of the abandoned attempt can be written after the
  // cut.
  if (!Flush(error)) return false;
  if (volume != names_.size() - 1) {
    close(fd_);
    fd_ = -1;
    while (names_.size() - 1 > volume) {
      // Both name lists shrink together, as their indexes must keep matching.
      unlink(temp_names_.back().c_str());
      temp_names_.pop_back();
      names_.pop_back();
    }
    files_.resize(volume);  // the volume at `volume` is open again
    fd_ = open(temp_names_.back().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
  }
  // Truncation does not move the file position, and a reopened file starts at 0, so the position
  // is set separately.
  if (ftruncate(fd_, static_cast<off_t>(offset)) != 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
  }
  volume_used_ = offset;
  parts_.clear();
  return true;
}

bool ArchiveStreamWriter::Add(const EntryBlock& e, std::string* error) {
  MemorySource source(e.data.data(), e.data.size());
  return Add(e, &source, e.data.size(), nullptr, error);
}

// Makes up to two passes over the source. If the first reports that packing gained nothing,
// everything since the saved place is undone and the entry is written again uncompressed.
bool ArchiveStreamWriter::Add(const EntryBlock& e, ByteSource* source, uint64_t expected_size, ProgressMeter* progress,
                              std::string* error) {
  if (e.password.size() > 127) return Fail(error, "password longer than 127 bytes");
  const size_t start_volume = names_.size() - 1;
  const uint64_t start_offset = volume_used_;
  const size_t start_blocks = blocks_in_volume_;
  bool grew = false;
  if (!WriteEntry(e, source, expected_size, progress, false, &grew, error)) return false;
  if (!grew) return true;
  // Packed, the entry came out no smaller than its data: it is stored instead, and the
  // compressor state goes with it, as no solid entry follows such an entry.
  packer_.reset();
  if (!Rewind(start_volume, start_offset, error)) return false;
  // Rewind leaves this count alone, and any volume started in between had reset it to 0.
  blocks_in_volume_ = start_blocks;
  if (!source->Rewind()) return Fail(error, std::string("cannot read the entry again: ") + std::strerror(errno));
  return WriteEntry(e, source, expected_size, progress, true, &grew, error);
}

// Builds the header once to learn its size, finds a volume for it, reserves the space, streams the
// data and finally patches a header into each part. A true result with *grew set means that the
// attempt was abandoned and the caller must rewind.
bool ArchiveStreamWriter::WriteEntry(const EntryBlock& e, ByteSource* source, uint64_t expected_size,
                                     ProgressMeter* progress, bool store, bool* grew, std::string* error) {
  *grew = false;
  const bool given = e.packed_data.has_value();
  const bool compress = !store && !given && e.method >= '1' && e.method <= '5' && !e.directory;
  const char method = store ? '0' : e.method;
  const bool volumes = destination_.volume_size != 0;

  EntryHeaderFields fields;
  fields.unp_size = expected_size;
  fields.method = method;
  // Decided before any data is seen, because large fields change the header's length, which is
  // fixed once space is reserved.
  fields.large = e.large_sizes || NeedsLargeSizes(given ? std::max<uint64_t>(expected_size, e.packed_data->size())
                                                        : expected_size, compress);
  std::vector<uint8_t> header;
  if (!EntryHeader(e.block_type, e, fields, &header, error)) return false;
  stored_header_ = StoredHeaderSize(header.size());
  // Only file entries with data are cut at a volume's end; other blocks move whole.
  splittable_ = e.block_type == kFileHead && !e.partial_checksum && !e.directory;
  const uint64_t known_rest = given ? e.packed_data->size() : e.directory ? 0 : expected_size;
  parts_.clear();

  if (volumes) {
    for (;;) {
      const uint64_t room = Room();
      // An entry that can be cut needs room for its header and one byte; others need room for
      // everything. With 100 bytes of room and a 60-byte header, a splittable entry of 1000 bytes
      // starts here, while an unsplittable one of 41 bytes moves on.
      const bool fits = splittable_ && known_rest > 0 ? stored_header_ < room : stored_header_ + known_rest <= room;
      if (fits) break;
      // A volume without any blocks is as empty as one gets, so moving on again would never end.
      if (blocks_in_volume_ == 0) {
        return Fail(error, "a volume size of " + std::to_string(destination_.volume_size) + " bytes leaves no room for the " +
                               (names_.size() == 1 && destination_.module != nullptr ? "module and " : "") +
                               "first block of volume " + std::to_string(names_.size()));
      }
      std::string next;
      if (!NextVolumeName(names_.back(), destination_.old_names, &next, error) || !EndVolume(false, error)) return false;
      names_.push_back(next);
      if (!StartVolume(error)) return false;
    }
  }
  if (!StartPart(error)) return false;

  // Packed bytes pass the cipher (whole 16-byte blocks; the tail waits) on their way out.
  std::unique_ptr<AesEncryptor> cipher;
  if (!e.password.empty() && !given) {
    cipher = std::make_unique<AesEncryptor>();
    cipher->InitFromPassword(e.password.c_str(), e.salt ? e.salt->data() : nullptr, KeyPreservesInput(e.unp_ver));
  }
  // Whole blocks are encrypted where they are (the caller's buffer is done with); the last
  // few bytes wait in `tail` for the next call.
  uint8_t tail[16];
  size_t tail_size = 0;
  uint64_t packed_total = 0;
  // Encrypts in the caller's buffer and carries incomplete blocks over. Given 20 and then 30
  // bytes, the first call writes 16 and keeps 4; the second adds 12 to complete that block, writes
  // 16 more and keeps 2. packed_total counts bytes before the cipher's padding.
  auto emit = [&](uint8_t* data, size_t size) {
    packed_total += size;
    if (!cipher) return WriteData(data, size, error);
    if (size == 0) return true;
    if (tail_size > 0) {
      const size_t take = std::min(size, sizeof tail - tail_size);
      std::memcpy(tail + tail_size, data, take);
      tail_size += take;
      data += take;
      size -= take;
      if (tail_size < sizeof tail) return true;
      cipher->EncryptCbc(tail, sizeof tail);
      if (!WriteData(tail, sizeof tail, error)) return false;
      tail_size = 0;
    }
    const size_t whole = size & ~size_t{15};
    cipher->EncryptCbc(data, whole);
    if (!WriteData(data, whole, error)) return false;
    tail_size = size - whole;
    if (tail_size > 0) std::memcpy(tail, data + whole, tail_size);
    return true;
  };

  if (compress) {
    // The compressor outlives the entry, so that a solid one can continue from its state.
    if (!packer_) packer_ = std::make_unique<PackedStream>();
    packer_->Begin(e, expected_size, progress);
  }
  if (given) {
    // Written as it is (never encrypted here).
    packed_total += e.packed_data->size();
    if (!WriteData(e.packed_data->data(), e.packed_data->size(), error)) return false;
  }
  uint32_t crc = kCrc32Seed;
  uint64_t unp_size = 0;
  std::vector<uint8_t>& packed = packed_;
  packed.clear();
  for (;;) {
    // Straight into the compressor's buffer when that has room for the rest of the entry
    // (as far as known) or a piece's worth; else into the read piece.
    const uint64_t rest = expected_size > unp_size ? expected_size - unp_size : 0;
    // One byte more than the rest lets the read come up short and show the end of the entry in the
    // same round. With 100 bytes left, a request for at least 101 returns 100 and the loop stops.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kReadPiece, rest + 1));
    size_t room = 0;
    uint8_t* into = compress ? packer_->InputSpace(kReadPiece, &room) : nullptr;
    const bool direct = into != nullptr && room >= wanted;
    if (!direct) {
      if (piece_.size() != kReadPiece) piece_.resize(kReadPiece);
      into = piece_.data();
      room = kReadPiece;
    }
    size_t got = 0;
    if (!source->Read(into, room, &got)) {
      return Fail(error, std::string("cannot read the entry: ") + std::strerror(errno));
    }
    // Must precede emit, which encrypts a stored entry's bytes in this same buffer; the checksum
    // is of the plain data.
    crc = Crc32Update(crc, into, got);
    unp_size += got;
    if (compress) {
      if (direct) {
        packer_->FeedInput(got, &packed);
      } else {
        packer_->Feed(into, got, &packed);
      }
      if (!emit(packed.data(), packed.size())) return false;
      packed.clear();
      // Giving up here saves packing the remainder of an entry that will be stored anyway.
      if (e.store_if_larger && packed_total >= expected_size) {
        *grew = true;  // no larger than its data is what it can no longer be
        return true;
      }
    } else {
      if (progress) progress->EntryPosition(unp_size);
      // For data packed beforehand the source is read just to obtain its checksum and size.
      if (!given && !emit(into, got)) return false;
    }
    if (got < room) break;
  }
  if (compress) {
    packer_->End(&packed);
    if (!emit(packed.data(), packed.size())) return false;
    // Checked again after the compressor's last output, now against the size actually read, which
    // may differ from expected_size.
    if (e.store_if_larger && packed_total >= unp_size) {
      *grew = true;
      return true;
    }
  }
  if (cipher && tail_size > 0) {
    // The zero padding counts in the part's size, because WriteData adds up what it stores.
    std::memset(tail + tail_size, 0, sizeof tail - tail_size);
    cipher->EncryptCbc(tail, sizeof tail);
    if (!WriteData(tail, sizeof tail, error)) return false;
  }
  uint64_t stored_total = 0;
  for (const Part& part : parts_) stored_total += part.size;
  // The reserved header has no space for the upper halves of the sizes, so it is too late to
  // switch.
  if (!fields.large && (unp_size > 0xFFFFFFFFull || stored_total > 0xFFFFFFFFull)) {
    return Fail(error, "the packed entry grew past 4 GiB");
  }

  fields.unp_size = e.unp_size_override ? *e.unp_size_override : unp_size;
  std::optional<EntryBlock> split;  // a part's fields, when the entry crosses volumes
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (parts_.size() > 1) {
      if (!split) split = e;
      // Three parts get before/after flags of no/yes, yes/yes and yes/no, unless e itself
      // continues from or into another volume.
      split->split_before = e.split_before || i > 0;
      split->split_after = e.split_after || i + 1 < parts_.size();
    }
    const EntryBlock& part = split ? *split : e;
    fields.pack_size = parts_.size() == 1 && e.pack_size_override ? *e.pack_size_override : parts_[i].size;
    if (e.data_crc_override) {
      fields.crc = *e.data_crc_override;
    } else {
      // A part that continues in the next volume carries the checksum of its packed bytes.
      fields.crc = part.split_after ? ~parts_[i].crc : ~crc;
    }
    if (!EntryHeader(e.block_type, part, fields, &header, error) || !PatchPart(parts_[i], header, error)) return false;
  }
  parts_.clear();
  return true;
}

bool ArchiveStreamWriter::Finish(std::string* error) {
  if (!EndVolume(true, error)) return false;
  // Some file systems report write errors as late as close, so its result is checked before any
  // file gets its final name.
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail(error, "cannot write " + names_.back() + ": " + std::strerror(errno));
  for (size_t i = 0; i < names_.size(); ++i) {
    if (rename(temp_names_[i].c_str(), names_[i].c_str()) != 0) {
      return Fail(error, "cannot write " + names_[i] + ": " + std::strerror(errno));
    }
  }
  // Set after the last rename, so a failure before that still has the destructor remove the
  // remaining temporary files.
  finished_ = true;
  return true;
}

}  // namespace vyk
