#include "host/client.h"

#include <algorithm>

namespace nuvexa {

namespace {
std::string hex(uint8_t code) {
  const char* digits = "0123456789ABCDEF";
  return std::string{digits[code >> 4], digits[code & 15], 'h'};
}
}  // namespace

void Client::connect() {
  if (!ring_.connect(timeout_)) throw ClientError("the agent did not open the mailbox");
}

void Client::reset() {
  if (!ring_.reset(timeout_)) throw ClientError("the agent did not complete a reset");
}

void Client::quit() {
  ring_.quit();
}

uint8_t Client::exchange(uint8_t code, const std::string* text) {
  const uint16_t slot = ring_.slot();
  ring_.post(code, text);
  const std::optional<uint8_t> reply = ring_.waitChange(slot, code, timeout_);
  if (!reply) throw ClientError("the agent did not answer command " + hex(code));
  return *reply;
}

uint8_t Client::awaitOneOf(std::initializer_list<uint8_t> codes, const char* what) {
  const uint16_t slot = ring_.slot();
  uint8_t seen = ring_.code(slot);
  const auto deadline = HostRing::Clock::now() + timeout_;
  while (std::find(codes.begin(), codes.end(), seen) == codes.end()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HostRing::Clock::now());
    const std::optional<uint8_t> changed =
        left.count() > 0 ? ring_.waitChange(slot, seen, left) : std::nullopt;
    if (!changed) throw ClientError(std::string("the agent did not send ") + what);
    seen = *changed;
  }
  return seen;
}

void Client::release() {
  ring_.setCode(ring_.slot(), SLOT_FREE);
  ring_.next();
}

std::optional<DirEntry> Client::entry(uint8_t reply) {
  const uint16_t slot = ring_.slot();
  std::optional<DirEntry> result;
  if (reply == REPLY_OK) {
    DirEntry found;
    found.directory = ring_.data(slot, 0) == ENTRY_DIRECTORY;
    found.name = ring_.readCounted(slot, 1);
    found.size = ring_.dataLong(slot, static_cast<uint16_t>(2 + found.name.size()));
    result = found;
  } else if (reply != REPLY_FAIL) {
    throw ClientError("unexpected reply " + hex(reply) + " to a listing");
  }
  release();
  return result;
}

std::optional<DirEntry> Client::listFirst(const std::string& directory) {
  return entry(exchange(CMD_LIST_DIR, &directory));
}

std::optional<DirEntry> Client::next() {
  return entry(exchange(CMD_FIND_NEXT, nullptr));
}

std::vector<DirEntry> Client::list(const std::string& directory) {
  std::vector<DirEntry> entries;
  for (auto found = listFirst(directory); found; found = next()) entries.push_back(*found);
  return entries;
}

void Client::pushSearch() {
  exchange(CMD_PUSH_SEARCH, nullptr);
  release();
}

void Client::popSearch() {
  exchange(CMD_POP_SEARCH, nullptr);
  release();
}

std::vector<std::string> Client::drives() {
  exchange(CMD_LIST_DRIVES, nullptr);
  release();
  std::vector<std::string> roots;
  for (;;) {
    const uint8_t code = awaitOneOf({MSG_DRIVE, MSG_DRIVES_END}, "the drive list");
    if (code == MSG_DRIVE) roots.push_back(ring_.readCounted(ring_.slot(), 0));
    release();
    if (code == MSG_DRIVES_END) return roots;
  }
}

Probe Client::probe(const std::string& directory) {
  const uint8_t reply = exchange(CMD_PROBE_DIR, &directory);
  const uint16_t slot = ring_.slot();
  Probe result;
  result.exists = reply == REPLY_OK;
  result.path = ring_.readCounted(slot, 1);
  result.freeBytes =
      static_cast<int32_t>(ring_.dataLong(slot, static_cast<uint16_t>(2 + result.path.size())));
  release();
  return result;
}

