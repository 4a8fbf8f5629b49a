// A window that passes every access on to another one: test windows derive from it and
// change only the accesses they watch or delay.
#pragma once

#include <cstdint>

#include "mailbox/window.h"

namespace nuvexa::test {

class ForwardingWindow : public Window {
 public:
  explicit ForwardingWindow(Window& inner) : inner_(inner) {}

  uint32_t size() const override { return inner_.size(); }
  uint8_t readByte(uint16_t offset) override { return inner_.readByte(offset); }
  void writeByte(uint16_t offset, uint8_t value) override { inner_.writeByte(offset, value); }
  uint8_t readCode(uint16_t offset) override { return inner_.readCode(offset); }
  void writeCode(uint16_t offset, uint8_t value) override { inner_.writeCode(offset, value); }
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override {
    inner_.readBytes(offset, out, count);
  }
  void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) override {
    inner_.writeBytes(offset, bytes, count);
  }

 protected:
  ~ForwardingWindow() = default;
  Window& inner() { return inner_; }

 private:
  Window& inner_;
};

}  // namespace nuvexa::test
