#include "host/client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/temporary_copy.h"

namespace nuvexa {

namespace {
std::string hex(uint8_t code) {
  const char* digits = "0123456789ABCDEF";
  return std::string{digits[code >> 4], digits[code & 15], 'h'};
}
// What the agent sends for a file it could not open: a date of month 0 and day 0, which no
// file's date has, nothing in it, and no attributes.
bool unopenedStamp(const FileStamp& s) {
  return s.month == 0 && s.day == 0 && s.hour == 0 && s.minute == 0 && s.second == 0;
}
// Fields a DOS date and time can hold.
bool possibleStamp(const FileStamp& s) {
  return s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour <= 23 &&
         s.minute <= 59 && s.second <= 59;
}

// Fills a whole block unless the source ends first: how many bytes, or -1 on a failure.
std::ptrdiff_t readBlock(Source& source, uint8_t* block) {
  size_t filled = 0;
  while (filled < kBlockSize) {
    const std::ptrdiff_t n = source.read(block + filled, kBlockSize - filled);
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

// Where the bytes of a send go: the sink, begun once bytes show the file was opened, and the
// progress callback.
struct Delivery {
  Sink& sink;
  const Progress& progress;
  Received& got;
  bool begun;
  bool wanted;

  // False once no more bytes are wanted.
  bool deliver(const uint8_t* block, uint8_t count) {
    if (count > 0 && !begun) {
      begun = true;
      wanted = sink.begin(got.stamp);
    }
    if (wanted && count > 0) {
      got.bytes += count;
      wanted = sink.write(block, count);
    }
    if (wanted && progress) wanted = progress(got.bytes);
    return wanted;
  }
};

// A block count no slot can hold (its data area has room for 129 bytes).
constexpr uint8_t kUnwritableCount = 0xFF;
// The free bytes a probe reports are counted in clusters, as are the bytes a file takes:
// a replace may fit by up to a cluster more than the byte counts say.
constexpr uint64_t kLargestCluster = uint64_t{64} * 1024;

// A folder of the drive a DOS path is on, to probe for the drive's free space: the drive
// alone, which names its current folder (a probe of another folder would move a drive's
// current folder there), or the root of the current drive, whose folder the agent keeps.
std::string driveFolderOf(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "\\";
}

// Wants the stamp only.
class StampSink final : public Sink {
 public:
  bool begin(const FileStamp&) override { return false; }
  bool write(const uint8_t*, size_t) override { return false; }
};

}  // namespace

bool dosEntryName(const std::string& name) {
  constexpr size_t kBase = 8;
  constexpr size_t kExtension = 3;
  const size_t dot = name.find('.');
  const size_t base = dot == std::string::npos ? name.size() : dot;
  const size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > kBase || extension > kExtension) return false;
  if (dot != std::string::npos && extension == 0) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i == dot) continue;
    if (c < 0x20 || c == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return false;
  }
  return true;
}

std::string printableName(const std::string& name) {
  std::string out;
  for (const char raw : name) {
    const auto c = static_cast<unsigned char>(raw);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(raw);
    } else {
      const char* digits = "0123456789ABCDEF";
      out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
    }
  }
  return out;
}

std::string joinDosPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  return last == '\\' || last == ':' ? directory + name : directory + "\\" + name;
}

void Client::fail(const std::string& what) {
  unsettled_ = true;
  if (ring_.agentGone()) throw ClientError("the agent has ended: " + what);
  throw ClientError(what);
}

void Client::connect() {
  if (!ring_.connect(timeout_)) fail("the agent did not open the mailbox");
  unsettled_ = false;
}

void Client::reset() {
  if (!ring_.reset(timeout_)) fail("the agent did not complete a reset");
  unsettled_ = false;
}

void Client::quit() {
  ring_.quit();
}

uint8_t Client::exchange(uint8_t code, const std::string* text, Codes replies) {
  if (unsettled_) {
    // The call before broke off mid-exchange: which slot the agent reads, and what it
    // still means to send, is unknown, so the reset goes into every slot.
    if (!ring_.resetAnywhere(timeout_)) fail("the agent did not complete a reset");
    unsettled_ = false;
    search_ = {};
    pushed_.clear();
  }
  const uint16_t slot = ring_.slot();
  if (!ring_.post(code, text))
    throw ClientError("a request of command " + hex(code) + " does not fit in a slot");
  const std::optional<uint8_t> reply = ring_.waitChange(slot, code, timeout_);
  if (!reply) fail("the agent did not answer command " + hex(code));
  if (std::find(replies.begin(), replies.end(), *reply) == replies.end()) {
    fail("the agent answered command " + hex(code) + " with " + hex(*reply) +
         ", which the exchange does not allow");
  }
  return *reply;
}

