// The compressors of packed entries, fed an entry in pieces.
//
// One PackedStream lives as long as its writer so that solid entries continue the state of
// the previous compressed entry, whether it was coded as LZ or as PPM blocks: both kinds
// share the decoder's window (the LZ history takes in the bytes of PPM entries) and the PPM
// model carries on. A non-solid entry with other settings starts fresh compressors.
//
// The choices that depend on an entry's content (its filter, LZ or PPM by content, LZ or PPM
// by trial, the PPM escape character) are made from its first kSample bytes, and from its
// expected size, so an entry never has to be held whole. An entry of at most kSample bytes
// gets exactly the choices its whole content gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/filter_plan.h"
#include "pack/filter_record.h"
#include "pack/lz_encoder.h"

namespace vyk {

class PpmEncoder;
class ProgressMeter;

class PackedStream {
 public:
  static constexpr size_t kSample = size_t{8} << 20;

  PackedStream();
  ~PackedStream();
  PackedStream(const PackedStream&) = delete;
  PackedStream& operator=(const PackedStream&) = delete;

  // Begins an entry coded as `e` says (method, codec, PPM settings, filter, solid flag; its
  // data is not looked at). expected_size: the entry's size as far as it is known.
  void Begin(const EntryBlock& e, uint64_t expected_size, ProgressMeter* progress);
  // The entry's next bytes; appends to *out the packed bytes that are ready.
  void Feed(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  // Feed without a copy, where the entry goes straight to the LZ compressor: up to `want`
  // bytes may be read into InputSpace's pointer (*got of them; nullptr: use Feed), then
  // FeedInput(size, out) takes the first `size` of them as Feed would.
  uint8_t* InputSpace(size_t want, size_t* got);
  void FeedInput(size_t size, std::vector<uint8_t>* out);
  // The entry is complete; appends the rest of its packed bytes.
  void End(std::vector<uint8_t>* out);

  // Text (bytes of printable ASCII, line and tab controls, or of 8-bit and UTF-8
  // characters, with almost no other control bytes) suits the PPM model; executables,
  // tables and compressed data go to LZ.
  static bool LooksLikeText(const uint8_t* data, size_t size);

 private:
  enum class Coding : uint8_t { kLz, kPpm, kTrial };
  void Decide(bool ended);
  void FeedStream(const uint8_t* data, size_t size, const std::vector<FilterBlock>& blocks);
  void DecideTrial(bool ended);
  void Drain(std::vector<uint8_t>* out);
  PpmEncoder* Ppm();  // made when first needed
  void ReleaseHead();
  static constexpr size_t kKeptHead = size_t{1} << 20;

  std::unique_ptr<LzEncoder> lz_;
  int level_ = 0;
  std::unique_ptr<PpmEncoder> ppm_;  // none until an entry is coded as PPM
  bool ppm_settings_ = false;         // ppm_order_ and ppm_megabytes_ are set
  int ppm_order_ = 0;
  int ppm_megabytes_ = 0;
  FilterRecordWriter records_;

  // The entry being fed.
  bool solid_ = false;
  EntryBlock::Codec codec_ = EntryBlock::Codec::kLz;
  FilterChoice filter_choice_;
  uint64_t expected_size_ = 0;
  bool deciding_ = false;             // head_ is still being filled
  bool ended_ = false;                // End has been called
  std::vector<uint8_t> head_;         // the entry's first bytes
  std::unique_ptr<FilterStream> filter_;
  std::vector<LzFilterRecord> entry_records_;
  Coding coding_ = Coding::kLz;
  bool trial_open_ = false;           // both compressors run; the choice is not made yet
  std::vector<uint8_t> trial_stream_; // the stream bytes fed during the trial
  std::vector<uint8_t> lz_out_, ppm_out_;
};

}  // namespace vyk
