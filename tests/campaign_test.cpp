// Fault campaigns against the real nuvexa-agent process: a reset or a quit at every slot of
// a transfer, a full drive at every block of a receive, the agent killed and its window cut
// short in the middle of one, and a long run that must not leak. Each campaign is bounded
// in count, and every wait has a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host/host_ring.h"
#include "platform/dos.h"
#include "support/folder_snapshot.h"
#include "support/forwarding_window.h"
#include "support/once_source.h"
#include "support/put_outcome.h"
#include "support/running_agent.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;
// Five blocks: four full ones and a short last one.
constexpr size_t kFileSize = 4 * kBlockSize + 50;
constexpr size_t kBlocks = kFileSize / kBlockSize + 1;
const std::string kFlight = "FLIGHT.BIN";
const std::string kFlightDos = "C:\\FLIGHT.BIN";

FileData fileOf(size_t size, uint8_t seed) {
  FileData file;
  file.bytes.resize(size);
  for (size_t i = 0; i < size; ++i) file.bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  file.stamp = {2001, 2, 3, 4, 5, 6};
  file.attributes = kAttrArchive;
  return file;
}

std::string prefix(const FileData& file, size_t length) {
  return std::string(file.bytes.begin(), file.bytes.begin() + static_cast<ptrdiff_t>(length));
}

// A drive with something in it for a fault to disturb: files, a subfolder, a read-only file.
constexpr uint64_t kLaidOutBytes = 100 + 50 + 9;
void layOutDrive(const fs::path& drive) {
  writeFile(drive / "KEEP.TXT", std::string(100, 'k'));
  fs::create_directory(drive / "SUB");
  writeFile(drive / "SUB" / "DEEP.BIN", std::string(50, 'd'));
  writeFile(drive / "RO.TXT", "read only");
  chmod((drive / "RO.TXT").c_str(), 0444);
}

RunningAgentOptions laidOut() {
  RunningAgentOptions options;
  options.prepare = layOutDrive;
  return options;
}

// The agent still serves: a whole file goes there and back, and is deleted again.
void expectServing(RunningAgent& agent) {
  const FileData file = fileOf(kFileSize, 99);
  ASSERT_NO_THROW(agent.client().put("C:\\AFTER.BIN", file));
  EXPECT_EQ(agent.client().get("C:\\AFTER.BIN").bytes, file.bytes);
  EXPECT_NO_THROW(agent.client().deleteFile("C:\\AFTER.BIN"));
}