uint8_t Client::exchangePath(uint8_t code, const std::string& path, Codes replies, size_t longest) {
  if (path.size() > longest) {
    throw ClientError("DOS path too long (" + std::to_string(path.size()) +
                      " characters, at most " + std::to_string(longest) + "): " + path);
  }
  try {
    return exchange(code, &path, replies);
  } catch (const ClientError& failure) {
    throw ClientError(path + ": " + failure.what());
  }
}

std::string Client::counted(uint16_t i, uint16_t after, const char* what) {
  const uint8_t length = ring_.data(ring_.slot(), i);
  if (i + 1u + length + after > kDataSize) {
    fail(std::string(what) + " is a counted string of " + std::to_string(length) +
         " characters, more than its slot holds");
  }
  return ring_.readCounted(ring_.slot(), i);
}

uint8_t Client::awaitOneOf(Codes codes, const char* what) {
  const uint16_t slot = ring_.slot();
  uint8_t seen = ring_.code(slot);
  // Mostly the code is there already (a stream's next block), or the next one is: the clock
  // is read only once a code in between came first, and the rest of the wait is timed from
  // then.
  std::optional<HostRing::Clock::time_point> deadline;
  while (std::find(codes.begin(), codes.end(), seen) == codes.end()) {
    if (seen != SLOT_FREE) {
      fail(std::string("the agent sent code ") + hex(seen) + " where " + what +
           " was due, which the exchange does not allow");
    }
    auto left = timeout_;
    if (deadline) {
      left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - HostRing::Clock::now());
    }
    const std::optional<uint8_t> changed =
        left.count() > 0 ? ring_.waitChange(slot, seen, left) : std::nullopt;
    if (!changed) fail(std::string("the agent did not send ") + what);
    seen = *changed;
    if (!deadline) deadline = HostRing::Clock::now() + timeout_;
  }
  return seen;
}

void Client::release() {
  ring_.setCode(ring_.slot(), SLOT_FREE);
  ring_.next();
}

std::optional<DirEntry> Client::entry(uint8_t reply, bool& skipped) {
  const uint16_t slot = ring_.slot();
  std::optional<DirEntry> result;
  skipped = false;
  if (reply == REPLY_OK) {
    if (++search_.entries > kMostEntries) {
      fail(search_.folder + ": more than " + std::to_string(kMostEntries) +
           " entries in one folder, which DOS cannot hold");
    }
    DirEntry found;
    found.directory = ring_.data(slot, 0) == ENTRY_DIRECTORY;
    found.name = counted(1, 4, "an entry's name");  // the size follows it
    found.size = ring_.dataLong(slot, static_cast<uint16_t>(2 + found.name.size()));
    const bool dot = found.name == "." || found.name == "..";
    const char* why = nullptr;
    if (!dot && !dosEntryName(found.name)) {
      why = "a name that cannot be a local file name";
    } else if (!dot && !search_.names.insert(found.name).second) {
      // A second entry of one name would overwrite the first wherever both are copied.
      why = "a name listed twice in one folder";
    }
    if (why == nullptr) {
      result = found;
    } else {
      skipped = true;
      if (nameReport_) nameReport_(joinDosPath(search_.folder, printableName(found.name)), why);
    }
  }
  release();
  return result;
}

std::optional<DirEntry> Client::nextUsable(bool asked, uint8_t reply) {
  // Errors name the folder listed.
  try {
    for (;;) {
      if (!asked) reply = exchange(CMD_FIND_NEXT, nullptr, {REPLY_OK, REPLY_FAIL});
      bool skipped = false;
      std::optional<DirEntry> found = entry(reply, skipped);
      if (!skipped) return found;
      asked = false;
    }
  } catch (const RefusedError&) {
    throw;
  } catch (const ClientError& failure) {
    const std::string what = failure.what();
    if (what.rfind(search_.folder, 0) == 0) throw;
    throw ClientError(search_.folder + ": " + what);
  }
}

std::optional<DirEntry> Client::listFirst(const std::string& directory) {
  const uint8_t reply = exchangePath(CMD_LIST_DIR, directory, {REPLY_OK, REPLY_FAIL});
  search_ = {directory, 0, {}};
  return nextUsable(true, reply);
}

