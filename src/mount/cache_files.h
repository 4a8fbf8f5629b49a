// The mount's private cache of file contents: a folder of its own (mode 0700) with one
// temporary file per copy, so that a large file is never held in memory. A sink fills such
// a file from a send; a source gives it to a receive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/streams.h"

namespace nuvexa::mount {

class CacheFolder {
 public:
  // Creates the folder below $TMPDIR (or /tmp); empty path() when it could not.
  CacheFolder();
  ~CacheFolder();
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;

  const std::string& path() const { return path_; }
  // A new empty file, open for reading and writing, already unlinked: it lives as long as
  // its descriptors. -1 on a failure (errno set).
  int newFile();

 private:
  std::string path_;
};

// Writes a send's bytes at the end of a descriptor.
class FileSink final : public Sink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool begin(const FileStamp& stamp) override {
    stamp_ = stamp;
    return true;
  }
  bool write(const uint8_t* bytes, size_t count) override;
  const FileStamp& stamp() const { return stamp_; }
  bool failed() const { return failed_; }

 private:
  int fd_;
  FileStamp stamp_{};
  bool failed_ = false;
};

// Reads a descriptor from its start, whatever its offset.
class FileSource final : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::ptrdiff_t read(uint8_t* out, size_t count) override;
  bool rewind() override {
    at_ = 0;
    return true;
  }
  std::optional<uint64_t> knownSize() const override;

 private:
  int fd_;
  off_t at_ = 0;
};

}  // namespace nuvexa::mount