// What the process holds open: what each descriptor is open on, sorted. With
// `folders` false, descriptors open on folders are left out: the agent may keep some of
// those for listings, up to a bound, while a file left open is a leaked handle.
std::vector<std::string> openFiles(pid_t pid, bool folders = true) {
  std::vector<std::string> files;
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    if (!folders && fs::is_directory(entry.path(), failure)) continue;
    files.push_back(fs::read_symlink(entry.path(), failure).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// VmRSS of the process, in KiB.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// --- The host's side of a transfer, slot by slot, with a fault in place of one move ---

using Fault = std::function<void()>;

// The host's moves in a receive: 0 the stamp, 1 .. kBlocks the blocks, then the attribute
// byte, then the slot after the transfer. At move `faultAt` the fault runs instead, with the
// host's slot on the one the agent waits in, and the driver stops; nothing after it touches
// the window.
constexpr size_t kReceiveMoves = kBlocks + 3;

void receiveUntil(HostRing& ring, const std::string& name, const FileData& file, size_t faultAt,
                  const Fault& fault) {
  ASSERT_TRUE(ring.post(CMD_RECEIVE_FILE, &name));
  ASSERT_TRUE(ring.waitFor(ring.slot(), SLOT_FREE, kDeadline));
  ring.next();
  for (size_t move = 0;; ++move) {
    if (move == faultAt) return fault();
    const uint16_t slot = ring.slot();
    if (move == 0) {
      const FileStamp& s = file.stamp;
      const uint16_t words[] = {s.year, s.month, s.day, s.hour, s.minute, s.second};
      for (uint16_t i = 0; i < 6; ++i) {
        ring.setData(slot, static_cast<uint16_t>(2 * i), static_cast<uint8_t>(words[i]));
        ring.setData(slot, static_cast<uint16_t>(2 * i + 1), static_cast<uint8_t>(words[i] >> 8));
      }
      ring.post(HOST_FILE_STAMP);
    } else if (move <= kBlocks) {
      const size_t at = (move - 1) * kBlockSize;
      const size_t count = std::min<size_t>(kBlockSize, file.bytes.size() - at);
      ring.setData(slot, 0, static_cast<uint8_t>(count));
      ring.writeData(slot, 1, file.bytes.data() + at, static_cast<uint16_t>(count));
      ring.post(move == kBlocks ? HOST_LAST_BLOCK : HOST_BLOCK);
    } else if (move == kBlocks + 1) {
      ring.setData(slot, 0, file.attributes);
      ring.post(HOST_FILE_ATTR);
    } else {
      FAIL() << "no host move " << move;
    }
    ASSERT_TRUE(ring.waitFor(slot, SLOT_FREE, kDeadline)) << "move " << move;
    ring.next();
  }
}

// What a receive leaves on the drive when it is broken off before the host's move.
size_t receivedBefore(size_t move) {
  if (move == 0) return 0;
  return std::min(kFileSize, (move - 1) * kBlockSize);
}

// The points of a send at which the agent waits for the host: before each block while its
// slot is not yet free (even numbers), and with each block written and not yet taken (odd
// numbers); then the slot after the transfer. The fault runs with the host's slot on the
// one the agent waits in. Returns the bytes the host took before it.
constexpr size_t kSendPoints = 2 * kBlocks + 1;
constexpr uint8_t kNotYetFree = 0x99;  // no code the agent knows

std::string sendUntil(HostRing& ring, const std::string& name, size_t faultAt, const Fault& fault) {
  std::string taken;
  auto blocked = [&](size_t block) { return faultAt == 2 * (block - 1); };
  // The agent looks at the first block's slot right after the stamp.
  if (blocked(1)) ring.setCode(static_cast<uint16_t>(ring.slot() + 2), kNotYetFree);
  EXPECT_TRUE(ring.post(CMD_SEND_FILE, &name));
  EXPECT_TRUE(ring.waitFor(ring.slot(), SLOT_FREE, kDeadline));
  ring.next();
  EXPECT_TRUE(ring.waitFor(ring.slot(), MSG_FILE_STAMP, kDeadline));
  ring.setCode(ring.slot(), SLOT_FREE);
  ring.next();
  for (size_t block = 1; block <= kBlocks; ++block) {
    if (blocked(block)) {
      fault();
      return taken;
    }
    const uint16_t slot = ring.slot();
    const std::optional<uint8_t> code = ring.waitChange(slot, SLOT_FREE, kDeadline);
    if (code != MSG_BLOCK && code != MSG_LAST_BLOCK) {
      ADD_FAILURE() << "block " << block << " came as " << (code ? *code : -1);
      return taken;
    }
    if (faultAt == 2 * block - 1) {
      fault();
      return taken;
    }
    std::string bytes(ring.data(slot, 0), '\0');
    ring.readData(slot, 1, reinterpret_cast<uint8_t*>(bytes.data()),
                  static_cast<uint16_t>(bytes.size()));
    taken += bytes;
    if (blocked(block + 1)) ring.setCode(static_cast<uint16_t>(slot + 1), kNotYetFree);
    ring.setCode(slot, SLOT_FREE);
    ring.next();
  }
  EXPECT_TRUE(ring.waitFor(ring.slot(), MSG_FILE_ATTR, kDeadline));
  ring.setCode(ring.slot(), SLOT_FREE);
  ring.next();
  fault();
  return taken;
}

// --- Resets and quits ---

// One agent takes a reset at every slot of a receive: what was written before it stays as
// a prefix of the file, the rest of the drive is untouched, and the agent goes on serving
// without a file left open.
TEST(ResetCampaign, AtEverySlotOfAReceive) {
  RunningAgent agent(laidOut());
  const std::vector<std::string> filesAtStart = openFiles(agent.process().pid(), false);
  for (size_t move = 0; move < kReceiveMoves; ++move) {
    SCOPED_TRACE("reset at host move " + std::to_string(move));
    const FolderSnapshot before = snapshotFolder(agent.drivePath());
    const FileData file = fileOf(kFileSize, static_cast<uint8_t>(move));
    ASSERT_NO_FATAL_FAILURE(
        receiveUntil(agent.ring(), kFlightDos, file, move, [&] { agent.client().reset(); }));
    ASSERT_NO_FATAL_FAILURE(expectServing(agent));
    EXPECT_EQ(readFile(agent.drivePath() / kFlight), prefix(file, receivedBefore(move)));
    EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath()), {kFlight}), "");
    EXPECT_NO_THROW(agent.client().deleteFile(kFlightDos));
  }
  EXPECT_EQ(openFiles(agent.process().pid(), false), filesAtStart);
  EXPECT_EQ(agent.quit(), 0);
}

