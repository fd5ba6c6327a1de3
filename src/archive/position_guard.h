// Restores a file's position when a scope ends, unless the file was closed (or reopened) in
// the meantime: a position in a closed or different file means nothing.
#pragma once

#include <cstdint>

#include "support/file.h"

namespace vyk {

class PositionGuard {
 public:
  explicit PositionGuard(File& file)
      : file_(file), position_(file.Tell()), close_count_(file.CloseCount()) {}
  ~PositionGuard() {
    if (file_.CloseCount() == close_count_) file_.Seek(position_, kSeekSet);
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  File& file_;
  int64_t position_;
  int32_t close_count_;
};

}  // namespace vyk
