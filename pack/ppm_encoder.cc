#include "pack/ppm_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decompress/lz_format.h"
#include "decompress/ppm_model.h"
#include "decompress/ppm_symbol_coding.h"
#include "pack/range_encoder.h"

namespace vyk {

namespace {

// After the escape character, a value that is no control code stands for the escape byte.
constexpr int kCodeLiteralEscape = 1;
constexpr uint32_t kMaxRun = kPpmMinRun + 255;
// Copies shorter than these cost more as control codes than the model needs for the bytes.
constexpr uint32_t kMatchPays = 64;
constexpr uint32_t kRunPays = 24;
// The decoder's window: a copy's source must still be in it.
constexpr uint32_t kMaxMatchDistance = kWindowSize - 1;

constexpr int kHashBits = 18;

uint32_t Hash8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

}  // namespace

void PpmEncoder::StartHistory(bool solid) {
  if (last_seen_.empty() && options_.use_copies) last_seen_.assign(size_t{1} << kHashBits, UINT64_MAX);
  if (!solid) {
    // The decoder's window starts empty.
    history_base_ += history_.size();
    history_.clear();
    hashed_ = 0;
  }
  // A solid history keeps what it holds: the next append drops the part more than a window
  // behind once a whole window's worth can go, so small solid entries move no bytes.
}

void PpmEncoder::AppendToHistory(const uint8_t* data, size_t size, size_t keep_from) {
  // Dropping is put off until a window's worth can go at once, so that each byte is moved
  // about once.
  if (keep_from > kWindowSize && (keep_from - kWindowSize >= kWindowSize || size == 0)) {
    const size_t drop = keep_from - kWindowSize;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_base_ += drop;
    hashed_ = hashed_ > drop ? hashed_ - drop : 0;
  }
  // The history holds at most two windows and a piece: room for that once, rather than
  // growth by doubling.
  if (history_.size() + size > history_.capacity() && history_.size() + size > kWindowSize) {
    history_.reserve(std::max<size_t>(history_.size() + size, 2 * size_t{kWindowSize} + (size_t{1} << 20)));
  }
  history_.insert(history_.end(), data, data + size);
}

void PpmEncoder::HashUpTo(size_t end) {
  if (!options_.use_copies) return;
  // Positions a window or more behind `end` can never be copied from again (every later
  // copy starts at or after `end`), so they are not hashed: the table then still holds, for
  // every hash, its latest position within reach, and the copies chosen stay the same.
  if (end > kWindowSize && hashed_ < end - kWindowSize) hashed_ = end - kWindowSize;
  for (; hashed_ < end && hashed_ + 8 <= history_.size(); hashed_++) {
    last_seen_[Hash8(history_.data() + hashed_)] = history_base_ + hashed_;
  }
}

void PpmEncoder::AppendHistory(const uint8_t* data, size_t size, bool solid) {
  BeginHistory(solid);
  Feed(data, size);
  End();
}

void PpmEncoder::BeginHistory(bool solid) {
  if (!solid) escape_ = kPpmDefaultEscape;
  StartHistory(solid);
  mode_ = Mode::kHistory;
}

int RepresentablePpmOrder(int order) {
  order = std::clamp(order, 2, 64);
  if (order <= 16) return order;
  return order - (order - 16) % 3;
}

int PpmOrderField(int order) {
  order = RepresentablePpmOrder(order);
  return order <= 16 ? order - 1 : (order + 29) / 3;
}

PpmEncoder::PpmEncoder(const PpmEncoderOptions& options) : options_(options), model_(new PpmModel) {
  options_.order = RepresentablePpmOrder(options_.order);
  options_.megabytes = std::clamp(options_.megabytes, 1, 256);
}

PpmEncoder::~PpmEncoder() = default;

void PpmEncoder::CompressEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>* out,
                               const std::vector<LzFilterRecord>* records) {
  BeginEntry(solid, out, records);
  Feed(data, size);
  End();
}

void PpmEncoder::BeginEntry(bool solid, std::vector<uint8_t>* out, const std::vector<LzFilterRecord>* records) {
  mode_ = Mode::kCompress;
  solid_ = solid;
  out_ = out;
  records_ = records;
  next_record_ = 0;
  sample_.clear();
  coding_ = false;
  fed_ = 0;
  coded_ = 0;
}

void PpmEncoder::Feed(const uint8_t* data, size_t size) {
  if (mode_ == Mode::kHistory) {
    if (size > kWindowSize) {
      // Only the last window's worth can ever be copied from.
      const size_t skip = size - kWindowSize;
      history_base_ += history_.size() + skip;
      history_.clear();
      hashed_ = 0;
      data += skip;
      size -= skip;
    }
    // Hashed only when an entry is coded from it (HashUpTo), and then only its last window.
    AppendToHistory(data, size, history_.size());
    return;
  }
  if (mode_ != Mode::kCompress) return;
  if (!coding_) {
    sample_.insert(sample_.end(), data, data + size);
    if (sample_.size() < kEscapeSample) return;
    StartCoding();
  } else {
    AppendToHistory(data, size, static_cast<size_t>(entry_start_ + coded_ - history_base_));
    fed_ += size;
  }
  CodeAvailable(false);
}

void PpmEncoder::End() {
  if (mode_ == Mode::kCompress) {
    if (!coding_) StartCoding();
    CodeAvailable(true);
    WriteRecordsAt(fed_);
    CodeSymbol(escape_);
    CodeSymbol(kPpmCodeEndOfEntry);
    coder_->Flush();
    coder_.reset();
    stats_.restarts += model_->restarts() - restarts_before_;
    out_ = nullptr;
    records_ = nullptr;
  }
  mode_ = Mode::kIdle;
  sample_.clear();
  sample_.shrink_to_fit();
}