// One agent takes a reset at every point of a send where it waits: the host has a prefix
// of the file, the drive is untouched, and the agent goes on serving without a file left
// open.
TEST(ResetCampaign, AtEverySlotOfASend) {
  RunningAgent agent(laidOut());
  const FileData file = fileOf(kFileSize, 7);
  ASSERT_NO_THROW(agent.client().put(kFlightDos, file));
  const std::vector<std::string> filesAtStart = openFiles(agent.process().pid(), false);
  const FolderSnapshot before = snapshotFolder(agent.drivePath());
  for (size_t point = 0; point < kSendPoints; ++point) {
    SCOPED_TRACE("reset at send point " + std::to_string(point));
    const std::string taken =
        sendUntil(agent.ring(), kFlightDos, point, [&] { agent.client().reset(); });
    EXPECT_EQ(taken, prefix(file, std::min(kFileSize, point / 2 * kBlockSize)));
    ASSERT_NO_FATAL_FAILURE(expectServing(agent));
  }
  EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath()), {"AFTER.BIN"}), "");
  EXPECT_EQ(openFiles(agent.process().pid(), false), filesAtStart);
  EXPECT_EQ(agent.quit(), 0);
}

// A quit at every slot of a receive: while the agent waits it ends with exit code 0 and
// the two lines, the file holding what arrived; in the slot after the transfer it ends
// quietly with the file whole.
TEST(QuitCampaign, AtEverySlotOfAReceive) {
  for (size_t move = 0; move < kReceiveMoves; ++move) {
    SCOPED_TRACE("quit at host move " + std::to_string(move));
    RunningAgent agent(laidOut());
    const FolderSnapshot before = snapshotFolder(agent.drivePath());
    const FileData file = fileOf(kFileSize, static_cast<uint8_t>(move));
    ASSERT_NO_FATAL_FAILURE(
        receiveUntil(agent.ring(), kFlightDos, file, move, [&] { agent.ring().quit(); }));
    EXPECT_EQ(agent.process().wait(kDeadline), 0);
    std::vector<std::string> lines = {kSignature};
    if (move + 1 < kReceiveMoves) {
      lines.insert(lines.end(), {"Expecting more data !", "Please check the files."});
    }
    EXPECT_EQ(agent.process().outputLines(), lines);
    EXPECT_EQ(agent.process().errors(), "");
    EXPECT_EQ(readFile(agent.drivePath() / kFlight), prefix(file, receivedBefore(move)));
    EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath()), {kFlight}), "");
  }
}

// --- A full drive ---

// One attempt at a receive, whose slots tell which block failed: a put that could try
// again in the room of an old file would exchange more.
PutOutcome putOnce(RunningAgent& agent, const std::string& path, const FileData& file) {
  OnceSource source(file.bytes);
  return putOutcome(agent.client(), path, source, file.stamp, file.attributes);
}

// The receive's end slot tells which block failed: the command, the stamp, the blocks up
// to the failed one and the host's acknowledgement take one slot each.
uint16_t slotAfterFailureAt(uint16_t start, size_t block) {
  return static_cast<uint16_t>((start + 3 + block) % kRingSize);
}

// A drive that fills up at every block of a receive in turn: the block's slot gets
// REPLY_WRITE_FAILED, the partial file is gone, the rest of the drive is untouched, and a
// file that fits still goes through.
TEST(FullDriveCampaign, AtEveryBlockOfAReceive) {
  for (size_t block = 1; block <= kBlocks; ++block) {
    SCOPED_TRACE("full at block " + std::to_string(block));
    // Room for the blocks before, and for less than this one.
    const size_t shortBy = block == kBlocks ? 20 : 60;
    RunningAgentOptions options = laidOut();
    options.extraArguments = {
        "--drive-limit", "C=" + std::to_string(kLaidOutBytes + (block - 1) * kBlockSize + shortBy)};
    RunningAgent agent(options);
    const FolderSnapshot before = snapshotFolder(agent.drivePath());
    const uint16_t start = agent.ring().slot();
    EXPECT_EQ(putOnce(agent, kFlightDos, fileOf(kFileSize, 3)), PutOutcome::writeFailed);
    EXPECT_EQ(agent.ring().slot(), slotAfterFailureAt(start, block)) << "01h in another slot";
    EXPECT_FALSE(fs::exists(agent.drivePath() / kFlight));
    EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath()), {kFlight}), "");
    const FileData small = fileOf(shortBy / 2, 4);
    ASSERT_NO_THROW(agent.client().put("C:\\SMALL.BIN", small));
    EXPECT_EQ(agent.client().get("C:\\SMALL.BIN").bytes, small.bytes);
    EXPECT_EQ(agent.quit(), 0);
  }
}

