// Local files as the ends of a copy. A get writes into a temporary file beside the final
// name and renames it only once the file is whole, with its date, time and attributes, so
// that a failed or cancelled copy never leaves a partial file under the final name. A put
// reads the file as it sends. Dates are local time, as DOS keeps them; read-only is the
// owner's write bit; hidden, system and archive live in the user.DOSATTRIB extended
// attribute ("0x21"), as DOS environments on Linux keep them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/streams.h"

namespace nuvexa {

// The local time a stamp names (seconds as given).
time_t localTimeOf(const FileStamp& stamp);
// The stamp of a local time, as DOS can keep it: a time before 1980-01-01 00:00:00 or after
// 2107-12-31 23:59:59 is the first or the last moment DOS keeps (kFirstDosStamp,
// kLastDosStamp), never wrapped into its range, and then *clamped (when given) is true.
// Seconds as given: DOS keeps them in 2-second steps, which is no clamping.
FileStamp stampOf(time_t when, bool* clamped = nullptr);

// The DOS attributes a local file carries, and the local mode bits for a file that is to
// carry them (under the umask).
uint8_t localAttributes(int fd, mode_t mode);

class LocalFileSink final : public Sink {
 public:
  explicit LocalFileSink(std::string path);
  ~LocalFileSink() override;
  LocalFileSink(const LocalFileSink&) = delete;
  LocalFileSink& operator=(const LocalFileSink&) = delete;

  bool begin(const FileStamp& stamp) override;
  bool write(const uint8_t* bytes, size_t count) override;
  // Gives the file its date, time and attributes, syncs it, gives it its final name and
  // syncs its folder, so that a crash leaves either the whole file under that name or none;
  // false with error() set when any of that fails (the temporary file is removed then; a
  // failed sync of the folder leaves the file, whole, under its name).
  [[nodiscard]] bool commit(const FileStamp& stamp, uint8_t attributes);
  // What failed, naming the local path.
  const std::string& error() const { return error_; }

 private:
  bool flush();
  bool failed(const std::string& what);
  bool syncFolder();

  static constexpr size_t kBuffer = size_t{64} * 1024;

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  std::string error_;
};

class LocalFileSource final : public Source {
 public:
  // Nothing, with error set (naming the path), when the file cannot be opened.
  static std::unique_ptr<LocalFileSource> open(const std::string& path, std::string& error);
  ~LocalFileSource() override;
  LocalFileSource(const LocalFileSource&) = delete;
  LocalFileSource& operator=(const LocalFileSource&) = delete;

  std::ptrdiff_t read(uint8_t* out, size_t count) override;
  bool rewind() override;
  std::optional<uint64_t> knownSize() const override { return size_; }
  // The file's date as DOS can keep it (stampOf); stampClamped(): it was outside that range.
  const FileStamp& stamp() const { return stamp_; }
  bool stampClamped() const { return stampClamped_; }
  uint8_t attributes() const { return attributes_; }
  uint64_t size() const { return size_; }
  // errno of the read that failed.
  int readError() const { return readError_; }

 private:
  explicit LocalFileSource(int fd) : fd_(fd) {}

  static constexpr size_t kBuffer = size_t{64} * 1024;

  int fd_;
  std::vector<uint8_t> buffer_;  // read ahead of the copy
  size_t next_ = 0;              // the first byte of buffer_ not yet handed out
  FileStamp stamp_{};
  bool stampClamped_ = false;
  uint8_t attributes_ = 0;
  uint64_t size_ = 0;
  int readError_ = 0;
};

}  // namespace nuvexa
