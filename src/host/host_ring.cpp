#include "host/host_ring.h"

#include "native/pacer.h"

namespace nuvexa {

void placeSignature(Window& window, uint16_t offset) {
  window.writeByte(offset, kSignatureLength);
  window.writeBytes(static_cast<uint16_t>(offset + 1), reinterpret_cast<const uint8_t*>(kSignature),
                    kSignatureLength);
}

uint32_t HostRing::dataLong(uint16_t slot, uint16_t i) {
  return static_cast<uint32_t>(dataWord(slot, i)) |
         (static_cast<uint32_t>(dataWord(slot, static_cast<uint16_t>(i + 2))) << 16);
}

std::string HostRing::readCounted(uint16_t slot, uint16_t i) {
  std::string text(data(slot, i), '\0');
  readData(slot, static_cast<uint16_t>(i + 1), reinterpret_cast<uint8_t*>(text.data()),
           static_cast<uint16_t>(text.size()));
  return text;
}

void HostRing::writeCounted(uint16_t slot, uint16_t i, const std::string& text) {
  const size_t length = text.size() > 255 ? 255 : text.size();
  setData(slot, i, static_cast<uint8_t>(length));
  writeData(slot, static_cast<uint16_t>(i + 1), reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint16_t>(length));
}

void HostRing::post(uint8_t command, const std::string* text) {
  if (text) writeCounted(slot_, 0, *text);
  setCode(slot_, command);
}

template <typename Done>
bool HostRing::waitUntil(Done done, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  Pacer pacer;
  pacer.watch(window_, anchor_);
  for (uint32_t turn = 0;; ++turn) {
    if (done()) return true;
    // The clock is read now and then only: the common case is a reply within a few turns.
    if ((turn & 63) == 63 && Clock::now() >= deadline) return done();
    pacer.pause();
  }
}

std::optional<uint8_t> HostRing::waitChange(uint16_t slot, uint8_t from,
                                            std::chrono::milliseconds timeout) {
  uint8_t seen = from;
  if (!waitUntil([&] { return (seen = code(slot)) != from; }, timeout)) return std::nullopt;
  return seen;
}

bool HostRing::waitFor(uint16_t slot, uint8_t expected, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return code(slot) == expected; }, timeout);
}

bool HostRing::connect(std::chrono::milliseconds timeout) {
  if (!waitFor(0, SLOT_FREE, timeout)) return false;
  return reset(timeout);
}

bool HostRing::reset(std::chrono::milliseconds timeout) {
  // SlotIndex is the agent's; the host marks it so that it sees the reset's last write,
  // after which slot 0 (code byte and data[0]) is the host's to fill again. The reset goes
  // into the host's own slot, where the agent reads next: SlotIndex may still name the slot
  // just answered, since the agent publishes it only after its reply.
  window_.writeCode(static_cast<uint16_t>(anchor_ + kSlotIndex), 0xFF);
  setCode(slot_, CMD_RESET);
  if (!waitUntil([&] { return slotIndex() == 0; }, timeout)) return false;
  slot_ = 0;
  return true;
}

void HostRing::quit() {
  setCode(slot_, CMD_QUIT);
}

}  // namespace nuvexa
