/*
 * Passes packed reads through to the packed reader and turns the position they reach into a
 * percentage that overwrites itself on the console. ReadPacked hands the position to ShowProgress,
 * which gets the figure from PercentOf and prints it only when it differs from last_percentage.
 * Resetting the pipe, changing its endpoints or entering a new volume sets that field to -1, which
 * PercentOf never returns, so the next figure is printed.
 */
#include "extract/data_pipe.h"

#include "archive/archive.h"
#include "support/console.h"

namespace vyk {
DataPipe::DataPipe() : show_progress(true), last_percentage(-1) {}

DataPipe::~DataPipe() = default;

void DataPipe::Reset() {
  packed.Reset();
  unpacked.Reset();
  show_progress = true;
  last_percentage = -1;
}

void DataPipe::SetEndpoints(Archive* new_source, File* new_destination) {
  if (new_source != nullptr) packed.source = new_source;
  if (new_destination != nullptr) unpacked.destination = new_destination;
  last_percentage = -1;
}

int DataPipe::ReadPacked(uint8_t* buf, int count) {
  const uint32_t volumes_before = packed.volumes_opened;
  int delivered = packed.ReadPacked(buf, count);
  // A switch to the next volume began the entry's continuation line: its percentage is printed
  // there afresh.
  if (packed.volumes_opened != volumes_before) last_percentage = -1;
  // A negative result goes back to the caller with nothing printed; a read of zero bytes still
  // updates the figure.
  if (delivered >= 0 && packed.source != nullptr) {
    ShowProgress(packed.source->current_block_pos + static_cast<int64_t>(packed.packed_read),
                 static_cast<int64_t>(packed.volume_size));
  }
  return delivered;
}

int PercentOf(int64_t current, int64_t total) {
  // Tested first, so 5 of 0 gives 100 while 0 of 0 gives 0.
  if (current > total) return 100;
  if (total <= 0) return 0;
  if (current <= 0) return 0;
  // 0 < current <= total: the product is formed in 128 bits so that no size can overflow it.
  return static_cast<int>(static_cast<unsigned __int128>(current) * 100 /
                          static_cast<unsigned __int128>(total));
}

void DataPipe::ShowProgress(int64_t current, int64_t total) {
  if (!show_progress || packed.source == nullptr) return;
  if (packed.total_size != 0) {
    // With 300 bytes of earlier archives done and 50 read here, a run of 1000 shows 35%.
    current += static_cast<int64_t>(packed.processed_size);
    total = static_cast<int64_t>(packed.total_size);
  }
  int percentage = PercentOf(current, total);
  if (percentage != last_percentage) {
    // The four backspaces take back exactly the four characters of the previous figure, so the
    // caller must print at least that many before the first one.
    PrintMessage("\b\b\b\b%3d%%", percentage);
    last_percentage = percentage;
  }
}

}  // namespace vyk
