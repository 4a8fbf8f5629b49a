// The host's client of a running agent: each call is one exchange over the ring. A call
// returns only what it was asked for; anything else is an exception (docs/host-library.md
// says why): a RefusedError when the DOS side answered no (no such file, a folder it
// cannot make, a disk too full to take a file), a SourceError when a put's own source
// could not be read, and a plain ClientError when the exchange itself broke: an agent that
// does not answer within the deadline, or breaks the protocol, or a DOS path longer than
// the agent takes, which it would cut to name another file or directory. Only a cancel the
// caller asked for (a sink or a progress callback that says stop) is a result: the copy
// says it did not complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/host_ring.h"
#include "host/streams.h"
#include "protocol/file_stamp.h"

namespace nuvexa {

class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The DOS side answered, and said no: a send of a file that is missing, is a folder or
// cannot be opened; a folder it could not make, remove or enter; a file it could not delete
// or write (a full disk, a read-only file: nothing of it is kept, and a file that was there
// before is as it was). The exchange itself completed: the client goes on.
class RefusedError : public ClientError {
 public:
  using ClientError::ClientError;
};

// A put's source could not be read; what arrived was removed on the DOS side, and a file
// that was there before is as it was. The client goes on.
class SourceError : public ClientError {
 public:
  using ClientError::ClientError;
};

// Whether a call the DOS side may refuse went through: false for a RefusedError, for a
// caller that reports the refusal in its own words and goes on; any other error goes up.
template <typename Call>
[[nodiscard]] bool accepted(Call&& call) {
  try {
    call();
    return true;
  } catch (const RefusedError&) {
    return false;
  }
}

struct DirEntry {
  std::string name;
  bool directory = false;
  uint32_t size = 0;
};

struct Probe {
  bool exists = false;
  std::string path;        // expanded, as the agent reports it
  int32_t freeBytes = -1;  // -1: the drive does not answer
};

struct FileData {
  std::vector<uint8_t> bytes;
  FileStamp stamp{};
  uint8_t attributes = 0;
};

// What a send brought: the stamp always; the attributes only when it ran to its end.
struct Received {
  FileStamp stamp{};
  uint8_t attributes = 0;
  uint64_t bytes = 0;
  bool complete = false;  // false: cancelled by the sink or the progress callback
};

// "C:\" + "A" and "C:\DIR" + "A" alike.
std::string joinDosPath(const std::string& directory, const std::string& name);

// What a real DOS cannot exceed. Whatever writes the agent's side of the window may play the
// agent (a DOS program, a virus on a DOS disk, anyone who can write the window file), so
// the client holds every reply to these bounds and ends the call with a ClientError that
// names the DOS path when one is passed.
// The most bytes a file holds: its size is a 32-bit count.
inline constexpr uint64_t kLargestDosFile = 0xFFFFFFFFu;
// How much a file may have grown between the listing that gave its size and its send.
inline constexpr uint64_t kGrowthAllowance = uint64_t{64} * 1024;
// Entries in one folder ("." and ".." counted).
inline constexpr size_t kMostEntries = 65536;
// Folders nested below the folder a walk starts in: a DOS path of at most 64 characters
// cannot nest deeper.
inline constexpr size_t kDeepestFolder = 32;
// Drives A: to Z:.
inline constexpr size_t kMostDrives = 26;

// Whether a name from a listing may stand for a file here: a DOS 8.3 name (a base of 1 to 8
// characters, an extension of 1 to 3 after one dot), none of the characters DOS keeps out
// of names nor any control character, so never '/', NUL, "." or "..", nor longer than 12.
// "." and ".." themselves are the folder's own entries, which callers leave out.
bool dosEntryName(const std::string& name);
// A name as a message may show it: control characters and bytes the terminal could take
// for commands written as \xNN.
std::string printableName(const std::string& name);

class Client {
 public:
  explicit Client(HostRing& ring, std::chrono::milliseconds timeout = HostRing::kDefaultTimeout)
      : ring_(ring), timeout_(timeout) {}

