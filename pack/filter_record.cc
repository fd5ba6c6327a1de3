/*
 * Serialises filter blocks into the records of the LZ stream. BeginEntry only decides whether the
 * code table must be emptied; the next Record call carries that out. Record looks the block's code
 * up, writes only what differs from the remembered state and updates that state as it goes, so
 * records must enter the stream in the order they were made.
 */
#include "pack/filter_record.h"

#include "decompress/filter_record_format.h"
#include "decompress/filter_vm.h"
#include "pack/lz_bit_writer.h"

namespace vyk {

namespace {

// The variable-length number of the filter format, in its shortest form.
void WriteNumber(LzBitWriter& w, uint32_t v) {
  if (v < 16) {
    w.Write(0, 2);
    w.Write(v, 4);
  } else if (v < 256) {
    w.Write(1, 2);
    w.Write(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    // Four zero bits after selector 1 mark this form: the 8-bit values 16 to 255 have a nonzero
    // upper nibble. 0xFFFFFFFE thus takes 14 bits instead of 34.
    w.Write(1, 2);
    w.Write(0, 4);
    w.Write(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.Write(2, 2);
    w.Write(v, 16);
  } else {
    w.Write(3, 2);
    w.Write(v, 32);
  }
}

}  // namespace

void FilterRecordWriter::Reset() {
  codes_.clear();
  lengths_.clear();
  use_counts_.clear();
  last_ = 0;
}

void FilterRecordWriter::BeginEntry(const std::vector<FilterBlock>& blocks) {
  std::vector<const std::vector<uint8_t>*> fresh;
  for (const FilterBlock& b : blocks) {
    bool known = false;
    for (const auto& c : codes_) known |= c == b.code;
    for (const auto* c : fresh) known |= *c == b.code;
    // A code shared by several blocks counts once.
    if (!known) fresh.push_back(&b.code);
  }
  // With 1024 codes held, two fresh ones make 1026 and force a reset; an entry that uses only
  // known codes never does.
  reset_next_ = !fresh.empty() && codes_.size() + fresh.size() > kMaxCodes;
}

std::vector<uint8_t> FilterRecordWriter::Record(const FilterBlock& block) {
  std::vector<uint8_t> body;
  LzBitWriter w(&body);
  uint8_t flags = 0;

  bool reset = false;
  if (reset_next_) {
    reset_next_ = false;
    Reset();
    reset = true;
  }
  size_t index = codes_.size();
  for (size_t i = 0; i < codes_.size(); i++) {
    if (codes_[i] == block.code) index = i;
  }
  bool new_code = index == codes_.size();
  if (new_code && index >= kMaxCodes) {
    // More programs in one entry than the decoder holds (BeginEntry makes room otherwise):
    // start over, which also drops the entry's blocks still pending in the decoder.
    Reset();
    index = 0;
    reset = true;
  }
  if (reset) {
    flags |= kFilterFlagFilterNumber;
    WriteNumber(w, 0);  // number 0 drops every code; the new one becomes code 0
  } else if (new_code || index != last_) {
    flags |= kFilterFlagFilterNumber;
    // Shifted by one because 0 means reset: code 0 goes out as 1.
    WriteNumber(w, static_cast<uint32_t>(index + 1));
  }
  new_code = index == codes_.size();
  if (new_code) {
    codes_.push_back(block.code);
    // Length 0 makes the comparison below write out any nonzero first length.
    lengths_.push_back(0);
    use_counts_.push_back(0);
  } else {
    use_counts_[index]++;
  }
  last_ = index;

  WriteNumber(w, 0);  // the block starts where the record stands
  if (lengths_[index] != block.length) {
    flags |= kFilterFlagBlockLength;
    WriteNumber(w, block.length);
  }
  lengths_[index] = block.length;

  // R4 and R5 default to the block's length and the code's earlier uses, so these must be up to
  // date here. On a code's second use, an R5 of 1 is left out.
  const uint32_t defaults[7] = {0, 0, 0, kVmGlobalAddr, block.length, use_counts_[index], 0};
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 7; i++) {
    if (block.registers[i] && *block.registers[i] != defaults[i]) mask |= 1u << i;
  }
  if (mask != 0) {
    flags |= kFilterFlagRegisters;
    w.Write(mask, 7);
    for (uint32_t i = 0; i < 7; i++) {
      if (mask & (1u << i)) WriteNumber(w, *block.registers[i]);
    }
  }
  if (new_code) {
    WriteNumber(w, static_cast<uint32_t>(block.code.size()));
    for (uint8_t b : block.code) w.Write(b, 8);
  }
  w.AlignToByte();
  if (body.empty()) body.push_back(0);

  std::vector<uint8_t> out;
  const size_t n = body.size();
  // The low three flag bits hold n - 1 up to 5; 6 announces one size byte and 7 two. A body of 262
  // bytes gives 6 and 255, one of 263 gives 7, 1, 7.
  if (n <= 6) {
    out.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n <= 255 + 7) {
    out.push_back(static_cast<uint8_t>(flags | 6));
    out.push_back(static_cast<uint8_t>(n - 7));
  } else {
    out.push_back(static_cast<uint8_t>(flags | 7));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace vyk