std::optional<DirEntry> Client::next() {
  return nextUsable(false, 0);
}

std::vector<DirEntry> Client::list(const std::string& directory) {
  std::vector<DirEntry> entries;
  for (auto found = listFirst(directory); found; found = next()) entries.push_back(*found);
  return entries;
}

void Client::pushSearch() {
  exchange(CMD_PUSH_SEARCH, nullptr, {SLOT_FREE});
  release();
  pushed_.push_back(search_);
}

void Client::popSearch() {
  exchange(CMD_POP_SEARCH, nullptr, {SLOT_FREE});
  release();
  if (!pushed_.empty()) {
    search_ = std::move(pushed_.back());
    pushed_.pop_back();
  }
}

std::vector<std::string> Client::drives() {
  // The agent's answer (00h) frees the slot, and with 24 drives it writes the last one (71h)
  // there without waiting: a host that looks late finds that drive as the answer, and a 00h
  // written now would wipe it out. The slot is read again, in turn, after the 23 before it.
  exchange(CMD_LIST_DRIVES, nullptr, {SLOT_FREE, MSG_DRIVE});
  ring_.next();
  std::vector<std::string> roots;
  for (;;) {
    const uint8_t code = awaitOneOf({MSG_DRIVE, MSG_DRIVES_END}, "the drive list");
    if (code == MSG_DRIVE) {
      if (roots.size() == kMostDrives) {
        fail("the drive list has more than " + std::to_string(kMostDrives) +
             " drives, which DOS cannot have");
      }
      roots.push_back(counted(0, 0, "a drive"));
    }
    release();
    if (code == MSG_DRIVES_END) return roots;
  }
}

Probe Client::probe(const std::string& directory) {
  const uint8_t reply = exchangePath(CMD_PROBE_DIR, directory, {REPLY_OK, REPLY_FAIL});
  const uint16_t slot = ring_.slot();
  Probe result;
  result.exists = reply == REPLY_OK;
  result.path = counted(1, 4, "a probe's path");  // the free bytes follow it
  result.freeBytes =
      static_cast<int32_t>(ring_.dataLong(slot, static_cast<uint16_t>(2 + result.path.size())));
  release();
  return result;
}

void Client::succeeds(uint8_t code, const std::string& path, const char* what) {
  const size_t longest = code == CMD_CHANGE_DIR ? kLongestChangeDir : kMaxName;
  const bool ok = exchangePath(code, path, {REPLY_OK, REPLY_FAIL}, longest) == REPLY_OK;
  release();
  if (!ok) throw RefusedError(path + ": the DOS side could not " + what);
}

void Client::makeDir(const std::string& path) {
  succeeds(CMD_MAKE_DIR, path, "make the folder");
}

void Client::removeDir(const std::string& path) {
  succeeds(CMD_REMOVE_DIR, path, "remove the folder");
}

void Client::changeDir(const std::string& path) {
  succeeds(CMD_CHANGE_DIR, path, "enter the folder");
}

void Client::deleteFile(const std::string& path) {
  succeeds(CMD_DELETE_FILE, path, "delete the file");
}

std::string Client::currentDir() {
  exchange(CMD_CURRENT_DIR, nullptr, {REPLY_OK, REPLY_FAIL});
  std::string path = counted(0, 0, "the current folder");
  release();
  return path;
}

FileData Client::get(const std::string& path, std::optional<size_t> cancelAfter) {
  FileData file;
  MemorySink sink(file.bytes, cancelAfter.value_or(0));
  const Received received = get(path, sink);
  file.stamp = received.stamp;
  file.attributes = received.attributes;
  return file;
}

void Client::cancelSend() {
  const uint16_t slot = ring_.slot();
  ring_.setCode(slot, HOST_CANCEL);
  // The agent frees the slot when it has seen the cancel.
  if (!ring_.waitFor(slot, SLOT_FREE, timeout_)) fail("the agent did not take a cancel");
  ring_.next();
}

Received Client::get(const std::string& path, Sink& sink, const Progress& progress,
                     std::optional<uint64_t> listedSize) {
  try {
    return receiveSend(path, sink, progress, listedSize);
  } catch (const RefusedError&) {
    throw;
  } catch (const ClientError& failure) {
    const std::string what = failure.what();
    if (what.rfind(path + ":", 0) == 0) throw;
    throw ClientError(path + ": " + what);
  }
}