void PpmEncoder::Discard() {
  coder_.reset();
  out_ = nullptr;
  records_ = nullptr;
  sample_.clear();
  mode_ = Mode::kIdle;
  have_model_ = false;
  escape_ = kPpmDefaultEscape;
}

void PpmEncoder::CodeSymbol(int symbol) { model_->CodeSymbol(*coder_, symbol); }

void PpmEncoder::WriteRecordsAt(uint64_t offset) {
  while (records_ != nullptr && next_record_ < records_->size() && (*records_)[next_record_].offset <= offset) {
    CodeSymbol(escape_);
    CodeSymbol(kPpmCodeFilter);
    for (uint8_t b : (*records_)[next_record_].bytes) CodeSymbol(b);
    stats_.filter_records++;
    next_record_++;
  }
}

// The block header, once the escape character is known: the rarest byte of the sample
// (every use of it costs a second symbol), unless the current one is as rare.
void PpmEncoder::StartCoding() {
  if (!solid_) escape_ = kPpmDefaultEscape;  // the decoder's non-solid reset
  const bool reset = !solid_ || !have_model_;
  uint32_t counts[256] = {};
  const size_t counted = std::min(sample_.size(), kEscapeSample);
  for (size_t i = 0; i < counted; i++) counts[sample_[i]]++;
  int rarest = 0;
  for (int v = 1; v < 256; v++) {
    if (counts[v] < counts[rarest]) rarest = v;
  }
  const bool new_escape = counts[rarest] < counts[escape_];
  if (new_escape) escape_ = rarest;

  uint8_t flags = kHeaderPpmBit >> 8;
  if (reset) flags |= kPpmResetFlag | static_cast<uint8_t>(PpmOrderField(options_.order));
  if (new_escape) flags |= kPpmEscapeFlag;
  out_->push_back(flags);
  if (reset) out_->push_back(static_cast<uint8_t>(options_.megabytes - 1));
  if (new_escape) out_->push_back(static_cast<uint8_t>(escape_));
  stats_.blocks++;
  stats_.escape_changes += new_escape;
  if (reset) {
    stats_.resets++;
    model_->Reset(options_.order, static_cast<uint32_t>(options_.megabytes));
    have_model_ = true;
  }
  restarts_before_ = model_->restarts();
  coder_ = std::make_unique<RangeEncoder>(out_);
  coder_->Start();

  StartHistory(solid_);
  entry_start_ = history_base_ + history_.size();
  AppendToHistory(sample_.data(), sample_.size(), history_.size());
  fed_ = sample_.size();
  coding_ = true;
  sample_.clear();
  sample_.shrink_to_fit();
}

void PpmEncoder::CodeAvailable(bool ended) {
  // What coding one position may look at: a run or a match of up to this many bytes.
  constexpr uint64_t kLookahead = std::max<uint64_t>(kMaxRun, kPpmMaxMatch);
  const uint8_t* h = history_.data();
  uint64_t i = coded_;
  const uint64_t size = fed_;
  while (i < size && (ended || i + kLookahead <= size)) {
    WriteRecordsAt(i);
    const size_t record_count = records_ != nullptr ? records_->size() : 0;
    const uint64_t copy_end = next_record_ < record_count ? std::min<uint64_t>((*records_)[next_record_].offset, size) : size;
    const size_t p = static_cast<size_t>(entry_start_ + i - history_base_);  // position in history_
    const uint8_t* cur = h + p;
    if (options_.use_copies && entry_start_ + i > history_base_) {
      // A run of the previous byte.
      uint32_t run = 0;
      while (i + run < copy_end && run < kMaxRun && cur[run] == cur[-1]) run++;
      if (run >= kRunPays) {
        CodeSymbol(escape_);
        CodeSymbol(kPpmCodeRun);
        CodeSymbol(static_cast<int>(run - kPpmMinRun));
        stats_.runs++;
        i += run;
        continue;
      }
      // A match of earlier bytes of the window.
      HashUpTo(p);
      if (i + 8 <= copy_end) {
        uint64_t seen = last_seen_[Hash8(cur)];
        uint64_t now = history_base_ + p;
        if (seen != UINT64_MAX && seen >= history_base_ && now - seen >= kPpmMinMatchDistance && now - seen <= kMaxMatchDistance) {
          const uint8_t* src = h + (seen - history_base_);
          uint32_t length = 0;
          uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(kPpmMaxMatch, copy_end - i));
          while (length < limit && src[length] == cur[length]) length++;
          if (length >= kMatchPays) {
            uint32_t distance = static_cast<uint32_t>(now - seen) - kPpmMinMatchDistance;
            CodeSymbol(escape_);
            CodeSymbol(kPpmCodeMatch);
            CodeSymbol(static_cast<int>(distance >> 16));
            CodeSymbol(static_cast<int>((distance >> 8) & 0xFF));
            CodeSymbol(static_cast<int>(distance & 0xFF));
            CodeSymbol(static_cast<int>(length - kPpmMinMatch));
            stats_.matches++;
            i += length;
            continue;
          }
        }
      }
    }
    if (*cur == escape_) {
      CodeSymbol(escape_);
      CodeSymbol(kCodeLiteralEscape);
      stats_.escaped_escapes++;
    } else {
      CodeSymbol(*cur);
    }
    stats_.literals++;
    i++;
  }
  coded_ = i;
}

}  // namespace vyk
