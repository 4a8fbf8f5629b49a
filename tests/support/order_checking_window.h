// A window for the agent's side of an in-process test that checks the order of the agent's
// writes: once the agent has written a reply or a message (any code but 00h) into a slot's
// code byte, the slot is the host's, and a data write to it before the host hands it back
// (by writing a code there) is a fault, reported at the moment it happens. The host may run
// on another thread: the agent seals a slot before its code write shows, and the host
// unseals it before its own does.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "mailbox/window.h"
#include "protocol/codes.h"

namespace nuvexa::test {

class OrderCheckingWindow final : public Window {
 public:
  OrderCheckingWindow(Window& inner, uint16_t anchor)
      : inner_(inner), anchor_(anchor), host_(*this) {}

  // The view the host writes through: its code writes hand slots back to the agent.
  Window& hostSide() { return host_; }
  // How many faults were reported.
  uint32_t faults() const { return faults_.load(); }

  uint32_t size() const override { return inner_.size(); }
  uint8_t readByte(uint16_t offset) override { return inner_.readByte(offset); }
  void writeByte(uint16_t offset, uint8_t value) override;
  uint8_t readCode(uint16_t offset) override;
  void writeCode(uint16_t offset, uint8_t value) override;
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override {
    inner_.readBytes(offset, out, count);
  }
  void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) override;

 private:
  class HostSide final : public Window {
   public:
    explicit HostSide(OrderCheckingWindow& owner) : owner_(owner) {}
    uint32_t size() const override { return owner_.inner_.size(); }
    uint8_t readByte(uint16_t offset) override { return owner_.inner_.readByte(offset); }
    void writeByte(uint16_t offset, uint8_t value) override {
      owner_.inner_.writeByte(offset, value);
    }
    uint8_t readCode(uint16_t offset) override { return owner_.inner_.readCode(offset); }
    void writeCode(uint16_t offset, uint8_t value) override;
    void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override {
      owner_.inner_.readBytes(offset, out, count);
    }
    void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) override {
      owner_.inner_.writeBytes(offset, bytes, count);
    }

   private:
    OrderCheckingWindow& owner_;
  };

  // The slot whose code byte is at the offset, or -1.
  int codeSlot(uint16_t offset) const;
  // The slot whose data area holds the offset, or -1.
  int dataSlot(uint16_t offset) const;
  void checkData(uint16_t offset, uint16_t count);

  Window& inner_;
  uint16_t anchor_;
  HostSide host_;
  // Per slot: the agent has written its code byte (the value it wrote), not yet handed back.
  std::array<std::atomic<bool>, kRingSize> sealed_{};
  std::array<std::atomic<uint8_t>, kRingSize> sealedCode_{};
  std::atomic<uint32_t> faults_{0};
};

}  // namespace nuvexa::test
