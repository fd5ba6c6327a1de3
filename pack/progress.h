// The progress line of a long packing run: percentage, bytes done of the total and speed, on one
// line of a terminal redrawn in place.
//
// Nothing appears for runs shorter than the delay (a second by default), and the line is redrawn
// at most once per interval, so short runs and logs stay clean. Finish() erases the line, so the
// summary printed afterwards starts on a clean line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vyk {

// Milliseconds of a monotonic clock.
int64_t MonotonicMilliseconds();

struct ProgressSettings {
  int fd = 2;                 // where the line is drawn (a terminal)
  int64_t delay_ms = 1000;    // no line before this much time has passed since the start
  int64_t interval_ms = 250;  // at most one redraw per interval
  int64_t (*clock)() = MonotonicMilliseconds;
};

// The text of the line: " 42%  12.3 MiB of 29.1 MiB  8.4 MiB/s".
std::string FormatProgressLine(uint64_t done, uint64_t total, int64_t elapsed_ms);

// "512 B", "12.3 KiB", "4.0 MiB", "1.5 GiB".
std::string FormatByteCount(uint64_t bytes);

class ProgressMeter {
 public:
  ProgressMeter(uint64_t total_bytes, const ProgressSettings& settings);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Input is counted entry by entry: an entry of `size` bytes begins, its compressor tells how
  // far into it it has come (bytes consumed, never more than `size` counted), and it ends.
  void BeginEntry(uint64_t size);
  void EntryPosition(uint64_t consumed);
  void EndEntry();

  // Erases the line if one was drawn. Later calls draw nothing.
  void Finish();

  uint64_t done() const { return finished_ + current_; }
  int draws() const { return draws_; }

 private:
  void Update();
  void Write(const std::string& text);

  const uint64_t total_;
  const ProgressSettings settings_;
  const int64_t start_ms_;
  int64_t last_draw_ms_ = 0;
  uint64_t finished_ = 0;      // bytes of the entries already ended
  uint64_t entry_size_ = 0;
  uint64_t current_ = 0;       // bytes of the current entry
  size_t shown_length_ = 0;    // characters of the line on the terminal now
  int draws_ = 0;
  bool finished_run_ = false;
};

// The meter of a vykpack run: on standard error when that is a terminal and the run is not
// quiet, else none (nullptr).
std::unique_ptr<ProgressMeter> StartProgressOnTerminal(uint64_t total_bytes, bool quiet);

// The delay before the first line: VYKPACK_PROGRESS_DELAY in milliseconds when it is a plain
// non-negative number, else the default.
int64_t ProgressDelayFromEnvironment(int64_t default_ms);

}  // namespace vyk
