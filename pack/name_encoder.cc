// Unicode name forms of the name field: UTF-8, and the compact encoding that reuses the 8-bit
// name wherever it agrees with the wide one.
//
// The encoding is a high byte, then groups of four steps, each group led by a flag byte whose
// two-bit fields (highest first) pick the step kind:
//   0: one byte, the character 0x00..0xFF;
//   1: one byte, the character high*256 + byte;
//   2: two bytes, the character little-endian;
//   3: a run copied from the 8-bit name at the same positions: length byte L < 0x80 copies
//      L+2 sign-extended name bytes; L >= 0x80 is followed by a correction byte c and yields
//      (L&0x7F)+2 characters high*256 + ((name byte + c) & 0xFF).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/archive_writer.h"

namespace vyk {

namespace {

constexpr size_t kMaxRun = 0x7F + 2;

class StepWriter {
 public:
  explicit StepWriter(std::vector<uint8_t>* out) : out_(out) {}
  // Starts a step of kind `kind`; its operand bytes follow through Byte().
  void Step(int kind) {
    if (steps_in_group_ == 4 || flag_pos_ == SIZE_MAX) {
      flag_pos_ = out_->size();
      out_->push_back(0);
      steps_in_group_ = 0;
    }
    (*out_)[flag_pos_] |= static_cast<uint8_t>(kind << (6 - 2 * steps_in_group_));
    ++steps_in_group_;
  }
  void Byte(uint32_t b) { out_->push_back(static_cast<uint8_t>(b)); }

 private:
  std::vector<uint8_t>* out_;
  size_t flag_pos_ = SIZE_MAX;
  int steps_in_group_ = 0;
};

uint16_t SignExtended(char c) {
  return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(c)));
}

// The high byte that most characters outside 0x00..0xFF share: it makes kind 1 and corrected
// runs possible for them.
uint8_t PickHighByte(std::u16string_view wide) {
  size_t counts[256] = {};
  for (char16_t ch : wide) {
    if (ch > 0xFF) ++counts[ch >> 8];
  }
  size_t best = 0;
  for (size_t h = 1; h < 256; ++h) {
    if (counts[h] > counts[best]) best = h;
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

std::vector<uint8_t> EncodeWideName(std::string_view name, std::u16string_view wide) {
  std::vector<uint8_t> out;
  const uint8_t high = PickHighByte(wide);
  out.push_back(high);
  StepWriter w(&out);
  const size_t n = wide.size();
  size_t pos = 0;
  while (pos < n) {
    // Runs copy name[pos...], so they never reach past the 8-bit name.
    const size_t room = name.size() > pos ? name.size() - pos : 0;
    size_t plain = 0;
    while (plain < room && plain < kMaxRun && pos + plain < n &&
           wide[pos + plain] == SignExtended(name[pos + plain])) {
      ++plain;
    }
    if (plain >= 2) {
      w.Step(3);
      w.Byte(plain - 2);
      pos += plain;
      continue;
    }
    size_t corrected = 0;
    uint8_t correction = 0;
    if ((wide[pos] >> 8) == high && room > 0) {
      correction = static_cast<uint8_t>(wide[pos] - static_cast<uint8_t>(name[pos]));
      while (corrected < room && corrected < kMaxRun && pos + corrected < n &&
             (wide[pos + corrected] >> 8) == high &&
             static_cast<uint8_t>(static_cast<uint8_t>(name[pos + corrected]) + correction) ==
                 static_cast<uint8_t>(wide[pos + corrected])) {
        ++corrected;
      }
    }
    // A corrected run costs two operand bytes; single kind-1 steps cost one per character.
    if (corrected >= 3) {
      w.Step(3);
      w.Byte(0x80 | (corrected - 2));
      w.Byte(correction);
      pos += corrected;
      continue;
    }
    const char16_t ch = wide[pos];
    if (ch <= 0xFF) {
      w.Step(0);
      w.Byte(ch);
    } else if ((ch >> 8) == high) {
      w.Step(1);
      w.Byte(ch & 0xFF);
    } else {
      w.Step(2);
      w.Byte(ch & 0xFF);
      w.Byte(ch >> 8);
    }
    ++pos;
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* wide) {
  wide->clear();
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t c = static_cast<uint8_t>(utf8[i]);
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      extra = 0, cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (extra > 0 && i + extra >= utf8.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const uint8_t t = static_cast<uint8_t>(utf8[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static constexpr uint32_t kMinForLength[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *wide += static_cast<char16_t>(0xD800 + (cp >> 10));
      *wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *wide += static_cast<char16_t>(cp);
    }
    i += 1 + extra;
  }
  return true;
}

}  // namespace vyk