// A drive that fills up only after the agent has held back and written whole buffers of a
// file: the block it fills up at still gets REPLY_WRITE_FAILED, not a later one.
TEST(FullDriveCampaign, AtABlockPastWhatTheAgentHoldsBack) {
  constexpr size_t kLongFile = 160 * kBlockSize - 10;
  for (const size_t block : {size_t{64}, size_t{65}, size_t{130}, size_t{160}}) {
    SCOPED_TRACE("full at block " + std::to_string(block));
    RunningAgentOptions options = laidOut();
    options.extraArguments = {"--drive-limit",
                              "C=" + std::to_string(kLaidOutBytes + (block - 1) * kBlockSize + 60)};
    RunningAgent agent(options);
    const uint16_t start = agent.ring().slot();
    EXPECT_EQ(putOnce(agent, kFlightDos, fileOf(kLongFile, 6)), PutOutcome::writeFailed);
    EXPECT_EQ(agent.ring().slot(), slotAfterFailureAt(start, block)) << "01h in another slot";
    EXPECT_FALSE(fs::exists(agent.drivePath() / kFlight));
    EXPECT_EQ(agent.quit(), 0);
  }
}

// A receive onto a read-only file cannot create it: the first block with bytes fails and
// the old file is kept as it was; a file whose only block is empty has nothing to fail.
TEST(FullDriveCampaign, AReadOnlyOldFileIsKept) {
  RunningAgent agent(laidOut());
  const FolderSnapshot before = snapshotFolder(agent.drivePath());
  const uint16_t start = agent.ring().slot();
  EXPECT_EQ(putOnce(agent, "C:\\RO.TXT", fileOf(kFileSize, 5)), PutOutcome::writeFailed);
  EXPECT_EQ(agent.ring().slot(), slotAfterFailureAt(start, 1));
  EXPECT_NO_THROW(agent.client().put("C:\\RO.TXT", fileOf(0, 5)));
  EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath())), "");
  ASSERT_NO_FATAL_FAILURE(expectServing(agent));
  EXPECT_EQ(agent.quit(), 0);
}

// --- The agent killed ---

// The host's view of the window, which acts just before the host's n-th write of a code.
class TrippingWindow final : public ForwardingWindow {
 public:
  TrippingWindow(Window& inner, uint8_t code, int count, std::function<void()> action)
      : ForwardingWindow(inner), code_(code), left_(count), action_(std::move(action)) {}
  void writeCode(uint16_t offset, uint8_t value) override {
    if (value == code_ && --left_ == 0) action_();
    inner().writeCode(offset, value);
  }

 private:
  uint8_t code_;
  int left_;
  std::function<void()> action_;
};

// --- The drive list ---

// The host's view of the window, which acts just after the host's n-th write of a code.
class LateWindow final : public ForwardingWindow {
 public:
  LateWindow(Window& inner, uint8_t code, int count, std::function<void()> action)
      : ForwardingWindow(inner), code_(code), left_(count), action_(std::move(action)) {}
  void writeCode(uint16_t offset, uint8_t value) override {
    inner().writeCode(offset, value);
    if (value == code_ && --left_ == 0) action_();
  }

 private:
  uint8_t code_;
  int left_;
  std::function<void()> action_;
};