bool Client::succeeds(uint8_t code, const std::string& path) {
  const bool ok = exchange(code, &path) == REPLY_OK;
  release();
  return ok;
}

bool Client::makeDir(const std::string& path) {
  return succeeds(CMD_MAKE_DIR, path);
}

bool Client::removeDir(const std::string& path) {
  return succeeds(CMD_REMOVE_DIR, path);
}

bool Client::changeDir(const std::string& path) {
  return succeeds(CMD_CHANGE_DIR, path);
}

bool Client::deleteFile(const std::string& path) {
  return succeeds(CMD_DELETE_FILE, path);
}

std::string Client::currentDir() {
  exchange(CMD_CURRENT_DIR, nullptr);
  std::string path = ring_.readCounted(ring_.slot(), 0);
  release();
  return path;
}

FileData Client::get(const std::string& path, std::optional<size_t> cancelAfter) {
  FileData file;
  exchange(CMD_SEND_FILE, &path);
  release();
  awaitOneOf({MSG_FILE_STAMP}, "the file's date and time");
  const uint16_t stampSlot = ring_.slot();
  file.stamp = {ring_.dataWord(stampSlot, 0), ring_.dataWord(stampSlot, 2),
                ring_.dataWord(stampSlot, 4), ring_.dataWord(stampSlot, 6),
                ring_.dataWord(stampSlot, 8), ring_.dataWord(stampSlot, 10)};
  release();
  for (size_t blocks = 0;; ++blocks) {
    const uint8_t code = awaitOneOf({MSG_BLOCK, MSG_LAST_BLOCK}, "a block of the file");
    const uint16_t slot = ring_.slot();
    const uint8_t count = std::min<uint8_t>(ring_.data(slot, 0), kBlockSize);
    const size_t at = file.bytes.size();
    file.bytes.resize(at + count);
    ring_.readData(slot, 1, file.bytes.data() + at, count);
    if (code == MSG_BLOCK && cancelAfter && blocks + 1 >= *cancelAfter) {
      ring_.setCode(slot, HOST_CANCEL);
      // The agent frees the slot when it has seen the cancel.
      if (!ring_.waitFor(slot, SLOT_FREE, timeout_)) throw ClientError("the cancel was not taken");
      ring_.next();
      return file;
    }
    release();
    if (code == MSG_LAST_BLOCK) break;
  }
  awaitOneOf({MSG_FILE_ATTR}, "the file's attributes");
  file.attributes = ring_.data(ring_.slot(), 0);
  release();
  return file;
}

bool Client::put(const std::string& path, const FileData& file) {
  exchange(CMD_RECEIVE_FILE, &path);
  release();
  const FileStamp& s = file.stamp;
  const uint16_t words[6] = {s.year, s.month, s.day, s.hour, s.minute, s.second};
  uint8_t stamp[kFileStampSize];
  for (int i = 0; i < 6; ++i) {
    stamp[2 * i] = static_cast<uint8_t>(words[i]);
    stamp[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  ring_.writeData(ring_.slot(), 0, stamp, sizeof(stamp));
  exchange(HOST_FILE_STAMP, nullptr);
  release();
  size_t at = 0;
  for (;;) {
    const size_t count = std::min<size_t>(kBlockSize, file.bytes.size() - at);
    const bool last = at + count == file.bytes.size();
    const uint16_t slot = ring_.slot();
    ring_.setData(slot, 0, static_cast<uint8_t>(count));
    ring_.writeData(slot, 1, file.bytes.data() + at, static_cast<uint16_t>(count));
    const uint8_t reply = exchange(last ? HOST_LAST_BLOCK : HOST_BLOCK, nullptr);
    if (reply == REPLY_WRITE_FAILED) {
      release();
      exchange(HOST_FAILURE_SEEN, nullptr);
      release();
      return false;
    }
    release();
    at += count;
    if (last) break;
  }
  ring_.setData(ring_.slot(), 0, file.attributes);
  exchange(HOST_FILE_ATTR, nullptr);
  release();
  return true;
}

}  // namespace nuvexa
