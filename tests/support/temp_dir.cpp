/*
 * Makes a uniquely named folder under the system temporary directory and deletes it, with
 * everything in it, on destruction. Also provides helpers to write, read and list files and to
 * turn a local date into a time_t.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nuvexa::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nuvexa-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern is passed as mutable data. It
  // creates the folder with owner-only access.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Read-only files and folders made by a test must not stop the clean-up.
  std::error_code ignored;
  // Errors are collected and ignored, so a destructor never throws and an unreadable entry does
  // not end the walk.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Folders get 0700 and files 0600 so remove_all can delete them. Symlinks are skipped so chmod
    // does not follow them to their targets.
    if (!it->is_symlink()) chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
  }
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator yields entries in no set order, so the names are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies at that moment. Under TZ=UTC,
  // the result equals timegm for the same fields.
  when.tm_isdst = -1;
  return mktime(&when);
}

}  // namespace nuvexa::test