  // Waits for the agent to open the mailbox and resets the ring.
  void connect();
  void reset();
  void quit();

  std::vector<std::string> drives();
  // Every entry of a directory ("." and ".." included, as DOS lists them).
  std::vector<DirEntry> list(const std::string& directory);
  // The first entry, then one per call of next(); nothing at the end.
  [[nodiscard]] std::optional<DirEntry> listFirst(const std::string& directory);
  [[nodiscard]] std::optional<DirEntry> next();
  void pushSearch();
  void popSearch();
  // Called with the DOS path of an entry whose name is no 8.3 name (dosEntryName), or that a
  // folder's listing gave twice, and why: the listing calls above leave such entries out,
  // and this is how they are reported.
  using NameReport = std::function<void(const std::string& dosPath, const std::string& why)>;
  void setNameReport(NameReport report) { nameReport_ = std::move(report); }

  Probe probe(const std::string& directory);
  // Each throws a RefusedError when the DOS side could not do it.
  void makeDir(const std::string& path);
  void removeDir(const std::string& path);
  void changeDir(const std::string& path);
  void deleteFile(const std::string& path);
  std::string currentDir();

  // Copies a file from the DOS side. With cancelAfter set, cancels after that many full
  // blocks and returns what arrived.
  // Throws RefusedError when the agent could not open the file.
  FileData get(const std::string& path, std::optional<size_t> cancelAfter = std::nullopt);
  // Copies a file to the DOS side; RefusedError when the agent could not write it (the
  // partial file is gone then, and a file that was there before is as it was).
  void put(const std::string& path, const FileData& file);

  // Streams a file from the DOS side into the sink, block by block; the sink or the progress
  // callback may cancel, and the agent goes on serving. Throws RefusedError when the agent
  // could not open the file. A send that runs past kLargestDosFile, or past listedSize (the
  // size a listing gave) + kGrowthAllowance, is cancelled and ends in a ClientError; the sink
  // has then had no end of the file, so a sink that keeps a file only once whole keeps none.
  Received get(const std::string& path, Sink& sink, const Progress& progress = {},
               std::optional<uint64_t> listedSize = std::nullopt);
  // Streams a file from the source to the DOS side, with the date, time and attributes it
  // is to have there (a date out of DOS's range becomes the nearest it keeps: dosStamp).
  // Whatever fails, a file that was there before keeps its bytes, date and
  // attributes: the agent writes a replacement beside it and swaps only once it is whole.
  // A drive with room for one of them but not both still takes the new file when the
  // source can be read again: the old file is copied into a temporary file here, removed
  // there, the new one sent, and the old one sent back should that fail. Only when even
  // that fails (ClientError) is the old version left in the temporary file, which the
  // error names.
  // True once the file is there; false when the progress callback cancelled (what arrived
  // was removed on the DOS side). RefusedError when the agent could not write it, SourceError
  // when the source could not be read.
  [[nodiscard]] bool put(const std::string& path, Source& source, const FileStamp& stamp,
                         uint8_t attributes, const Progress& progress = {});
  // A file's date and time without copying it: its send is cancelled at the first block.
  // Throws RefusedError when the agent could not open the file.
  FileStamp stat(const std::string& path);

  // Called for every entry below a directory ("." and ".." left out), a folder before what
  // it holds; true descends into a folder. The walk keeps its place in each folder with
  // push and pop, so the visit may copy files, but must not list folders itself.
  using Visit = std::function<bool(const std::string& directory, const DirEntry& entry)>;
  void walk(const std::string& directory, const Visit& visit);

 private:
  // The longest path the agent takes whole: names are cut to kMaxName characters, a
  // change of directory to kLongestChangeDir.
  static constexpr size_t kLongestChangeDir = 127;
  // Blocks of a receive the host fills ahead of the agent's answers: fewer than the ring
  // holds, so that the host never writes into a slot the agent has not handed back.
  static constexpr uint16_t kBlocksAhead = 16;

