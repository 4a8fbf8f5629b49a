// The agent: start-up, the Dispatcher, and the control codes reset and quit.
#pragma once

#include <cstdint>

#include "dirsvc/dir_commands.h"
#include "dirsvc/listing.h"
#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"
#include "platform/services.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"

namespace nuvexa {

struct Platform {
  WindowService& windowService;
  Dos& dos;
  Console& console;
  Heap& heap;
  Idle& idle;
};

class Agent final : public Waiter {
 public:
  explicit Agent(const Platform& platform);

  // Runs until the host says quit (or the agent cannot go on); returns the exit code.
  int run();

  Outcome waitPoll() override;

 private:
  using Handler = Outcome (*)(Agent&);
  struct Entry {
    uint8_t code;
    Handler handler;
  };
  static const Entry kHandlers[];

  Outcome dispatch();
  Outcome quit();
  void reset();
  Outcome idle();

  Platform platform_;
  static constexpr uint16_t kQuickTurns = 256;

  Mailbox box_;
  bool served_ = false;  // the last pass ran a command
  TransferBuffer transferBuffer_;
  Listing listing_;
  DirCommands dirCommands_;
  Sender sender_;
  Receiver receiver_;
};

}  // namespace nuvexa
