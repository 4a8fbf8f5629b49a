// A copy of files and trees between the two sides, in two phases shared by get and put:
// first a plan (every folder and file, folders before what they hold, each under the path
// it is to have), then its execution step by step, with progress and a cancel between
// steps. Planning reads both sides but changes neither, so a dry run is the plan alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nuvexa {

struct CopyStep {
  bool folder = false;
  std::string from;  // where it is now: a DOS path for a get, a local one for a put
  std::string to;    // where it goes
  uint64_t size = 0;
};

class CopyPlan {
 public:
  void addFolder(std::string from, std::string to) {
    steps_.push_back({true, std::move(from), std::move(to), 0});
  }
  void addFile(std::string from, std::string to, uint64_t size) {
    steps_.push_back({false, std::move(from), std::move(to), size});
    total_ += size;
  }
  const std::vector<CopyStep>& steps() const { return steps_; }
  // The bytes of all its files, for the progress of the whole copy.
  uint64_t totalBytes() const { return total_; }

 private:
  std::vector<CopyStep> steps_;
  uint64_t total_ = 0;
};

// What carrying a plan out does at each step; each reports its own failures and goes on.
struct CopyActions {
  std::function<void(const CopyStep&)> makeFolder;
  // False when the whole copy is to stop (a file cancelled half-way).
  std::function<bool(const CopyStep&)> copyFile;
  // Asked before each step: true stops the copy there.
  std::function<bool()> cancelled;
};

enum class CopyEnd { done, cancelled, stopped };

// Runs the steps in order: folders are made before what they hold is copied.
[[nodiscard]] CopyEnd runCopyPlan(const CopyPlan& plan, const CopyActions& actions);

// The entries of one local folder, sorted by name; failure set when it cannot be read.
std::vector<std::filesystem::path> localEntries(const std::filesystem::path& folder,
                                                std::error_code& failure);

}  // namespace nuvexa
