// The small services the agent needs from its platform besides MS-DOS itself.
#pragma once

#include <cstdint>

namespace nuvexa {

class Window;

// The host's window service (INT 0Bh, AX = 010Eh): each call hands out the window.
class WindowService {
 public:
  virtual Window* window() = 0;

 protected:
  ~WindowService() = default;
};

class Console {
 public:
  virtual void writeLine(const char* text) = 0;

 protected:
  ~Console() = default;
};

// Memory for the saved search states. allocate returns nullptr once the budget is spent.
class Heap {
 public:
  virtual void* allocate(uint16_t size) = 0;
  virtual void release(void* block) = 0;

 protected:
  ~Heap() = default;
};

// Called on every turn of every loop in which the agent polls the window.
class Idle {
 public:
  virtual void idle() = 0;
  // True once the user broke in (Ctrl-C); the agent then ends with exit code 255.
  virtual bool breakRequested() = 0;

 protected:
  ~Idle() = default;
};

}  // namespace nuvexa
