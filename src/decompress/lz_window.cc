// Output of the LZ decoder's window: the decoded bytes between the flush position and the
// window position go out through the DecoderIo, plain data clipped at the entry's expected
// size, filtered blocks (filter_scheduler.h) in full.
#include "decompress/lz_decoder.h"

namespace vyk {

void LzDecoder::FlushWindow() {
  window_pos_ &= kWindowMask;
  if (filters_.HasPending()) {
    // Filtered blocks go out between plain pieces; a block not yet complete holds back
    // everything from its start.
    WindowSink sink(this);
    flush_pos_ = filters_.FlushWindow(window_, flush_pos_, window_pos_, sink);
    return;
  }
  WritePlain(flush_pos_, window_pos_);
  flush_pos_ = window_pos_;
}

void LzDecoder::WritePlain(uint32_t from, uint32_t to) {
  if (to >= from) {
    WritePiece(from, to - from);
  } else {
    WritePiece(from, kWindowSize - from);
    WritePiece(0, to);
  }
}

void LzDecoder::WritePiece(uint32_t start, uint32_t size) {
  // Plain data is clipped at the expected size; once that is reached nothing more is
  // written or counted.
  if (written_ >= expected_size_) return;
  int64_t left = expected_size_ - written_;
  size_t count = size < left ? size : static_cast<size_t>(left);
  if (count > 0) io_->WriteUnpacked(window_ + start, count);
  written_ += size;
}

}  // namespace vyk