FileStamp Client::sentStamp() {
  awaitOneOf({MSG_FILE_STAMP}, "the file's date and time");
  const uint16_t slot = ring_.slot();
  const FileStamp stamp = {ring_.dataWord(slot, 0), ring_.dataWord(slot, 2),
                           ring_.dataWord(slot, 4), ring_.dataWord(slot, 6),
                           ring_.dataWord(slot, 8), ring_.dataWord(slot, 10)};
  if (!unopenedStamp(stamp) && !possibleStamp(stamp)) {
    fail("the agent sent a date and time no DOS file has (" + std::to_string(stamp.year) + "-" +
         std::to_string(stamp.month) + "-" + std::to_string(stamp.day) + " " +
         std::to_string(stamp.hour) + ":" + std::to_string(stamp.minute) + ":" +
         std::to_string(stamp.second) + ")");
  }
  return stamp;
}

uint8_t Client::blockCount(uint64_t& arrived, uint64_t most, std::optional<uint64_t> listedSize) {
  const uint8_t count = ring_.data(ring_.slot(), 0);
  if (count > kBlockSize) {
    fail("the agent sent a block of " + std::to_string(count) + " bytes, more than " +
         std::to_string(kBlockSize));
  }
  arrived += count;
  if (arrived <= most) return count;
  // Nothing more is taken: the send is cancelled and the sink never sees an end.
  cancelSend();
  throw ClientError("the DOS side sent more than " + std::to_string(most) + " bytes" +
                    (listedSize ? " (listed with " + std::to_string(*listedSize) +
                                      " bytes, and a file may grow by " +
                                      std::to_string(kGrowthAllowance) + " in between)"
                                : std::string(", more than a DOS file holds")) +
                    "; the copy is abandoned");
}

Received Client::receiveSend(const std::string& path, Sink& sink, const Progress& progress,
                             std::optional<uint64_t> listedSize) {
  Received got;
  exchangePath(CMD_SEND_FILE, path, {SLOT_FREE});
  release();
  got.stamp = sentStamp();
  release();
  // Past this the send is no file of DOS's, or not the one listed.
  const uint64_t most =
      listedSize ? std::min(kLargestDosFile, *listedSize + kGrowthAllowance) : kLargestDosFile;
  uint64_t arrived = 0;
  // A stamp that may mean "could not open" is handed to the sink only once bytes show it
  // was a file after all.
  Delivery to{sink, progress, got, !unopenedStamp(got.stamp), true};
  to.wanted = !to.begun || sink.begin(got.stamp);
  uint8_t block[kBlockSize];
  for (;;) {
    const uint8_t code = awaitOneOf({MSG_BLOCK, MSG_LAST_BLOCK}, "a block of the file");
    const uint8_t count = blockCount(arrived, most, listedSize);
    ring_.readData(ring_.slot(), 1, block, count);
    // Once the copy is under way a block is handed back before it is stored, so the agent
    // fills the next slot while the sink takes this one; a sink that then refuses has the
    // send cancelled at the next block, of which nothing is taken.
    const bool handedBack = to.begun && to.wanted && code == MSG_BLOCK;
    if (handedBack) release();
    if (!to.deliver(block, count)) {
      if (handedBack) awaitOneOf({MSG_BLOCK, MSG_LAST_BLOCK}, "a block of the file");
      cancelSend();
      return got;
    }
    if (!handedBack) release();
    if (code == MSG_LAST_BLOCK) break;
  }
  awaitOneOf({MSG_FILE_ATTR}, "the file's attributes");
  got.attributes = ring_.data(ring_.slot(), 0);
  release();
  if (!to.begun) {
    if (got.attributes == 0) throw RefusedError(path + ": the DOS side could not open it");
    if (!sink.begin(got.stamp)) return got;
  }
  got.complete = true;
  return got;
}

FileStamp Client::stat(const std::string& path) {
  StampSink sink;
  return get(path, sink).stamp;
}

void Client::put(const std::string& path, const FileData& file) {
  MemorySource source(file.bytes);
  // Memory is always read whole, and nothing here cancels.
  if (!put(path, source, file.stamp, file.attributes)) {
    throw ClientError(path + ": the copy did not complete");
  }
}

