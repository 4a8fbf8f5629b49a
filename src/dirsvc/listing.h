// Directory listing entry by entry, and the stack of saved search positions that lets the
// host walk a tree: push the listing in progress, list a subdirectory, pop, go on.
#pragma once

#include <cstdint>

#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"
#include "platform/services.h"

namespace nuvexa {

class Listing {
 public:
  Listing(Mailbox& box, Dos& dos, Heap& heap, Console& console)
      : box_(box), dos_(dos), heap_(heap), console_(console) {}
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Handlers: each works on the cursor's slot and ends with advance.
  Outcome listDir();     // CMD_LIST_DIR
  Outcome listAgain();   // CMD_LIST_AGAIN
  Outcome findNext();    // CMD_FIND_NEXT
  Outcome pushSearch();  // CMD_PUSH_SEARCH
  Outcome popSearch();   // CMD_POP_SEARCH

  // Saves bytes 0 .. 20 of the find record; on exhausted memory the agent must end.
  Outcome pushSearchState();
  // Restores the last saved state; with nothing saved, nothing changes.
  void popSearchState();

  // The list path, which a probe replaces with the directory it expanded.
  void setListPath(const char* path, uint8_t length);

 private:
  struct Node;

  Outcome listFirst();
  void report(uint16_t result);

  Mailbox& box_;
  Dos& dos_;
  Heap& heap_;
  Console& console_;
  char listPath_[kMaxName];
  uint8_t listPathLength_ = 0;
  bool hasListPath_ = false;
  // A listing is in progress from a find-first that found an entry until the platform has
  // no more; a failed find-first ends the one before it, and a pop brings back the saved one.
  bool inProgress_ = false;
  Node* top_ = nullptr;
};

// The entry type for an attribute byte: the archive bit is ignored.
uint8_t entryType(uint8_t attributes);

}  // namespace nuvexa
