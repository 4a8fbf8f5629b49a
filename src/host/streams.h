// Where the bytes of a copy come from and go to, so that a copy streams block by block
// whatever the size of the file: a sink takes a send's bytes as they arrive, a source gives
// a receive's bytes as they are needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/file_stamp.h"

namespace nuvexa {

class Sink {
 public:
  virtual ~Sink() = default;
  // The file's date and time, before any of its bytes. False: no bytes are wanted, and the
  // send is cancelled at its first block (the cheapest way to learn a file's date).
  virtual bool begin(const FileStamp& stamp) = 0;
  // False: stop the send after these bytes (they could not be kept, or are all that was
  // wanted).
  virtual bool write(const uint8_t* bytes, size_t count) = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  // Up to `count` bytes into `out`: how many were read, 0 at the end, -1 on a failure.
  virtual std::ptrdiff_t read(uint8_t* out, size_t count) = 0;
  // Back to the first byte, for a second attempt at a copy; false when it cannot go back.
  virtual bool rewind() { return false; }
  // How many bytes the source holds, when that is known before they are read.
  virtual std::optional<uint64_t> knownSize() const { return std::nullopt; }
};

// Called after every block with the bytes copied so far; false cancels the copy.
using Progress = std::function<bool(uint64_t bytes)>;

// A send kept in memory; with a block limit, it stops the send after that many blocks.
class MemorySink final : public Sink {
 public:
  explicit MemorySink(std::vector<uint8_t>& bytes, size_t blockLimit = 0)
      : bytes_(bytes), blockLimit_(blockLimit) {}
  bool begin(const FileStamp&) override { return true; }
  bool write(const uint8_t* bytes, size_t count) override {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return blockLimit_ == 0 || ++blocks_ < blockLimit_;
  }

 private:
  std::vector<uint8_t>& bytes_;
  size_t blockLimit_;
  size_t blocks_ = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  std::ptrdiff_t read(uint8_t* out, size_t count) override {
    const size_t left = bytes_.size() - at_;
    const size_t n = count < left ? count : left;
    for (size_t i = 0; i < n; ++i) out[i] = bytes_[at_ + i];
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }
  std::optional<uint64_t> knownSize() const override { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace nuvexa