void Client::abandonReceive(const std::string& path) {
  // A block that says it holds more bytes than a slot has room for cannot be written: the
  // agent removes what it received and answers as for a full disk, and a file that was
  // there before stays as it was. (An empty last block instead would complete the file.)
  ring_.setData(ring_.slot(), 0, kUnwritableCount);
  const uint8_t reply = exchange(HOST_LAST_BLOCK, nullptr, {REPLY_WRITE_FAILED, SLOT_FREE});
  release();
  if (reply == REPLY_WRITE_FAILED) {
    exchange(HOST_FAILURE_SEEN, nullptr, {SLOT_FREE});
    release();
    return;
  }
  // An agent that wrote it all the same: the receive is ended and its file removed.
  ring_.setData(ring_.slot(), 0, 0);
  exchange(HOST_FILE_ATTR, nullptr, {SLOT_FREE});
  release();
  try {
    deleteFile(path);
  } catch (const RefusedError&) {
    // A file that was never created is no failure here: nothing is left either way.
  }
}

bool Client::put(const std::string& path, Source& source, const FileStamp& requested,
                 uint8_t attributes, const Progress& progress) {
  const FileStamp stamp = dosStamp(requested);  // out of DOS's range: its nearest end, not wrapped
  PutResult result = receive(path, source, stamp, attributes, progress);
  if (result == PutResult::writeFailed) {
    result = putInPlaceOfOld(path, source, stamp, attributes, progress);
  }
  switch (result) {
    case PutResult::written:
      return true;
    case PutResult::cancelled:
      return false;
    case PutResult::writeFailed:
      throw RefusedError(path + ": the DOS side could not write it");
    case PutResult::sourceFailed:
      break;
  }
  throw SourceError(path + ": its source could not be read");
}

Client::PutResult Client::putInPlaceOfOld(const std::string& path, Source& source,
                                          const FileStamp& stamp, uint8_t attributes,
                                          const Progress& progress) {
  // Worth trying only when room is what failed the receive, and the old file's room would
  // make the difference.
  const std::optional<uint64_t> size = source.knownSize();
  if (!size || !source.rewind()) return PutResult::writeFailed;
  const Probe room = probe(driveFolderOf(path));
  const bool roomKnown = room.exists && room.freeBytes >= 0;
  const uint64_t free = roomKnown ? static_cast<uint64_t>(room.freeBytes) : 0;
  if (roomKnown && *size <= free) return PutResult::writeFailed;
  // The old file, kept here while its room on the DOS side is reused.
  TemporaryCopy old;
  if (!old.usable()) return PutResult::writeFailed;
  Received was;
  try {
    was = get(path, old);
  } catch (const RefusedError&) {
    return PutResult::writeFailed;  // no file is in the way
  }
  if (!was.complete) return PutResult::writeFailed;
  if (roomKnown && *size > free + was.bytes + kLargestCluster) return PutResult::writeFailed;
  if (!old.rewind()) return PutResult::writeFailed;
  try {
    deleteFile(path);
  } catch (const RefusedError&) {
    return PutResult::writeFailed;
  }
  const PutResult result = receive(path, source, stamp, attributes, progress);
  if (result == PutResult::written) return result;
  // It fitted there before.
  if (receive(path, old, was.stamp, was.attributes, {}) == PutResult::written) return result;
  old.keep();
  throw ClientError(path + ": the DOS side took neither the new file nor the old one back; " +
                    "the old one is kept in " + old.path());
}

