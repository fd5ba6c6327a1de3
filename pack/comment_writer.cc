/*
 * Turns comment text into data blocks for the archive writer. Text is read from a path or standard
 * input, packed by an encoder made for that one block, and then encrypted when the options encrypt
 * headers and hold a password. Packing has to come before encryption, because encryption replaces
 * the payload with padded cipher text.
 */
#include "pack/comment_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pack/aes_encryptor.h"
#include "pack/lz_encoder.h"
#include "pack/salt_source.h"

namespace vyk {

EntryBlock PackedCommentBlock(std::string_view text, int level, uint8_t unp_ver) {
  EntryBlock block = CommentBlock(text);
  block.unp_ver = unp_ver;
  // The block is already complete in its stored form here, so an early return needs no undoing;
  // method and packed_data change only together, once packing has won.
  if (level < 1 || level > 5 || text.empty()) return block;
  LzOptions options;
  options.level = level;
  LzEncoder encoder(options);
  std::vector<uint8_t> packed;
  encoder.CompressEntry(block.data.data(), block.data.size(), false, &packed);
  if (packed.size() >= block.data.size()) return block;
  block.method = static_cast<char>('0' + level);
  block.packed_data = std::move(packed);
  return block;
}

EntryBlock EncryptedDataBlock(EntryBlock block, const std::string& password,
                              const std::array<uint8_t, 8>& salt) {
  std::vector<uint8_t> bytes = block.packed_data ? *block.packed_data : block.data;
  // Rounds up to whole 16-byte blocks with zeros: 20 bytes become 32, while 16 and 0 stay as they
  // are. block.data keeps the unpadded text.
  bytes.resize((bytes.size() + 15) & ~size_t{15}, 0);
  AesEncryptor cipher;
  cipher.InitFromPassword(password.c_str(), salt.data(), KeyPreservesInput(block.unp_ver));
  cipher.EncryptCbc(bytes.data(), bytes.size());
  // The writer sets the encrypted and salt flags from these; the bytes are written as they are.
  block.password = password;
  block.salt = salt;
  block.packed_data = std::move(bytes);
  return block;
}

EntryBlock ArchiveCommentBlock(std::string_view text, const PackOptions& options) {
  EntryBlock block = PackedCommentBlock(text, options.level, static_cast<uint8_t>(options.version));
  if (!options.encrypt_headers || options.password.empty()) return block;
  return EncryptedDataBlock(std::move(block), options.password, SaltSource().Next());
}

bool ReadCommentSource(const std::string& source, std::string* text, std::string* error) {
  text->clear();
  if (source != "-") {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(source, &bytes)) {
      *error = "cannot read the comment " + source + ": " + std::strerror(errno);
      return false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      // A signal that interrupts the read is no failure; the text gathered so far is kept and the
      // read repeated.
      if (errno == EINTR) continue;
      *error = std::string("cannot read the comment from standard input: ") + std::strerror(errno);
      return false;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace vyk
