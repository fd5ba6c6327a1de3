#include "pack/packed_stream.h"

#include <algorithm>

#include "pack/ppm_encoder.h"

namespace vyk {

PackedStream::PackedStream() = default;
PackedStream::~PackedStream() = default;

bool PackedStream::LooksLikeText(const uint8_t* data, size_t size) {
  size_t zeros = 0, controls = 0;
  for (size_t i = 0; i < size; i++) {
    uint8_t b = data[i];
    if (b == 0) {
      zeros++;
    } else if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') {
      controls++;
    }
  }
  return zeros * 1000 <= size && controls * 100 <= size;
}

void PackedStream::Begin(const EntryBlock& e, uint64_t expected_size, ProgressMeter* progress) {
  const int level = e.method - '0';
  if (!lz_ || (!e.solid && level != level_)) {
    LzOptions options;
    options.level = level;
    lz_ = std::make_unique<LzEncoder>(options);
    level_ = level;
  }
  if (!ppm_settings_ || (!e.solid && (e.ppm_order != ppm_order_ || e.ppm_megabytes != ppm_megabytes_))) {
    // The PPM compressor to come has these settings; it is made when an entry needs it.
    ppm_.reset();
    ppm_settings_ = true;
    ppm_order_ = e.ppm_order;
    ppm_megabytes_ = e.ppm_megabytes;
  }
  lz_->set_progress(progress);
  // The decoder forgets its filters at a non-solid entry and keeps them across solid ones.
  if (!e.solid) records_.Reset();
  solid_ = e.solid;
  codec_ = e.codec;
  filter_choice_ = e.filter;
  expected_size_ = expected_size;
  ended_ = false;
  head_.clear();
  filter_.reset();
  entry_records_.clear();
  trial_open_ = false;
  trial_stream_.clear();
  lz_out_.clear();
  ppm_out_.clear();
  // Without a filter, and with a coding fixed in advance, the entry's bytes decide nothing:
  // they go to the compressors as they come, and no sample is held.
  const bool by_content = e.codec == EntryBlock::Codec::kChooseByContent ||
                          (e.codec == EntryBlock::Codec::kChooseByTrial && !e.solid);
  if (filter_choice_.kind == FilterChoice::Kind::kNone && !by_content) {
    Decide(false);
    return;
  }
  deciding_ = true;
  if (expected_size > (size_t{1} << 20)) head_.reserve(std::min<uint64_t>(expected_size, kSample) + (size_t{1} << 20));
}

PpmEncoder* PackedStream::Ppm() {
  if (ppm_) return ppm_.get();
  PpmEncoderOptions options;
  options.order = ppm_order_;
  options.megabytes = ppm_megabytes_;
  ppm_ = std::make_unique<PpmEncoder>(options);
  // No entry has needed PPM since the stream started over, so its history was not kept: a
  // solid entry takes it from the LZ history, whose last window holds every byte that a
  // copy can still reach.
  if (solid_) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    lz_->History(&data, &size);
    ppm_->AppendHistory(data, size, false);
  }
  return ppm_.get();
}

void PackedStream::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  if (deciding_) {
    head_.insert(head_.end(), data, data + size);
    if (head_.size() > kSample) Decide(false);
  } else if (filter_) {
    FilteredStream piece;
    filter_->Feed(data, size, &piece);
    FeedStream(piece.bytes.data(), piece.bytes.size(), piece.blocks);
  } else if (filter_choice_.kind != FilterChoice::Kind::kProgram) {
    FeedStream(data, size, {});
  }
  Drain(out);
}

uint8_t* PackedStream::InputSpace(size_t want, size_t* got) {
  *got = 0;
  const bool straight = !deciding_ && !filter_ && filter_choice_.kind == FilterChoice::Kind::kNone &&
                        coding_ == Coding::kLz && !trial_open_ && !ppm_;
  return straight ? lz_->InputSpace(want, got) : nullptr;
}

void PackedStream::FeedInput(size_t size, std::vector<uint8_t>* out) {
  lz_->FeedInput(size);
  Drain(out);
}

void PackedStream::End(std::vector<uint8_t>* out) {
  ended_ = true;
  if (deciding_) Decide(true);
  if (filter_) {
    FilteredStream piece;
    filter_->End(&piece);
    FeedStream(piece.bytes.data(), piece.bytes.size(), piece.blocks);
  }
  if (trial_open_) {
    DecideTrial(true);
  } else if (coding_ == Coding::kPpm) {
    ppm_->End();
    lz_->End();
  } else {
    lz_->End();
    if (ppm_) ppm_->End();
  }
  Drain(out);
  ReleaseHead();
  filter_.reset();
  entry_records_.clear();
}

