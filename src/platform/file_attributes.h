// The DOS attribute bits, the form in which the program gets and sets a file's attributes and in
// which entries from DOS-like hosts carry them.
#pragma once

#include <cstdint>

namespace vyk {

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolumeLabel = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrCompressed = 0x800;

}  // namespace vyk
