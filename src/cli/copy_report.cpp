/*
 * Decides whether a copy may be skipped, and keeps the running account of one copy or dry run.
 * Each event prints a line, prefixed "would " in a dry run, and appends an entry to a list in the
 * output's JSON document. Counters feed the progress bar and the closing summary. The bar is
 * cleared before every printed line so the two never mix, and it is shown only when the output is
 * not JSON and the run is not a dry run.
 */
#include "cli/copy_report.h"

#include <cstdio>

namespace nuvexa::cli {

namespace {
// DOS file times have a two-second resolution, so smaller differences carry no meaning.
constexpr int64_t kDosTimeStep = 2;  // seconds
}  // namespace

// Times less than 2 s apart count as equal. With source 100 and target 101, neither test fires and
// the sizes decide when sizesCompare is set; with target 102, the result is true whatever the
// sizes.
bool upToDate(uint64_t sourceSize, int64_t sourceTime, uint64_t targetSize, int64_t targetTime,
              bool sizesCompare) {
  if (targetTime - sourceTime >= kDosTimeStep) return true;   // never over a newer file
  if (sourceTime - targetTime >= kDosTimeStep) return false;  // the source is newer
  return !sizesCompare || sourceSize == targetSize;
}

CopyReport::CopyReport(Output& output, bool dryRun, const char* verb, uint64_t total)
    : output_(output), dryRun_(dryRun), verb_(verb), bar_(!output.json() && !dryRun, total) {
  nlohmann::json& document = output_.document();
  document["dryRun"] = dryRun;
  // All five lists are created up front, so the document has every key even when no event of that
  // kind happens.
  for (const char* list : {"made", "renamed", "copied", "skipped", "deleted"}) {
    document[list] = nlohmann::json::array();
  }
}

std::string CopyReport::prefix() const {
  return dryRun_ ? "would " : "";
}

void CopyReport::made(const std::string& folder) {
  bar_.clear();
  output_.line(prefix() + "mkdir " + folder);
  output_.document()["made"].push_back(folder);
}

void CopyReport::renamed(const std::string& from, const std::string& to) {
  bar_.clear();
  output_.line(prefix() + "rename " + from + " -> " + to);
  output_.document()["renamed"].push_back({{"from", from}, {"to", to}});
}

void CopyReport::copied(const std::string& from, const std::string& to, uint64_t bytes) {
  bar_.clear();
  output_.line(prefix() + verb_ + " " + from + " -> " + to);
  output_.document()["copied"].push_back({{"from", from}, {"to", to}, {"bytes", bytes}});
  // done_ counts copied and skipped bytes alike, so the bar advances past skipped files; bytes_
  // and files_ count only real copies for the summary.
  done_ += bytes;
  ++files_;
  bytes_ += bytes;
}

void CopyReport::skipped(const std::string& from, const std::string& to, uint64_t bytes,
                         const char* why) {
  done_ += bytes;
  ++skippedCount_;
  bar_.clear();
  output_.line(prefix() + "skip " + from + " (" + why + ": " + to + ")");
  output_.document()["skipped"].push_back({{"from", from}, {"to", to}});
}

void CopyReport::deleted(const std::string& path) {
  bar_.clear();
  output_.line(prefix() + "delete " + path);
  output_.document()["deleted"].push_back(path);
}

void CopyReport::summary() {
  bar_.clear();
  // Failures are the errors counted by the Output, not anything tracked by this report.
  const size_t failed = output_.errors();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char time[32];
  // The elapsed seconds are formatted with one decimal, such as "3.2 s".
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  output_.line(std::string(dryRun_ ? "would copy " : "") + std::to_string(files_) +
               (files_ == 1 ? " file, " : " files, ") + humanBytes(static_cast<double>(bytes_)) +
               (dryRun_ ? "" : " copied") + ", " + std::to_string(skippedCount_) + " skipped, " +
               std::to_string(failed) + " failed, " + time);
  output_.document()["summary"] = {{"files", files_},
                                   {"bytes", bytes_},
                                   {"skipped", skippedCount_},
                                   {"failed", failed},
                                   {"seconds", seconds}};
}

void CopyReport::warning(const std::string& text) {
  bar_.clear();
  output_.warning(text);
}

void CopyReport::starting(const std::string& name) {
  bar_.file(name);
  // The second argument forces a redraw at the start of each file, even before any of its bytes
  // arrive.
  bar_.update(done_, true);
}

void CopyReport::progress(uint64_t bytesOfFile) {
  // The file's bytes so far are added to done_, which counts only finished files, so the bar shows
  // progress within the current file.
  bar_.update(done_ + bytesOfFile);
}

}  // namespace nuvexa::cli