Client::PutResult Client::receive(const std::string& path, Source& source, const FileStamp& stamp,
                                  uint8_t attributes, const Progress& progress) {
  exchangePath(CMD_RECEIVE_FILE, path, {SLOT_FREE});
  release();
  const uint16_t words[6] = {stamp.year, stamp.month,  stamp.day,
                             stamp.hour, stamp.minute, stamp.second};
  uint8_t packed[kFileStampSize];
  for (size_t i = 0; i < 6; ++i) {
    packed[2 * i] = static_cast<uint8_t>(words[i]);
    packed[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  ring_.writeData(ring_.slot(), 0, packed, sizeof(packed));
  exchange(HOST_FILE_STAMP, nullptr, {SLOT_FREE});
  release();
  const BlocksResult blocks = sendBlocks(source, progress);
  if (blocks == BlocksResult::writeFailed) return PutResult::writeFailed;
  if (blocks != BlocksResult::written) {
    abandonReceive(path);
    return blocks == BlocksResult::sourceFailed ? PutResult::sourceFailed : PutResult::cancelled;
  }
  ring_.setData(ring_.slot(), 0, attributes);
  exchange(HOST_FILE_ATTR, nullptr, {SLOT_FREE});
  release();
  return PutResult::written;
}

// The blocks of a receive as they go out: one block read ahead of the one posted (a block is
// the last when the source has nothing after it), and the byte count of each block in
// flight, by slot.
struct Client::Outgoing {
  Source& source;
  uint8_t blocks[2][kBlockSize];
  int current = 0;
  std::ptrdiff_t count = 0;
  uint8_t counts[kRingSize] = {};
  uint16_t inFlight = 0;
  bool lastPosted = false;
};

bool Client::postBlock(Outgoing& out) {
  const std::ptrdiff_t after =
      out.count == kBlockSize ? readBlock(out.source, out.blocks[1 - out.current]) : 0;
  if (out.count < 0 || after < 0) return false;
  out.lastPosted = after == 0;
  const uint16_t slot = ring_.slot();
  out.counts[slot] = static_cast<uint8_t>(out.count);
  ring_.setData(slot, 0, out.counts[slot]);
  ring_.writeData(slot, 1, out.blocks[out.current], static_cast<uint16_t>(out.count));
  ring_.setCode(slot, out.lastPosted ? HOST_LAST_BLOCK : HOST_BLOCK);
  ring_.next();
  ++out.inFlight;
  out.current = 1 - out.current;
  out.count = after;
  return true;
}

Client::BlocksResult Client::sendBlocks(Source& source, const Progress& progress) {
  Outgoing out{source, {}, 0, 0, {}, 0, false};
  out.count = readBlock(source, out.blocks[0]);
  uint64_t written = 0;
  BlocksResult stop = BlocksResult::written;
  for (;;) {
    // Blocks in flight, oldest first: the agent takes each as soon as its cursor reaches
    // it, without waiting for the host to see the answer to the one before.
    while (!out.lastPosted && stop == BlocksResult::written && out.inFlight < kBlocksAhead) {
      if (!postBlock(out)) stop = BlocksResult::sourceFailed;
    }
    if (out.inFlight == 0) break;
    const uint16_t oldest =
        static_cast<uint16_t>((ring_.slot() + kRingSize - out.inFlight) % kRingSize);
    const bool isLast = out.lastPosted && out.inFlight == 1;
    const std::optional<uint8_t> reply =
        ring_.waitChange(oldest, isLast ? HOST_LAST_BLOCK : HOST_BLOCK, timeout_);
    if (!reply) fail("the agent did not answer a block");
    if (*reply == REPLY_WRITE_FAILED) {
      failedBlock(oldest, out.inFlight);
      return BlocksResult::writeFailed;
    }
    if (*reply != SLOT_FREE) fail("unexpected reply " + hex(*reply) + " to a block");
    --out.inFlight;
    written += out.counts[oldest];
    if (progress && stop == BlocksResult::written && !progress(written)) {
      stop = BlocksResult::cancelled;
    }
  }
  // A cancel that comes when the last block is out changes nothing: the file is whole.
  return out.lastPosted ? BlocksResult::written : stop;
}

void Client::failedBlock(uint16_t failed, uint16_t inFlight) {
  // The agent removed the file and waits, in the slot after the failed block, for the host
  // to say it saw the failure. The blocks the host sent ahead are withdrawn first, from the
  // far end, so that the agent, back in its dispatch loop, finds free slots.
  ring_.setCode(failed, SLOT_FREE);
  const uint16_t seen = static_cast<uint16_t>((failed + 1) % kRingSize);
  for (uint16_t i = static_cast<uint16_t>(inFlight - 1); i >= 2; --i) {
    ring_.setCode(static_cast<uint16_t>((failed + i) % kRingSize), SLOT_FREE);
  }
  ring_.setSlot(seen);
  exchange(HOST_FAILURE_SEEN, nullptr, {SLOT_FREE});
  release();
}

void Client::walk(const std::string& directory, const Visit& visit) {
  // A walk that ends in an error leaves none of its folders' searches behind here.
  const size_t outer = pushed_.size();
  try {
    walkBelow(directory, visit, 0);
  } catch (...) {
    pushed_.resize(outer);
    throw;
  }
}

void Client::walkBelow(const std::string& directory, const Visit& visit, size_t depth) {
  for (auto entry = listFirst(directory); entry; entry = next()) {
    if (entry->name == "." || entry->name == "..") continue;
    if (visit(directory, *entry) && entry->directory) {
      const std::string below = joinDosPath(directory, entry->name);
      if (depth + 1 > kDeepestFolder) {
        fail(below + ": folders nested more than " + std::to_string(kDeepestFolder) +
             " deep, which a DOS path cannot hold");
      }
      pushSearch();
      walkBelow(below, visit, depth + 1);
      popSearch();
    }
  }
}

}  // namespace nuvexa
