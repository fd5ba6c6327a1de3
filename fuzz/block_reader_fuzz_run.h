// One block-reader fuzz input, shared by the libFuzzer target and the corpus replay test.
//
// The first two bytes are the main header's flags, the rest is the block stream that follows
// it. The input is put behind a mark and a main header with a correct checksum, so that every
// run reaches the block walk, and the archive is walked the way the listing walks it: read a
// header, look at what the extraction would look at, skip to the next block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/block_records.h"
#include "crypto/crc32.h"
#include "crypto/decryptor.h"
#include "support/error_reporter.h"
#include "support/run_options.h"

namespace vyk::fuzz {

// The mark, a 13-byte main header with the given flags (checksum filled in), then the blocks.
inline std::vector<uint8_t> FramedBlockStream(const uint8_t* data, size_t size) {
  static const uint8_t kMark[kMarkSize] = {'V', 'y', 'k', '!', 0x1A, 0x07, 0x00};
  uint16_t flags = 0;
  if (size >= 2) {
    flags = static_cast<uint16_t>(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
  }
  std::vector<uint8_t> out(kMark, kMark + kMarkSize);
  uint8_t main[kMainHeadSize] = {0, 0, static_cast<uint8_t>(kMainHead), static_cast<uint8_t>(flags),
                                 static_cast<uint8_t>(flags >> 8), kMainHeadSize, 0};
  const uint32_t crc = ~Crc32Update(kCrc32Seed, main + 2, kMainHeadSize - 2) & 0xFFFF;
  main[0] = static_cast<uint8_t>(crc);
  main[1] = static_cast<uint8_t>(crc >> 8);
  out.insert(out.end(), main, main + kMainHeadSize);
  out.insert(out.end(), data, data + size);
  return out;
}

// Walks the blocks of the framed input written to path. Returns the number of headers read.
inline int RunBlockReader(const std::string& path, const uint8_t* data, size_t size) {
  const std::vector<uint8_t> framed = FramedBlockStream(data, size);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const bool written = fwrite(framed.data(), 1, framed.size(), f) == framed.size();
  if (fclose(f) != 0 || !written) return -1;

  // The key cache is kept between runs: a cached key is the key a derivation would give, and
  // deriving one for every input with encrypted headers would spend most of the run in SHA-1.
  Errors().Reset();
  RunOptions options;
  FinishOptions(options);
  strcpy(options.password, "fuzz");  // encrypted headers are read, never asked for
  int headers = 0;
  {
    Archive archive(&options);
    if (archive.Open(path.c_str()) && archive.LocateArchive(true)) {
      // A walk of real archives ends at the end block; a hostile stream might not, so the
      // number of blocks is capped as well (each skip moves forward at least one header).
      for (int i = 0; i < 4096 && archive.IsOpened(); ++i) {
        if (archive.ReadNextHeader() == 0) break;
        ++headers;
        if (archive.current_block_type == kEndArcHead) break;
        if (archive.current_block_type == kFileHead) {
          archive.NormaliseAttributes();
          (void)archive.IsDirectory();
          (void)archive.IsVolumeLabel();
        }
        archive.SkipToNextBlock();
      }
    }
  }
  Errors().Reset();
  return headers;
}

}  // namespace vyk::fuzz
