#include "support/order_checking_window.h"

#include <gtest/gtest.h>

namespace nuvexa::test {

int OrderCheckingWindow::codeSlot(uint16_t offset) const {
  const int slot = offset - anchor_;
  return slot >= 0 && slot < kRingSize ? slot : -1;
}

int OrderCheckingWindow::dataSlot(uint16_t offset) const {
  const int at = offset - dataOffset(anchor_, 0);
  return at >= 0 && at < kRingSize * kDataSize ? at / kDataSize : -1;
}

void OrderCheckingWindow::checkData(uint16_t offset, uint16_t count) {
  for (uint32_t at = offset; at < static_cast<uint32_t>(offset) + count; ++at) {
    const int slot = dataSlot(static_cast<uint16_t>(at));
    if (slot < 0 || !sealed_[slot]) continue;
    ++faults_;
    ADD_FAILURE() << "the agent wrote data["
                  << (at - dataOffset(anchor_, static_cast<uint16_t>(slot))) << "] of slot " << slot
                  << " after its code byte (" << int(sealedCode_[slot])
                  << "), before the host handed the slot back";
    return;
  }
}

void OrderCheckingWindow::writeByte(uint16_t offset, uint8_t value) {
  checkData(offset, 1);
  inner_.writeByte(offset, value);
}

void OrderCheckingWindow::writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) {
  checkData(offset, count);
  inner_.writeBytes(offset, bytes, count);
}

uint8_t OrderCheckingWindow::readCode(uint16_t offset) {
  const uint8_t value = inner_.readCode(offset);
  // A host that wrote the window directly rather than through hostSide() shows itself by a
  // code the agent did not leave there.
  const int slot = codeSlot(offset);
  if (slot >= 0 && sealed_[slot] && value != sealedCode_[slot]) sealed_[slot] = false;
  return value;
}

void OrderCheckingWindow::writeCode(uint16_t offset, uint8_t value) {
  if (const int slot = codeSlot(offset); slot >= 0) {
    // 00h carries nothing for the host to read: the slot stays free for the agent's next
    // message there.
    sealedCode_[slot] = value;
    sealed_[slot] = value != SLOT_FREE;
  } else if (offset != dataOffset(anchor_, 0) || value != 0) {
    // The ring clear of a reset writes data[0] of slot 0 last, after every code byte, as part
    // of taking the whole ring back; any other data byte goes through the data writes.
    checkData(offset, 1);
  }
  inner_.writeCode(offset, value);
}

void OrderCheckingWindow::HostSide::writeCode(uint16_t offset, uint8_t value) {
  if (const int slot = owner_.codeSlot(offset); slot >= 0) owner_.sealed_[slot] = false;
  owner_.inner_.writeCode(offset, value);
}

}  // namespace nuvexa::test
