/*
 * Converts line ends as bytes pass through, each object keeping the state that spans block
 * boundaries, so that a CR at the end of one block is paired with an LF at the start of the next.
 */
#include "host/text_streams.h"

#include <unistd.h>

#include <cerrno>

#include "host/write_all.h"

namespace nuvexa {

namespace {
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kEndOfText = 0x1A;
}  // namespace

bool TextSink::write(const uint8_t* bytes, size_t count) {
  // Past the end of the text the send still runs to its end (a cancel would leave the
  // copy incomplete), and its bytes go nowhere.
  if (ended_) return true;
  out_.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    // A held CR is given out unless this byte is its LF: blocks "A\r" then "\nB" give "A" then
    // "\nB", and a CR before 1Ah is kept.
    if (pendingCr_ && byte != kLf) out_.push_back(kCr);
    pendingCr_ = false;
    if (byte == kEndOfText) {
      ended_ = true;
      break;
    }
    if (byte == kCr) {
      pendingCr_ = true;
    } else {
      out_.push_back(byte);
    }
  }
  // An empty result makes no call on the inner sink and keeps the send going.
  return out_.empty() || inner_.write(out_.data(), out_.size());
}

bool TextSink::finish() {
  if (!pendingCr_) return true;
  pendingCr_ = false;
  const uint8_t cr = kCr;
  return inner_.write(&cr, 1);
}

std::ptrdiff_t TextSource::read(uint8_t* out, size_t count) {
  if (at_ == ready_.size()) {
    ready_.clear();
    at_ = 0;
    // A 512-byte read converts into at most 1024 bytes, handed out over as many calls as count
    // needs.
    uint8_t block[512];
    const std::ptrdiff_t got = inner_.read(block, sizeof block);
    if (got <= 0) return got;
    for (std::ptrdiff_t i = 0; i < got; ++i) {
      // lastWasCr_ outlives the block, so a CR LF split between two reads gains no second CR.
      if (block[i] == kLf && !lastWasCr_) ready_.push_back(kCr);
      ready_.push_back(block[i]);
      lastWasCr_ = block[i] == kCr;
    }
  }
  size_t n = ready_.size() - at_;
  if (n > count) n = count;
  for (size_t i = 0; i < n; ++i) out[i] = ready_[at_ + i];
  at_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool TextSource::rewind() {
  ready_.clear();
  at_ = 0;
  lastWasCr_ = false;
  return inner_.rewind();
}

bool DescriptorSink::write(const uint8_t* bytes, size_t count) {
  if (writeAll(fd_, bytes, count)) return true;
  error_ = errno;
  return false;
}

std::ptrdiff_t DescriptorSource::read(uint8_t* out, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd_, out, count);
    if (n >= 0) return n;
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

}  // namespace nuvexa