  using Codes = std::initializer_list<uint8_t>;
  // Posts a command in the host's slot and waits for the agent's reply there, which must be
  // one of `replies`. After a ClientError the exchange first resets the ring: the one that
  // failed may have left the agent anywhere.
  uint8_t exchange(uint8_t code, const std::string* text, Codes replies);
  // A command whose request is a DOS path; refuses, before posting, a path the agent would
  // not take whole.
  uint8_t exchangePath(uint8_t code, const std::string& path, Codes replies,
                       size_t longest = kMaxName);
  // Waits until the host's slot holds one of the codes; any code but those and SLOT_FREE
  // is a breach of the exchange.
  uint8_t awaitOneOf(Codes codes, const char* what);
  // The counted string at data[i] of the host's slot, which must end inside the data area
  // with `after` bytes of the reply still behind it.
  std::string counted(uint16_t i, uint16_t after, const char* what);
  // A command with a path whose reply is REPLY_OK or REPLY_FAIL; a RefusedError saying
  // `what` failed for the latter.
  void succeeds(uint8_t code, const std::string& path, const char* what);
  // Marks the host's slot consumed and moves on.
  void release();
  // The entry of a listing reply; an entry whose name is no 8.3 name is reported and
  // left out (nothing).
  std::optional<DirEntry> entry(uint8_t reply, bool& skipped);
  // Entries of the search under way until one with a usable name or the end.
  // `reply` is the first entry's when `asked` (it came with the command); else this asks.
  std::optional<DirEntry> nextUsable(bool asked, uint8_t reply);
  void walkBelow(const std::string& directory, const Visit& visit, size_t depth);
  // The send of a get, whose errors get names with the path.
  Received receiveSend(const std::string& path, Sink& sink, const Progress& progress,
                       std::optional<uint64_t> listedSize);
  // The date and time that open a send, held to what a DOS date can be.
  FileStamp sentStamp();
  // The byte count of the block in the host's slot, held to a block's size, and added to
  // `arrived`; past `most` the send is cancelled and the get fails.
  uint8_t blockCount(uint64_t& arrived, uint64_t most, std::optional<uint64_t> listedSize);
  // Writes HOST_CANCEL over the block in the host's slot and waits until the agent took it.
  void cancelSend();
  enum class BlocksResult { written, writeFailed, cancelled, sourceFailed };
  // How one receive of a file ended.
  using PutResult = BlocksResult;
  // The blocks of a receive, up to kBlocksAhead of them in flight at a time.
  BlocksResult sendBlocks(Source& source, const Progress& progress);
  struct Outgoing;
  // Posts the next block in the host's slot; false when the source failed.
  bool postBlock(Outgoing& out);
  // After the agent answered REPLY_WRITE_FAILED in slot `failed`, with `inFlight` blocks
  // out counting that one: withdraws the others and acknowledges the failure.
  void failedBlock(uint16_t failed, uint16_t inFlight);
  // One receive of the file, as the exchange runs it.
  PutResult receive(const std::string& path, Source& source, const FileStamp& stamp,
                    uint8_t attributes, const Progress& progress);
  // A second attempt at a receive that failed, in the room of the file it replaces.
  PutResult putInPlaceOfOld(const std::string& path, Source& source, const FileStamp& stamp,
                            uint8_t attributes, const Progress& progress);
  // Ends a receive early, removing what arrived and leaving a file that was there before.
  void abandonReceive(const std::string& path);
  // A ClientError that says so when the agent has gone.
  [[noreturn]] void fail(const std::string& what);

  // The folder a search lists and how many entries it has given, kept across push and pop.
  struct Search {
    std::string folder;
    size_t entries = 0;
    std::unordered_set<std::string> names;  // a folder holds each name once
  };

  HostRing& ring_;
  std::chrono::milliseconds timeout_;
  Search search_;
  std::vector<Search> pushed_;
  NameReport nameReport_;
  // Set by a ClientError: the next exchange resets the ring first.
  bool unsettled_ = false;
};

}  // namespace nuvexa
