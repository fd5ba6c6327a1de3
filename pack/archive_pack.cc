#include "pack/archive_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "pack/progress.h"
#include "pack/salt_source.h"

namespace vyk {

namespace {

// The smallest dictionary class (64 KiB << class) that holds `size`, at most 6 (4 MiB).
int DictClassFor(uint64_t size) {
  int c = 0;
  while (c < 6 && (uint64_t{0x10000} << c) < size) ++c;
  return c;
}

bool IsAscii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

uint32_t DosTimeOf(time_t t, bool* odd_second) {
  struct tm tm;
  *odd_second = false;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return DosTime(1980, 1, 1, 0, 0, 0);
  if (tm.tm_year > 207) return DosTime(2107, 12, 31, 23, 59, 58);
  *odd_second = (tm.tm_sec & 1) != 0;
  return DosTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                 tm.tm_sec > 59 ? 58 : tm.tm_sec);
}

MainHeaderBlock MainHeaderFor(const PackOptions& options) {
  MainHeaderBlock m;
  if (options.solid) m.flags |= kMainSolid;
  if (options.encrypt_headers) {
    m.flags |= kMainPassword;
    m.encrypt_version = static_cast<uint8_t>(options.version);
    m.header_password = options.password;
  }
  return m;
}

namespace {

EntryBlock::Codec CodecFor(const PackOptions& options) {
  switch (options.codec) {
    case PackOptions::Codec::kLz:
      return EntryBlock::Codec::kLz;
    case PackOptions::Codec::kPpm:
      return EntryBlock::Codec::kPpm;
    case PackOptions::Codec::kByLevel:
      break;
  }
  if (options.level < 4) return EntryBlock::Codec::kLz;
  // A trial leaves both compressors holding the entry, which only a following non-solid
  // entry may ignore.
  return options.solid ? EntryBlock::Codec::kChooseByContent : EntryBlock::Codec::kChooseByTrial;
}

}  // namespace

namespace {

// The entries' settings, one by one, without their data.
class EntryPlanner {
 public:
  explicit EntryPlanner(const PackOptions& options) : options_(options) {
    if (options.salt_seed) salts_.Seed(*options.salt_seed);
  }

  EntryBlock Plan(const WalkEntry& w, uint64_t size) {
    EntryBlock e;
    // Stored entries and directories of a solid archive carry the solid flag too (after the
    // first entry): they leave the decoder alone, and readers do not take them for the start
    // of a new solid group (which would, for instance, ask for the password again).
    e.solid = options_.solid && !first_;
    first_ = false;
    e.name = w.stored_name;
    if (!IsAscii(e.name)) {
      // Non-ASCII names are kept in UTF-8; readers derive their 8-bit name from it. Bytes that
      // are not UTF-8 are stored as they are, as an 8-bit name.
      std::u16string wide;
      if (Utf8ToUtf16(e.name, &wide)) e.name_form = EntryBlock::NameForm::kUtf8;
    }
    e.host_os = kHostUnix;
    e.attributes = w.st.st_mode;
    e.unp_ver = static_cast<uint8_t>(options_.version);
    bool odd = false;
    e.dos_time = DosTimeOf(w.st.st_mtim.tv_sec, &odd);
    const uint32_t fraction = static_cast<uint32_t>(w.st.st_mtim.tv_nsec / 100);
    if (odd || fraction != 0) {
      // Extended modification time only when it adds something to the DOS value.
      ExtTimes t;
      t.mtime = ExtTime{true, 0, odd, fraction, -1};
      e.ext_times = t;
    }
    if (S_ISDIR(w.st.st_mode)) {
      e.directory = true;
    } else if (options_.level > 0 && size > 0) {
      e.method = static_cast<char>('0' + options_.level);
      e.codec = CodecFor(options_);
      e.ppm_order = options_.ppm_order;
      e.ppm_megabytes = options_.ppm_megabytes;
      e.solid = options_.solid && lz_started_;
      e.store_if_larger = !options_.solid;
      if (options_.filter) {
        e.filter = *options_.filter;
      } else {
        e.filter.kind = options_.level >= 3 ? FilterChoice::Kind::kAuto : FilterChoice::Kind::kNone;
      }
      e.dict_class = options_.solid ? 6 : DictClassFor(size);
      lz_started_ = true;
    }
    if (!options_.password.empty()) {
      e.password = options_.password;
      e.salt = salts_.Next();
    }
    return e;
  }

 private:
  const PackOptions& options_;
  bool lz_started_ = false;  // a solid archive continues from the first LZ entry on
  bool first_ = true;
  SaltSource salts_;
};

}  // namespace

bool PackEntries(const std::vector<WalkEntry>& entries, const PackOptions& options,
                 ArchiveWriter* writer, std::string* error) {
  writer->SetProgress(options.progress);
  EntryPlanner planner(options);
  for (const WalkEntry& w : entries) {
    std::vector<uint8_t> data;
    if (!S_ISDIR(w.st.st_mode) && !ReadFileBytes(w.path, &data)) {
      *error = "cannot read " + w.path + ": " + std::strerror(errno);
      return false;
    }
    EntryBlock e = planner.Plan(w, data.size());
    e.data = std::move(data);
    if (options.progress) options.progress->BeginEntry(e.data.size());
    const bool added = writer->AddFile(e);
    if (options.progress) options.progress->EndEntry();
    if (!added) {
      *error = "cannot add " + w.path + ": " + writer->error();
      return false;
    }
  }
  return true;
}

bool PackEntries(const std::vector<WalkEntry>& entries, const PackOptions& options,
                 ArchiveStreamWriter* writer, std::string* error) {
  EntryPlanner planner(options);
  for (const WalkEntry& w : entries) {
    std::unique_ptr<FileSource> file;
    uint64_t size = 0;
    if (!S_ISDIR(w.st.st_mode)) {
      const int fd = open(w.path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) {
        *error = "cannot read " + w.path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
      }
      size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      file = std::make_unique<FileSource>(fd, size);
    }
    EntryBlock e = planner.Plan(w, size);
    e.block_type = kFileHead;
    MemorySource nothing(nullptr, 0);
    if (options.progress) options.progress->BeginEntry(size);
    std::string why;
    const bool added = writer->Add(e, file ? static_cast<ByteSource*>(file.get()) : &nothing, size, options.progress, &why);
    if (options.progress) options.progress->EndEntry();
    if (!added) {
      *error = why.rfind("cannot read the entry", 0) == 0
                   ? "cannot read " + w.path + why.substr(why.find(':'))
                   : "cannot add " + w.path + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace vyk
