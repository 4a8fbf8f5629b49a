// Text files between the two sides (--text, as mcopy -t does): DOS ends a line with CR LF
// and may mark the end of the text with 1Ah; here a line ends with LF and the file ends
// where it ends. Each side is a wrapper over a sink or a source, so a text copy streams
// like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/streams.h"

namespace nuvexa {

// A send from the DOS side into `inner`: CR LF becomes LF (a CR alone stays), and the text
// ends at the first 1Ah: whatever follows it is dropped.
class TextSink final : public Sink {
 public:
  explicit TextSink(Sink& inner) : inner_(inner) {}
  bool begin(const FileStamp& stamp) override { return inner_.begin(stamp); }
  bool write(const uint8_t* bytes, size_t count) override;
  // The text's last byte may be a CR still held back, to see whether an LF follows.
  [[nodiscard]] bool finish();

 private:
  Sink& inner_;
  std::vector<uint8_t> out_;
  bool pendingCr_ = false;
  bool ended_ = false;
};

// A local text for the DOS side: LF becomes CR LF (one that has its CR already stays).
class TextSource final : public Source {
 public:
  explicit TextSource(Source& inner) : inner_(inner) {}
  std::ptrdiff_t read(uint8_t* out, size_t count) override;
  bool rewind() override;

 private:
  Source& inner_;
  std::vector<uint8_t> ready_;  // converted, not handed out yet
  size_t at_ = 0;
  bool lastWasCr_ = false;
};

// Sequential streams on a descriptor: standard input and output ("-" for a file).
class DescriptorSink final : public Sink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  bool begin(const FileStamp&) override { return true; }
  bool write(const uint8_t* bytes, size_t count) override;
  // errno of the write that failed, or 0.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

class DescriptorSource final : public Source {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  std::ptrdiff_t read(uint8_t* out, size_t count) override;
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace nuvexa
