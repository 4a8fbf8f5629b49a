// What a command shows: lines on stdout for people, or one JSON document for scripts; one
// line per error on stderr, naming the path and what failed; a progress bar on stderr
// while a copy runs, only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace nuvexa::cli {

class Output {
 public:
  explicit Output(bool json);

  bool json() const { return json_; }
  // -q: no lines on stdout but the JSON document; -v: the lines of detail() too.
  void setQuiet(bool quiet) { quiet_ = quiet; }
  void setVerbose(bool verbose) { verbose_ = verbose; }
  // For people: one line on stdout (nothing with --json or -q).
  void line(const std::string& text);
  // A line of detail (each file removed, ...) shown with -v only.
  void detail(const std::string& text);
  // An operation that failed: one line on stderr; the command's status becomes 1, and the
  // JSON document lists it under "errors".
  void error(const std::string& text);
  // Something done otherwise than asked, which is no failure: one line on stderr, and the
  // JSON document lists it under "warnings".
  void warning(const std::string& text);
  bool failed() const { return failed_; }
  size_t errors() const { return errors_; }
  nlohmann::json& document() { return document_; }
  // Prints the JSON document, when there is one.
  void finish();

 private:
  bool json_;
  bool quiet_ = false;
  bool verbose_ = false;
  bool failed_ = false;
  size_t errors_ = 0;
  nlohmann::json document_ = nlohmann::json::object();
};

class ProgressBar {
 public:
  // Shows nothing unless stderr is a terminal and `wanted`.
  ProgressBar(bool wanted, uint64_t total);
  ~ProgressBar();
  void file(const std::string& name) { name_ = name; }
  // Bytes of the whole copy done so far.
  void update(uint64_t done, bool force = false);
  void clear();
  // Clears the bar on the terminal, if one is drawn, so that an error line starts clean.
  static void clearShown();

 private:
  using Clock = std::chrono::steady_clock;

  bool shown_;
  uint64_t total_;
  std::string name_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool drawn_ = false;
};

// "1.5 MiB", "300 B".
std::string humanBytes(double bytes);

}  // namespace nuvexa::cli
