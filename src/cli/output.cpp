/*
 * Output gathers what a command reports: plain lines go to stdout unless JSON mode or quiet is on,
 * while errors and warnings go to stderr and, in JSON mode, also into the document that finish()
 * prints. ProgressBar redraws one stderr line in place, and sets gShown when it draws so that
 * error() and warning() can erase it through clearShown() first. Stdout is flushed before each
 * stderr message so that earlier lines appear before it.
 */
#include "cli/output.h"

#include <unistd.h>

#include <cstdio>

namespace nuvexa::cli {

Output::Output(bool json) : json_(json) {
  if (json_) {
    // Both arrays are created up front, so the printed document has the two keys even when nothing
    // went wrong.
    document_["errors"] = nlohmann::json::array();
    document_["warnings"] = nlohmann::json::array();
  }
}

namespace {

// The bar drawn on the terminal now, which an error or warning line clears first.
ProgressBar* gShown = nullptr;

}  // namespace

void Output::line(const std::string& text) {
  if (!json_ && !quiet_) std::printf("%s\n", text.c_str());
}

void Output::detail(const std::string& text) {
  if (verbose_) line(text);
}

void Output::error(const std::string& text) {
  failed_ = true;
  ++errors_;
  ProgressBar::clearShown();
  std::fflush(stdout);
  std::fprintf(stderr, "nuvexa: %s\n", text.c_str());
  if (json_) document_["errors"].push_back(text);
}

void Output::warning(const std::string& text) {
  ProgressBar::clearShown();
  std::fflush(stdout);
  std::fprintf(stderr, "nuvexa: warning: %s\n", text.c_str());
  if (json_) document_["warnings"].push_back(text);
}

void Output::finish() {
  if (json_) std::printf("%s\n", document_.dump(2).c_str());
  std::fflush(stdout);
}

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // Divides by 1024 until the value is below 1024 or the unit is TiB. For example, 1536 gives "1.5
  // KiB", and larger values stay in TiB.
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof *units) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

ProgressBar::ProgressBar(bool wanted, uint64_t total)
    : shown_(wanted && isatty(STDERR_FILENO) == 1), total_(total) {}

ProgressBar::~ProgressBar() {
  clear();
}

void ProgressBar::update(uint64_t done, bool force) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // A tenth of a second between redraws: a terminal is slower than the ring.
  if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  constexpr int kWidth = 24;
  // A total of zero counts as complete and draws a full bar at 100%.
  const double part = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1;
  const int filled = static_cast<int>(part * kWidth);
  // Clamped so that a done count above the total cannot make the bar wider than kWidth.
  std::string bar(static_cast<size_t>(filled < kWidth ? filled : kWidth), '#');
  bar.resize(kWidth, '.');
  char left[32] = "--:--";
  // Time left is shown only when a rate is known and done is not past total. For example, 150000
  // bytes left at 1000 B/s is 150 s, shown as "2:30".
  if (rate > 0 && total_ >= done) {
    const auto remaining = static_cast<unsigned long>(static_cast<double>(total_ - done) / rate);
    std::snprintf(left, sizeof left, "%lu:%02lu", remaining / 60, remaining % 60);
  }
  // A longer name keeps its last 25 characters behind "...", 28 in all, which fits the padded
  // %-28s field that overwrites a longer name drawn before.
  std::string name = name_.size() > 28 ? "..." + name_.substr(name_.size() - 25) : name_;
  std::fprintf(stderr, "\r[%s] %3d%% %s/%s %s/s %s left %-28s", bar.c_str(),
               static_cast<int>(part * 100), humanBytes(static_cast<double>(done)).c_str(),
               humanBytes(static_cast<double>(total_)).c_str(), humanBytes(rate).c_str(), left,
               name.c_str());
  std::fflush(stderr);
  drawn_ = true;
  gShown = this;
}

void ProgressBar::clear() {
  // The pointer is dropped even when nothing is drawn, so it cannot outlive the bar once the
  // destructor runs.
  if (gShown == this) gShown = nullptr;
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressBar::clearShown() {
  // The next update draws the bar again, below the line.
  if (gShown != nullptr) gShown->clear();
}

}  // namespace nuvexa::cli
