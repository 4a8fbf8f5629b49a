// What a get or a put did, step by step: lines for people (what a dry run would do,
// prefixed "would"), the JSON document's lists for scripts, and the progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/output.h"

namespace nuvexa::cli {

class CopyReport {
 public:
  CopyReport(Output& output, bool dryRun, const char* verb, uint64_t total);

  void made(const std::string& folder);
  void renamed(const std::string& from, const std::string& to);
  void copied(const std::string& from, const std::string& to, uint64_t bytes);
  // Left as it is: up to date (-u), or there already (--no-clobber).
  // Removed from the destination by --delete (a dry run: would be).
  void deleted(const std::string& path);
  void skipped(const std::string& from, const std::string& to, uint64_t bytes,
               const char* why = "up to date");
  // One line on stderr, the progress bar out of its way (Output::warning).
  void warning(const std::string& text);
  // The progress bar: the file now copying and the bytes of it done so far.
  void starting(const std::string& name);
  void progress(uint64_t bytesOfFile);
  // The last line of a copy: files and bytes copied, skipped, failed (the command's error
  // lines, those of its planning too) and the time it took; "summary" in the JSON document.
  void summary();
  // An entry left out on purpose (a link to nothing), counted among the skipped.
  void leftOut() { ++skippedCount_; }
  Output& output() { return output_; }

 private:
  std::string prefix() const;

  Output& output_;
  bool dryRun_;
  const char* verb_;
  ProgressBar bar_;
  uint64_t done_ = 0;
  size_t files_ = 0;
  uint64_t bytes_ = 0;
  size_t skippedCount_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Whether -u leaves the copy already there as it is: it is newer than the source, or as old
// and as large. DOS keeps even seconds, so times less than two seconds apart are the same
// time; the source is copied when it is newer, or as old and of another size. A copy made
// with --text has another size than its source by design: there only the times count.
bool upToDate(uint64_t sourceSize, int64_t sourceTime, uint64_t targetSize, int64_t targetTime,
              bool sizesCompare = true);

}  // namespace nuvexa::cli
