/*
 * Turns byte counts reported during packing into one terminal line that is rewritten in place.
 * BeginEntry, EntryPosition and EndEntry change the counters and then call Update, which decides
 * from the clock whether to draw. The counters move even when nothing is drawn, so the next line
 * shows the full progress. Finish, which the destructor also runs, blanks the line and stops later
 * drawing; shown_length_ tells both how many columns have to be covered.
 */
#include "pack/progress.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vyk {

int64_t MonotonicMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string FormatByteCount(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  // Dividing once before the loop makes unit 0 mean KiB: 1536 bytes print as 1.5 KiB. The loop
  // stops at the last unit, so larger counts stay in TiB, such as 2048.0 TiB.
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatProgressLine(uint64_t done, uint64_t total, int64_t elapsed_ms) {
  if (done > total) done = total;
  // Whole percent, rounded down, so that 100% means everything is done.
  const unsigned percent = total == 0 ? 100 : static_cast<unsigned>((done * 100.0L) / total);
  // The average since the start, not the speed of the last interval: 3000 bytes in 1500 ms give
  // 2000. Zero elapsed time gives 0 instead of a division by zero.
  const uint64_t per_second =
      elapsed_ms > 0 ? static_cast<uint64_t>(done * 1000.0L / static_cast<long double>(elapsed_ms)) : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%3u%%  %s of %s  %s/s", percent, FormatByteCount(done).c_str(),
                FormatByteCount(total).c_str(), FormatByteCount(per_second).c_str());
  return text;
}

ProgressMeter::ProgressMeter(uint64_t total_bytes, const ProgressSettings& settings)
    : total_(total_bytes), settings_(settings), start_ms_(settings.clock()) {}

ProgressMeter::~ProgressMeter() { Finish(); }

void ProgressMeter::BeginEntry(uint64_t size) {
  entry_size_ = size;
  current_ = 0;
  Update();
}

void ProgressMeter::EntryPosition(uint64_t consumed) {
  current_ = consumed < entry_size_ ? consumed : entry_size_;
  Update();
}

void ProgressMeter::EndEntry() {
  // Counts the declared size whatever position was reported last. Setting entry_size_ to zero
  // afterwards means a repeated call adds nothing.
  finished_ += entry_size_;
  entry_size_ = 0;
  current_ = 0;
  Update();
}

void ProgressMeter::Update() {
  if (finished_run_ || total_ == 0) return;
  const int64_t now = settings_.clock();
  if (now - start_ms_ < settings_.delay_ms) return;
  // The first line waits for the delay alone, since last_draw_ms_ holds no draw time until draws_
  // is above zero.
  if (draws_ > 0 && now - last_draw_ms_ < settings_.interval_ms) return;
  last_draw_ms_ = now;
  const std::string line = FormatProgressLine(done(), total_, now - start_ms_);
  const size_t length = line.size();
  std::string text(1, '\r');
  text.append(line);
  // A shorter line than the one shown is padded so that no old characters stay behind.
  if (length < shown_length_) text.append(shown_length_ - length, ' ');
  Write(text);
  // Keeps the widest length so far, because Finish has to blank every column written.
  shown_length_ = length > shown_length_ ? length : shown_length_;
  ++draws_;
}

void ProgressMeter::Finish() {
  if (finished_run_) return;
  finished_run_ = true;
  if (shown_length_ > 0) {
    std::string text(1, '\r');
    text.append(shown_length_, ' ');
    text.push_back('\r');
    Write(text);
  }
  shown_length_ = 0;
}

void ProgressMeter::Write(const std::string& text) {
  size_t done_bytes = 0;
  while (done_bytes < text.size()) {
    const ssize_t n = write(settings_.fd, text.data() + done_bytes, text.size() - done_bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the line is a courtesy: a terminal that fails to take it is ignored
    done_bytes += static_cast<size_t>(n);
  }
}

std::unique_ptr<ProgressMeter> StartProgressOnTerminal(uint64_t total_bytes, bool quiet) {
  if (quiet || isatty(STDERR_FILENO) != 1) return nullptr;
  ProgressSettings settings;
  settings.fd = STDERR_FILENO;
  settings.delay_ms = ProgressDelayFromEnvironment(settings.delay_ms);
  return std::make_unique<ProgressMeter>(total_bytes, settings);
}

int64_t ProgressDelayFromEnvironment(int64_t default_ms) {
  const char* text = std::getenv("VYKPACK_PROGRESS_DELAY");
  if (text == nullptr || *text == '\0') return default_ms;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // The end check refuses trailing text such as 500ms; the sign checks refuse forms strtoll would
  // accept, such as +5 and -0.
  if (*end != '\0' || value < 0 || text[0] == '-' || text[0] == '+') return default_ms;
  return static_cast<int64_t>(value);
}

}  // namespace vyk
