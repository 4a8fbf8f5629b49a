#include "dirsvc/listing.h"

namespace nuvexa {

struct Listing::Node {
  Node* below;
  uint8_t state[kFindStateSize];
  bool inProgress;
};

Listing::~Listing() {
  while (top_) {
    Node* below = top_->below;
    heap_.release(top_);
    top_ = below;
  }
}

uint8_t entryType(uint8_t attributes) {
  if (attributes >= kAttrArchive) attributes = static_cast<uint8_t>(attributes - kAttrArchive);
  return attributes >= kAttrDirectory ? ENTRY_DIRECTORY : ENTRY_FILE;
}

void Listing::setListPath(const char* path, uint8_t length) {
  if (length > kMaxName) length = kMaxName;
  for (uint8_t i = 0; i < length; ++i) listPath_[i] = path[i];
  listPathLength_ = length;
  hasListPath_ = true;
}

Outcome Listing::listDir() {
  char path[kMaxName + 1];
  const uint8_t length = box_.readCounted(0, kMaxName, path);
  setListPath(path, length);
  return listFirst();
}

Outcome Listing::listAgain() {
  if (!hasListPath_) {
    box_.setCode(REPLY_FAIL);
    box_.advance();
    return Outcome::proceed();
  }
  return listFirst();
}

// The pattern is built in the list path itself, behind whatever it holds: a second listing
// of the same path appends behind the first pattern's NUL, so the search sees the same
// pattern again.
Outcome Listing::listFirst() {
  auto append = [this](char c) {
    if (listPathLength_ < kMaxName) listPath_[listPathLength_++] = c;
  };
  if (listPathLength_ == 0 || listPath_[listPathLength_ - 1] != '\\') append('\\');
  append('*');
  append('.');
  append('*');
  append('\0');

  bool terminated = false;
  for (uint8_t i = 0; i < listPathLength_ && !terminated; ++i) terminated = listPath_[i] == '\0';
  if (!terminated) {
    // The directory leaves no room for the pattern and its NUL: nothing can be searched.
    inProgress_ = false;
    box_.setCode(REPLY_FAIL);
    box_.advance();
    return Outcome::proceed();
  }
  dos_.searchRecord();
  const uint16_t result = dos_.findFirst(listPath_, kFindAllEntries);
  inProgress_ = result == kDosOk;
  report(result);
  return Outcome::proceed();
}

Outcome Listing::findNext() {
  if (!inProgress_) {
    box_.setCode(REPLY_FAIL);
    box_.advance();
    return Outcome::proceed();
  }
  const uint16_t result = dos_.findNext();
  inProgress_ = result == kDosOk;
  report(result);
  return Outcome::proceed();
}

void Listing::report(uint16_t result) {
  if (result != kDosOk) {
    // No entry, or a search that could not run (no such path, a drive that does not
    // answer): the data area is left as it was.
    box_.setCode(REPLY_FAIL);
    box_.advance();
    return;
  }
  const uint8_t* record = dos_.searchRecord();
  char name[kFindRecordSize - kFindName];
  uint8_t length = 0;
  while (length < sizeof(name) && record[kFindName + length] != 0) {
    name[length] = static_cast<char>(record[kFindName + length]);
    ++length;
  }
  const uint32_t size = findRecordSize(record);

  box_.setData(0, entryType(record[kFindAttr]));
  box_.writeCounted(1, name, length);
  box_.setDataLong(static_cast<uint16_t>(2 + length), size);
  box_.setCode(REPLY_OK);
  box_.advance();
}

Outcome Listing::pushSearchState() {
  Node* node = static_cast<Node*>(heap_.allocate(sizeof(Node)));
  if (!node) {
    console_.writeLine("Out of memory: cannot save the search state.");
    return Outcome::exit(kExitOutOfMemory);
  }
  node->below = top_;
  top_ = node;
  const uint8_t* record = dos_.searchRecord();
  for (uint16_t i = 0; i < kFindStateSize; ++i) node->state[i] = record[i];
  node->inProgress = inProgress_;
  return Outcome::proceed();
}

void Listing::popSearchState() {
  Node* node = top_;
  if (!node) return;
  top_ = node->below;
  uint8_t* record = dos_.searchRecord();
  for (uint16_t i = 0; i < kFindStateSize; ++i) record[i] = node->state[i];
  inProgress_ = node->inProgress;
  heap_.release(node);
}

Outcome Listing::pushSearch() {
  const Outcome outcome = pushSearchState();
  if (!outcome.proceeding()) return outcome;
  box_.setCode(SLOT_FREE);
  box_.advance();
  return outcome;
}

Outcome Listing::popSearch() {
  popSearchState();
  box_.setCode(SLOT_FREE);
  box_.advance();
  return Outcome::proceed();
}

}  // namespace nuvexa
