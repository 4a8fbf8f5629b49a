// A DOS file's bytes held here for a moment: written as a Sink (a get), read back as a
// Source (a put). A change to a DOS file is made from one (attrib, mv), and a put keeps the
// old file in one while its room on the DOS side is reused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/streams.h"

namespace nuvexa {

class TemporaryCopy final : public Sink, public Source {
 public:
  // A new file in the temporary folder ($TMPDIR, else /tmp), mode 0600; usable() says
  // whether it could be made (errno says why not).
  TemporaryCopy();
  // Removed, unless keep() made it all that is left of a file.
  ~TemporaryCopy() override;
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  bool usable() const { return fd_ >= 0; }
  // Left in place under path() when this object goes, synced to its disk.
  void keep();
  const std::string& path() const { return path_; }
  // Whether a write failed (a full temporary folder).
  bool failed() const { return failed_; }
  // The stamp the get began with.
  const FileStamp& stamp() const { return stamp_; }

  bool begin(const FileStamp& stamp) override;
  bool write(const uint8_t* bytes, size_t count) override;
  std::ptrdiff_t read(uint8_t* out, size_t count) override;
  bool rewind() override;
  std::optional<uint64_t> knownSize() const override { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool keep_ = false;
  bool failed_ = false;
  FileStamp stamp_{};
  uint64_t size_ = 0;
  uint64_t at_ = 0;
};

}  // namespace nuvexa