// The entry's first bytes are in (or all of it): its filter and coding are chosen, and the
// compressors start on them.
void PackedStream::Decide(bool ended) {
  deciding_ = false;
  const size_t sample = std::min(head_.size(), kSample);
  coding_ = codec_ == EntryBlock::Codec::kPpm ? Coding::kPpm : Coding::kLz;
  if (codec_ == EntryBlock::Codec::kChooseByContent && LooksLikeText(head_.data(), sample)) coding_ = Coding::kPpm;
  // A trial needs both encoders to start from scratch, as they do for a non-solid entry.
  if (codec_ == EntryBlock::Codec::kChooseByTrial && !solid_) coding_ = Coding::kTrial;

  // The bytes the decoder's window will hold (the entry's data, or the stream its filters
  // decode to) and the filter records over them, shared by both codings.
  FilteredStream first;
  bool filtered = true;
  switch (filter_choice_.kind) {
    case FilterChoice::Kind::kNone:
      filtered = false;
      break;
    case FilterChoice::Kind::kProgram:
      first = BuildFilteredStream(head_, filter_choice_);
      records_.BeginEntry(first.blocks);
      break;
    default:
      if (ended) {
        first = BuildFilteredStream(head_, filter_choice_);
        records_.BeginEntry(first.blocks);
      } else {
        filter_ = std::make_unique<FilterStream>(filter_choice_, head_, expected_size_);
        records_.BeginEntry(filter_->Codes());
      }
      break;
  }

  switch (coding_) {
    case Coding::kTrial:
      trial_open_ = true;
      if (expected_size_ > (size_t{1} << 20)) {
        trial_stream_.reserve(std::min<uint64_t>(expected_size_, kSample) + (size_t{4} << 20));
      }
      lz_->BeginEntry(false, &lz_out_, &entry_records_);
      Ppm()->BeginEntry(false, &ppm_out_, &entry_records_);
      break;
    case Coding::kPpm:
      if (solid_) lz_->WriteNewBlockMark(&ppm_out_);
      Ppm()->BeginEntry(solid_, &ppm_out_, &entry_records_);
      lz_->BeginHistory(solid_);
      break;
    case Coding::kLz:
      lz_->BeginEntry(solid_, &lz_out_, &entry_records_);
      // An LZ entry is history to a PPM compressor that exists; while none does, the LZ
      // history stands in for it (see Ppm).
      if (ppm_) ppm_->BeginHistory(solid_);
      break;
  }
  if (filter_) {
    // In pieces, so that the filtered copy stays small.
    constexpr size_t kPiece = size_t{1} << 20;
    for (size_t at = 0; at < head_.size(); at += kPiece) {
      filter_->Feed(head_.data() + at, std::min(kPiece, head_.size() - at), &first);
      FeedStream(first.bytes.data(), first.bytes.size(), first.blocks);
    }
  } else if (filtered) {
    FeedStream(first.bytes.data(), first.bytes.size(), first.blocks);
  } else {
    FeedStream(head_.data(), head_.size(), {});
  }
  ReleaseHead();
}

void PackedStream::ReleaseHead() {
  head_.clear();
  // A small sample's room is kept for the next entry; a large one's is given back.
  if (head_.capacity() > kKeptHead) head_.shrink_to_fit();
}

// Stream bytes (the entry's, or filtered) for the compressors; each block's record goes in
// before the bytes at its offset arrive.
void PackedStream::FeedStream(const uint8_t* data, size_t size, const std::vector<FilterBlock>& blocks) {
  for (const FilterBlock& block : blocks) entry_records_.push_back({block.stream_offset, records_.Record(block)});
  if (size == 0) return;
  if (trial_open_) {
    lz_->Feed(data, size);
    ppm_->Feed(data, size);
    trial_stream_.insert(trial_stream_.end(), data, data + size);
    // Once the entry has ended the trial runs to its end: the choice is then exact.
    if (trial_stream_.size() > kSample && !ended_) DecideTrial(false);
    return;
  }
  lz_->Feed(data, size);
  if (ppm_) ppm_->Feed(data, size);
}

// LZ or PPM, whichever codes the entry (when it has ended) or its first kSample stream bytes
// in fewer bytes. The other one takes in the entry as the decoder's window will hold it.
void PackedStream::DecideTrial(bool ended) {
  trial_open_ = false;
  bool ppm_wins;
  if (ended) {
    lz_->End();
    ppm_->End();
    ppm_wins = ppm_out_.size() < lz_out_.size();
  } else {
    // Compared per byte coded so far (neither has coded quite all it was given), with LZ's
    // block still being grown counted at its estimated size.
    const unsigned __int128 lz_cost =
        static_cast<unsigned __int128>(lz_->EstimatedBytes(lz_out_.size())) * ppm_->CoveredBytes();
    const unsigned __int128 ppm_cost = static_cast<unsigned __int128>(ppm_out_.size()) * lz_->ParsedBytes();
    ppm_wins = ppm_cost < lz_cost;
  }
  coding_ = ppm_wins ? Coding::kPpm : Coding::kLz;
  if (ppm_wins) {
    lz_->Discard();
    lz_out_.clear();
    lz_->BeginHistory(false);
    lz_->Feed(trial_stream_.data(), trial_stream_.size());
    // The PPM compressor, which has coded the entry, holds it already, and the escape
    // character the decoder now holds.
    if (ended) lz_->End();
  } else {
    ppm_out_.clear();
    // The decoder never sees the trial's model: a later solid PPM entry must reset it.
    ppm_->Discard();
    ppm_->BeginHistory(false);
    ppm_->Feed(trial_stream_.data(), trial_stream_.size());
    if (ended) ppm_->End();
  }
  trial_stream_.clear();
  trial_stream_.shrink_to_fit();
}

void PackedStream::Drain(std::vector<uint8_t>* out) {
  if (trial_open_) return;
  std::vector<uint8_t>& coded = coding_ == Coding::kPpm ? ppm_out_ : lz_out_;
  if (out->empty()) {
    // The usual case: the caller has taken out what it was given before, and the buffers
    // trade places instead of the bytes being copied. (The compressors keep a pointer to
    // the vector object, never to its storage.)
    out->swap(coded);
  } else {
    out->insert(out->end(), coded.begin(), coded.end());
  }
  coded.clear();
}

}  // namespace vyk
