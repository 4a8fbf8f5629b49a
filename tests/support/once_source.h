// A file's bytes that can be read once: a put from it makes a single attempt, so the ring
// holds exactly the exchanges of one receive.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/streams.h"

namespace nuvexa::test {

class OnceSource final : public Source {
 public:
  explicit OnceSource(const std::vector<uint8_t>& bytes) : memory_(bytes), size_(bytes.size()) {}
  std::ptrdiff_t read(uint8_t* out, size_t count) override { return memory_.read(out, count); }
  std::optional<uint64_t> knownSize() const override { return size_; }

 private:
  MemorySource memory_;
  uint64_t size_;
};

}  // namespace nuvexa::test