// With all 24 drives C: .. Z:, the agent's answers fill the whole ring: it writes Z: into the
// command's own slot, which it freed with its "taken" answer, without waiting for the host.
// A host that is late, because it was not scheduled, either finds Z: there as the answer to
// its command, or writes 00h over Z: after it saw the answer and then waits for it in vain.
// Both are played here by holding the host until Z: is there: after it posted the command,
// and before its first 00h.
TEST(DriveListCampaign, AHostThatIsLateStillGetsEveryDrive) {
  TempDir others;
  RunningAgentOptions options;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const fs::path folder = others / std::string(1, letter);
    fs::create_directories(folder);
    options.extraArguments.insert(options.extraArguments.end(),
                                  {"--drive", std::string(1, letter) + "=" + folder.string()});
  }
  std::vector<std::string> expected;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    expected.push_back(std::string(1, letter) + ":\\");
  }
  for (const uint8_t heldAfter : {CMD_LIST_DRIVES, SLOT_FREE}) {
    SCOPED_TRACE(heldAfter == CMD_LIST_DRIVES ? "late to look" : "late to free");
    RunningAgent agent(options);
    const uint16_t command = agent.ring().slot();
    HostRing& plain = agent.ring();
    const auto untilZ = [&] {
      const auto until = std::chrono::steady_clock::now() + kDeadline;
      while (plain.code(command) != MSG_DRIVE && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    LateWindow lateToLook(agent.hostWindow(), CMD_LIST_DRIVES, 1, untilZ);
    TrippingWindow lateToFree(agent.hostWindow(), SLOT_FREE, 1, untilZ);
    Window& late = heldAfter == CMD_LIST_DRIVES ? static_cast<Window&>(lateToLook) : lateToFree;
    HostRing ring(late, agent.anchor());
    ring.setSlot(command);
    Client client(ring, agent.deadline());
    EXPECT_EQ(client.drives(), expected);
    agent.ring().setSlot(ring.slot());
    EXPECT_EQ(agent.client().drives(), expected) << "the agent goes on serving";
    EXPECT_EQ(agent.quit(), 0);
  }
}

// The agent killed in the middle of a put and of a get: the client reports it within its
// deadline, and nothing but the file in flight changed, on either side.
TEST(KillCampaign, InTheMiddleOfATransfer) {
  struct Case {
    const char* what;
    uint8_t code;  // the host's code write that the kill comes before
    int count;
    bool put;
  } cases[] = {
      {"put, before the third block", HOST_BLOCK, 3, true},
      // Taken: the command, the stamp, the first block.
      {"get, before the second block is taken", SLOT_FREE, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningAgentOptions options = laidOut();
    options.deadline = 2s;
    RunningAgent agent(options);
    TempDir local;
    const FileData file = fileOf(kFileSize, 11);
    writeFile(local / "SOURCE.BIN", prefix(file, kFileSize));
    if (!c.put) {
      ASSERT_NO_THROW(agent.client().put(kFlightDos, file));
    }
    const FolderSnapshot driveBefore = snapshotFolder(agent.drivePath());
    const FolderSnapshot localBefore = snapshotFolder(local.path());

    TrippingWindow tripping(agent.hostWindow(), c.code, c.count, [&] { agent.process().kill(); });
    HostRing ring(tripping, agent.anchor());
    ring.setSlot(agent.ring().slot());
    Client client(ring, agent.deadline());
    const auto started = std::chrono::steady_clock::now();
    if (c.put) {
      EXPECT_THROW((void)client.put(kFlightDos, file), ClientError);
    } else {
      EXPECT_THROW((void)client.get(kFlightDos), ClientError);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, agent.deadline() * 3);
    EXPECT_EQ(agent.process().wait(kDeadline), 128 + SIGKILL) << "killed in the middle";

    EXPECT_EQ(describeChanges(localBefore, snapshotFolder(local.path())), "");
    if (c.put) {
      // The host keeps blocks in flight ahead of the agent: what landed is whole blocks from
      // the start of the file, no more than the host had sent.
      const std::string landed = readFile(agent.drivePath() / kFlight);
      EXPECT_LE(landed.size(), 2 * kBlockSize);
      EXPECT_EQ(landed.size() % kBlockSize, 0u);
      EXPECT_EQ(landed, prefix(file, landed.size()));
      EXPECT_EQ(describeChanges(driveBefore, snapshotFolder(agent.drivePath()), {kFlight}), "");
    } else {
      EXPECT_EQ(describeChanges(driveBefore, snapshotFolder(agent.drivePath())), "");
    }
  }
}

// --- The window cut short ---

// Another process cuts the window file short at every step of a put and of a get: the
// agent ends with exit code 3 and one line on stderr, and nothing changed but the file in
// flight.
TEST(WindowCutCampaign, AtEveryStepOfATransfer) {
  // Every page gone; the mailbox's page still there; the file ending inside the mailbox.
  const off_t lengths[] = {0, 4096, 3000};
  size_t round = 0;
  auto check = [&](RunningAgent& agent, const FolderSnapshot& before,
                   const std::vector<std::string>& inFlight) {
    EXPECT_EQ(agent.process().wait(kDeadline), 3);
    const std::string errors = agent.process().errors();
    EXPECT_NE(errors.find("cut short"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(agent.process().outputLines(), std::vector<std::string>{kSignature});
    EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath()), inFlight), "");
  };
  const FileData file = fileOf(kFileSize, 13);
  // The receive's moves before the slot after it: there the agent is idle, not in a transfer.
  for (size_t move = 0; move + 1 < kReceiveMoves; ++move) {
    const off_t length = lengths[round++ % std::size(lengths)];
    SCOPED_TRACE("put, cut to " + std::to_string(length) + " at move " + std::to_string(move));
    RunningAgent agent(laidOut());
    const FolderSnapshot before = snapshotFolder(agent.drivePath());
    ASSERT_NO_FATAL_FAILURE(receiveUntil(agent.ring(), kFlightDos, file, move, [&] {
      ASSERT_EQ(truncate(agent.windowPath().c_str(), length), 0);
    }));
    check(agent, before, {kFlight});
    EXPECT_EQ(readFile(agent.drivePath() / kFlight), prefix(file, receivedBefore(move)));
  }
  for (size_t point = 0; point + 1 < kSendPoints; ++point) {
    const off_t length = lengths[round++ % std::size(lengths)];
    SCOPED_TRACE("get, cut to " + std::to_string(length) + " at point " + std::to_string(point));
    RunningAgent agent(laidOut());
    ASSERT_NO_THROW(agent.client().put(kFlightDos, file));
    const FolderSnapshot before = snapshotFolder(agent.drivePath());
    (void)sendUntil(agent.ring(), kFlightDos, point,
                    [&] { ASSERT_EQ(truncate(agent.windowPath().c_str(), length), 0); });
    check(agent, before, {});
  }
}

// --- A long run ---

// One round of commands of every kind; returns how many exchanges it made.
int commandRound(Client& client, int round) {
  switch (round % 8) {
    case 0:
      EXPECT_EQ(client.list("C:\\").size(), 4u);  // KEEP.TXT, SUB, RO.TXT, FLIGHT.BIN
      return 5;
    case 1:
      EXPECT_TRUE(client.probe("C:\\SUB").exists);
      return 1;
    case 2:
      EXPECT_NO_THROW(client.makeDir("C:\\SUB\\NEW"));
      EXPECT_NO_THROW(client.removeDir("C:\\SUB\\NEW"));
      return 2;
    case 3:
      EXPECT_NO_THROW(client.changeDir("C:\\SUB"));
      EXPECT_EQ(client.currentDir(), "C:\\SUB");
      EXPECT_NO_THROW(client.changeDir("C:\\"));
      return 3;
    case 4:
      EXPECT_THROW(client.deleteFile("C:\\MISSING.TXT"), RefusedError);
      EXPECT_FALSE(client.probe("C:\\NOPE").exists);
      return 2;
    case 5:
      client.pushSearch();
      client.popSearch();
      return 2;
    case 6:
      EXPECT_EQ(client.drives(), std::vector<std::string>{"C:\\"});
      return 1;
    default:
      EXPECT_THROW((void)client.get("C:\\MISSING.TXT"), RefusedError);
      return 1;
  }
}

// One transfer of every kind in turn; a new file now and then changes what the drive's
// folder holds, as a user's session does.
void transferRound(Client& client, int round, const FileData& file) {
  switch (round % 5) {
    case 0:
      EXPECT_NO_THROW(client.put(kFlightDos, file));
      break;
    case 1:
      EXPECT_EQ(client.get(kFlightDos).bytes, file.bytes);
      break;
    case 2:
      EXPECT_EQ(client.get(kFlightDos, 2).bytes.size(), 2 * kBlockSize);  // cancelled
      break;
    case 3:
      EXPECT_THROW(client.put("C:\\RO.TXT", file), RefusedError);  // read-only: fails
      break;
    default: {
      const std::string name = "C:\\SUB\\T" + std::to_string(round % 50) + ".BIN";
      EXPECT_NO_THROW(client.put(name, file));
      EXPECT_NO_THROW(client.deleteFile(name));
      break;
    }
  }
}

void runSession(Client& client, int commands, int transfers, const FileData& file) {
  for (int round = 0, done = 0; done < commands && !::testing::Test::HasFailure(); ++round) {
    done += commandRound(client, round);
  }
  for (int round = 0; round < transfers && !::testing::Test::HasFailure(); ++round) {
    transferRound(client, round, file);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' agent is several times slower, and its freed memory waits in a
// quarantine of many MiB, so its resident size says nothing of leaks: the leak checker it
// runs at its exit does, and a shorter session serves it as well.
constexpr int kSessionDivisor = 5;
constexpr bool kResidentSizeTells = false;
#else
constexpr int kSessionDivisor = 1;
constexpr bool kResidentSizeTells = true;
#endif

// Ten thousand commands and a thousand transfers against one agent: it holds the same
// descriptors at the end as at the start, and its memory does not grow beyond a generous
// bound. A tenth of the session runs first, so that whatever the agent keeps for good
// (bounded caches included) is in place when the counting starts.
TEST(LongRunCampaign, ManyCommandsAndTransfersLeakNothing) {
  constexpr int kCommands = 10'000 / kSessionDivisor;
  constexpr int kTransfers = 1'000 / kSessionDivisor;
  constexpr long kGrowthBoundKiB = 4 * 1024;
  RunningAgent agent(laidOut());
  const FileData file = fileOf(kFileSize, 17);
  ASSERT_NO_THROW(agent.client().put(kFlightDos, file));
  runSession(agent.client(), kCommands / 10, kTransfers / 10, file);
  const pid_t pid = agent.process().pid();
  const std::vector<std::string> filesAtStart = openFiles(pid);
  const long memoryAtStart = residentKiB(pid);

  runSession(agent.client(), kCommands, kTransfers, file);

  const std::vector<std::string> filesAtEnd = openFiles(pid);
  const long memoryAtEnd = residentKiB(pid);
  std::printf(
      "agent over %d commands and %d transfers: open descriptors %zu -> %zu, VmRSS %ld KiB "
      "-> %ld KiB\n",
      kCommands, kTransfers, filesAtStart.size(), filesAtEnd.size(), memoryAtStart, memoryAtEnd);
  RecordProperty("open_descriptors_start", static_cast<int>(filesAtStart.size()));
  RecordProperty("open_descriptors_end", static_cast<int>(filesAtEnd.size()));
  RecordProperty("vmrss_kib_start", static_cast<int>(memoryAtStart));
  RecordProperty("vmrss_kib_end", static_cast<int>(memoryAtEnd));
  EXPECT_EQ(filesAtEnd, filesAtStart);
  if (kResidentSizeTells) {
    EXPECT_LT(memoryAtEnd - memoryAtStart, kGrowthBoundKiB);
  }
  EXPECT_EQ(agent.quit(), 0) << "the leak checker of a sanitizers' agent fails its exit";
}

// Every change of a folder's content makes a new version of it that the agent lists from.
// Over a long session of changes the agent's memory must stay bounded, not grow with the
// number of versions it has seen.
TEST(LongRunCampaign, FolderChangesHoldMemoryBounded) {
  if (!kResidentSizeTells) GTEST_SKIP() << "the sanitizers' resident size says nothing of leaks";
  constexpr int kWarmUp = 500;
  constexpr int kChanges = 3'000;  // each a new folder made and removed: two versions
  // Far above what a bounded store and the allocator's slack show, far below the growth
  // of a record per version.
  constexpr long kGrowthBoundKiB = 1024;
  RunningAgent agent(laidOut());
  Client& client = agent.client();
  auto change = [&] {
    EXPECT_NO_THROW(client.makeDir("C:\\SUB\\NEW"));
    EXPECT_NO_THROW(client.removeDir("C:\\SUB\\NEW"));
  };
  for (int i = 0; i < kWarmUp && !HasFailure(); ++i) change();
  const long memoryAtStart = residentKiB(agent.process().pid());
  for (int i = 0; i < kChanges && !HasFailure(); ++i) change();
  const long memoryAtEnd = residentKiB(agent.process().pid());
  std::printf("agent over %d folder changes: VmRSS %ld KiB -> %ld KiB\n", 2 * kChanges,
              memoryAtStart, memoryAtEnd);
  EXPECT_LT(memoryAtEnd - memoryAtStart, kGrowthBoundKiB);
  EXPECT_EQ(agent.quit(), 0);
}

}  // namespace
}  // namespace nuvexa::test
