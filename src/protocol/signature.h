// Where a window's mailbox begins: the rule by which the agent finds the signature the host
// placed, over any reader of the window's bytes, so that a host can apply the same rule.
#pragma once

#include <cstdint>

#include "protocol/codes.h"

namespace nuvexa {

// The result of a search for the signature: the anchor, if it was found.
struct Located {
  bool found;
  uint16_t anchor;
};

// Whether the counted signature begins at `offset` of a window of `size` bytes.
// readByte(uint16_t offset) gives one byte of the window.
template <typename ReadByte>
constexpr bool signatureAt(uint32_t size, uint16_t offset, ReadByte readByte) {
  if (uint32_t{offset} + 1 + kSignatureLength > size) return false;
  if (readByte(offset) != kSignatureLength) return false;
  for (uint16_t i = 0; i < kSignatureLength; ++i) {
    if (readByte(static_cast<uint16_t>(offset + 1 + i)) != static_cast<uint8_t>(kSignature[i])) {
      return false;
    }
  }
  return true;
}

// The agent's rule: the lowest offset from `from` to kLocateLast that holds the signature.
// A signature whose mailbox would not fit in the window counts as not found, and so does
// any above it.
template <typename ReadByte>
constexpr Located locateSignature(uint32_t size, ReadByte readByte, uint32_t from = 0) {
  for (uint32_t offset = from; offset <= kLocateLast; ++offset) {
    if (offset + 1 + kSignatureLength > size) break;
    if (signatureAt(size, static_cast<uint16_t>(offset), readByte)) {
      if (offset + kMailboxSpan > size) break;
      return {true, static_cast<uint16_t>(offset)};
    }
  }
  return {false, 0};
}

}  // namespace nuvexa
