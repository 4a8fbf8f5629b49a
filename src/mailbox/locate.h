// Where a window's mailbox is, for both sides: the agent looks for the signature the host
// placed, and a host that attaches later looks by the same rule, so that the two can never
// settle on different anchors. Header-only: the host library uses it without the agent.
#pragma once

#include <cstdint>

#include "mailbox/window.h"
#include "protocol/codes.h"
#include "protocol/signature.h"

namespace nuvexa {

// The agent's rule: the signature at offsets `from` .. kLocateLast, lowest first. A
// signature whose mailbox would not fit in the window counts as not found (locateSignature).
inline Located locate(Window& window, uint32_t from = 0) {
  return locateSignature(
      window.size(), [&window](uint16_t offset) { return window.readByte(offset); }, from);
}

// Where the mailbox of a window whose host placed the signature at `known` begins. The
// agent erases the signature when it opens the mailbox, and file data leaves copies of it
// in the slots' data areas, so: the agent's rule (locate) over the window, except that a
// copy inside the mailbox at `known` (past its first byte) is no anchor; with none found,
// `known` itself. A window prepared with its signature elsewhere is found so while its
// agent has not opened it yet.
inline uint16_t findMailbox(Window& window, uint16_t known) {
  const uint32_t inside = uint32_t{known} + 1;
  const uint32_t past = uint32_t{known} + kMailboxSpan;
  uint32_t from = 0;
  for (;;) {
    const Located found = locate(window, from);
    if (!found.found) return known;
    if (found.anchor < inside || found.anchor >= past) return found.anchor;
    from = past;
  }
}

}  // namespace nuvexa
