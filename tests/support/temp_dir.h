// A private folder for one test, removed with everything in it afterwards.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace nuvexa::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Small file helpers for building a tree and checking what landed in it.
void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);
// The names a folder holds, sorted (a copy must leave nothing of its own behind).
std::vector<std::string> namesIn(const std::filesystem::path& folder);
// The moment a local date and time names (daylight saving as the zone has it then).
time_t localTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace nuvexa::test
