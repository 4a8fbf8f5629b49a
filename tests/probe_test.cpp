// The INT 21h probe: PROBE.COM (tests/probe/probe.cpp) calls each INT 21h function the agent
// and ordinary DOS utilities use, on a tree laid here as drive C:, and writes one line per
// call into D:\PROBE.OUT. Run inside nuvexa-pc, its whole output must be the checked-in
// tests/probe/expected.txt, line for line; docs/dos-behaviour.md says why each row reads
// as it does.
//
// The same program, over a FAT image of the same tree on FreeDOS (QEMU), is the second
// half: freeDosOutput() is where that run plugs in. Its output and nuvexa-pc's are held
// against each other through comparable(), which takes out the differences allowed by
// design:
//   - entry order: a FAT folder lists in slot order, the virtual DOS in its own stable
//     order; the entries of each listing are compared as a set;
//   - free space (rows Q1, Q2): a FAT image has its own size; only an invalid drive (Q3)
//     must agree;
//   - volume label: a FAT image has one, a host folder none (the probe lists no labels);
//   - dates of folders: FAT keeps a folder's creation date, the virtual DOS the host
//     folder's modification time;
//   - AX after a successful call for which DOS defines no AX (39h, 3Bh, 4301h, ...): each
//     kernel leaves what it happens to leave there;
// and the rows where nuvexa-pc keeps a difference on purpose (kKeptDifferences).
// For the FreeDOS run: C: must be the current drive (FreeDOS boots from A:) and D: a second
// image that holds the output, so that C:'s listings are the tree's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/agent_process.h"
#include "host/dos_machine.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

// The arguments after PROBE.COM: the output file, then some the probe only echoes (row T1).
const std::vector<std::string> kTail = {"D:\\PROBE.OUT", "/X", "-y"};

// Rows that differ from FreeDOS by decision (docs/dos-behaviour.md):
const std::set<std::string> kKeptDifferences = {
    "V1", "V2",          // DOS version: 5.00 here, 7.10 there
    "P6", "P7",          // a space inside a name: refused here
    "K9", "K10", "K11",  // a seek before the start: allowed, as MS-DOS documents it
    "K8",                // the gap a write past the end leaves: zeros here (the host file's
                         // hole), whatever the cluster held before on FAT (FreeDOS shows the
                         // bytes a cut left there): no stale data reaches a program
};

// Rows whose figures belong to the machine rather than its DOS: the handle a program gets
// counts the handles its parent left open (FreeCOM leaves one more than nuvexa-pc), and the
// largest free block (48h BX=FFFF) is what that DOS left free beside the program, which
// owns all of the rest as a .COM does. Compared without the figure.
const std::set<std::string> kMachineFigures = {"F7", "K1", "H1", "M1"};

// The tree: 8.3 names only, so a FAT image of it holds the very same names.
void layTree(const fs::path& c) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"FOO.TXT", "FOO.TXT..."},
      {"BAR.TXT", std::string(300, 'b')},
      {"NOEXT", "NOEXT.."},
      {"SUB/A.TXT", "A.TXT"},
      {"SUB/B.TXT", "B.TXT."},
      {"SUB/DEEP/D.TXT", "D.TXT..."},
      {"AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH/D.TXT", "deep"},
  };
  for (const auto& [name, content] : files) {
    fs::create_directories((c / name).parent_path());
    writeFile(c / name, content);
  }
  // Every date the probe shows is the test's: 2021-03-04 05:06:08 (DOS keeps even seconds).
  const time_t when = localTime(2021, 3, 4, 5, 6, 8);
  const timespec times[2] = {{when, 0}, {when, 0}};
  for (const auto& item : fs::recursive_directory_iterator(c)) {
    ASSERT_EQ(utimensat(AT_FDCWD, item.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // The drive's folder too: a first-level folder's ".." shows it.
  ASSERT_EQ(utimensat(AT_FDCWD, c.c_str(), times, 0), 0);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// PROBE.COM's output inside nuvexa-pc, C: limited to 1 MiB so that free space is the
// drive's own figure.
std::string nuvexaPcOutput(const fs::path& root) {
  std::vector<std::string> arguments = {"--drive",       "C=" + (root / "c").string(),
                                        "--drive",       "D=" + (root / "d").string(),
                                        "--drive-limit", "C=1M",
                                        PROBE_COM_PATH};
  arguments.insert(arguments.end(), kTail.begin(), kTail.end());
  std::string error;
  auto machine = AgentProcess::start(NUVEXA_PC_PATH, arguments, error);
  if (!machine) {
    ADD_FAILURE() << error;
    return {};
  }
  const std::optional<int> status = machine->wait(std::chrono::seconds(60));
  EXPECT_EQ(status, std::optional<int>(0)) << machine->errors();
  return readFile(root / "d" / "PROBE.OUT");
}

// The FreeDOS half: PROBE.COM with kTail over a FAT image of root/c, C: current, D: an
// image of its own that holds the output. Nothing when there is no QEMU or no boot floppy
// (NUVEXA_DOS_BOOT) to run it on.
std::optional<std::string> freeDosOutput(const fs::path& root) {
  const char* boot = std::getenv("NUVEXA_DOS_BOOT");
  if (boot == nullptr || !fs::exists(boot) || findProgram("qemu-system-i386").empty()) {
    return std::nullopt;
  }
  const std::string c = (root / "c.img").string();
  const std::string d = (root / "d.img").string();
  std::string error;
  constexpr uint64_t kDisk = 4ULL * 1024 * 1024;
  if (!makeDiskImage(c, kDisk, error) || !makeDiskImage(d, kDisk, error) ||
      !nuvexa::layTree(c, (root / "c").string(), error)) {
    ADD_FAILURE() << error;
    return std::string();
  }
  DosMachineSetup setup;
  setup.boot = boot;
  setup.disks = {c, d};
  setup.extra = {PROBE_COM_PATH};
  std::string line = "A:\\" + fs::path(PROBE_COM_PATH).filename().string();
  for (const std::string& argument : kTail) line += " " + argument;
  setup.run = {line};
  std::unique_ptr<DosMachine> machine = DosMachine::start(setup, error);
  if (!machine) {
    ADD_FAILURE() << error;
    return std::string();
  }
  if (!machine->waitExit(std::chrono::seconds(60))) {
    ADD_FAILURE() << "FreeDOS did not end; COM1: " << machine->serialTail();
    machine->stop();
    return std::string();
  }
  const std::optional<std::string> output = readImageFile(d, "PROBE.OUT", error);
  if (!output) ADD_FAILURE() << error << "; COM1: " << machine->serialTail();
  return output.value_or(std::string());
}

// A listing row's id ("F1" for "F1.3") and what it found; empty for other rows.
std::string listingOf(const std::string& line, std::string& found) {
  const size_t dot = line.find('.');
  const size_t space = line.find(' ');
  const bool finds =
      line.find(" 4Eh ") != std::string::npos || line.find(" 4Fh:") != std::string::npos;
  if (dot == std::string::npos || dot > space || !finds) {
    return {};
  }
  const size_t entry = line.find("AX=0000 ");
  found = entry == std::string::npos ? line.substr(line.find(": ")) : line.substr(entry + 8);
  return line.substr(0, dot);
}

// The calls after whose success DOS defines nothing in AX.
bool axUndefined(const std::string& line, const std::string& id) {
  static const char* const kCalls[] = {"39h",   "3Ah",   "3Bh", "41h", "4300h", "4301h", "56h",
                                       "5700h", "5701h", "3Eh", "68h", "46h",   "49h",   "4Ah"};
  if (line.find(": CF=0 AX=") == std::string::npos || line.size() <= id.size()) return false;
  const std::string call = line.substr(id.size() + 1);
  return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* name) {
    const std::string prefix = name;
    return call.compare(0, prefix.size(), prefix) == 0 &&
           (call.size() == prefix.size() || call[prefix.size()] == ' ' ||
            call[prefix.size()] == ':');
  });
}

// An output as it must agree between two kernels (the differences by design taken out).
std::vector<std::string> comparable(const std::string& output) {
  std::map<std::string, std::multiset<std::string>> listings;
  std::vector<std::string> out;
  for (std::string line : lines(output)) {
    const std::string id = line.substr(0, line.find_first_of(" ."));
    if (kKeptDifferences.count(id) != 0 || id == "Q1" || id == "Q2") continue;
    const std::string rowId = line.substr(0, line.find(' '));
    if (axUndefined(line, rowId)) line.replace(line.find(" AX=") + 4, 4, "----");
    if (kMachineFigures.count(id) != 0) {
      const size_t figure = id == "M1" ? line.rfind(" BX=") : line.find(" AX=");
      if (figure != std::string::npos) line.replace(figure + 4, 4, "----");
    }
    // A folder's date: "attr=10 YYYY-MM-DD hh:mm:ss".
    const size_t folder = line.find("attr=10 ");
    if (folder != std::string::npos) line.replace(folder + 8, 19, "(folder date)");
    std::string found;
    const std::string listing = listingOf(line, found);
    if (listing.empty()) {
      out.push_back(line);
    } else {
      listings[listing].insert(found);
    }
  }
  for (const auto& [id, entries] : listings) {
    for (const std::string& entry : entries) out.push_back(id + " lists " + entry);
  }
  return out;
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the machine's clock and the tree's dates, for the child too
    tzset();
    layTree(tree / "c");
    fs::create_directory(tree / "d");
  }

  TempDir tree;
};

// NUVEXA_PROBE_SAVE=FILE keeps the output there, to be read row by row before it becomes
// the expected file.
TEST_F(Probe, NuvexaPcAnswersEveryRowAsExpected) {
  const std::string output = nuvexaPcOutput(tree.path());
  if (const char* save = getenv("NUVEXA_PROBE_SAVE")) writeFile(save, output);
  const std::vector<std::string> actual = lines(output);
  const std::vector<std::string> expected = lines(readFile(PROBE_EXPECTED_PATH));
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>",
              i < expected.size() ? expected[i] : "<none expected>")
        << "line " << i + 1;
  }
}

TEST_F(Probe, FreeDosAgreesSaveTheDifferencesByDesign) {
  TempDir other;
  layTree(other / "c");
  fs::create_directory(other / "d");
  const std::optional<std::string> freeDos = freeDosOutput(other.path());
  if (!freeDos) GTEST_SKIP() << "no FreeDOS machine to run PROBE.COM on";
  const std::vector<std::string> there = comparable(*freeDos);
  const std::vector<std::string> here = comparable(nuvexaPcOutput(tree.path()));
  // Each row that differs, on both sides, rather than two whole outputs to tell apart.
  for (const std::string& row : there) {
    EXPECT_NE(std::find(here.begin(), here.end(), row), here.end()) << "FreeDOS only: " << row;
  }
  for (const std::string& row : here) {
    EXPECT_NE(std::find(there.begin(), there.end(), row), there.end()) << "nuvexa-pc only: " << row;
  }
  EXPECT_EQ(there, here);
}

// The comparison itself: order, folder dates and free space are let through, a different
// result is not.
TEST(ProbeComparison, TakesOutExactlyTheDifferencesByDesign) {
  const std::string here =
      "Q1 36h DL=03: CF=0 AX=0001 BX=07FF CX=0200 DX=0800\n"
      "F1.0 4Eh CX=37 `C:\\*.*`: CF=0 AX=0000 `SUB` attr=10 2021-03-04 05:06:08 size=0\n"
      "F1.1 4Fh: CF=0 AX=0000 `FOO.TXT` attr=20 2021-03-04 05:06:08 size=10\n"
      "F1.2 4Fh: CF=1 AX=0012\n"
      "V1 3000h: CF=0 AX=0005 BX=FF00 CX=0000\n"
      "P2 39h `C:\\`: CF=1 AX=0003\n"
      "P1 39h `C:\\NEWDIR3\\.`: CF=0 AX=3900\n";
  const std::string there =
      "Q1 36h DL=03: CF=0 AX=0004 BX=3F00 CX=0200 DX=3FF0\n"
      "F1.0 4Eh CX=37 `C:\\*.*`: CF=0 AX=0000 `FOO.TXT` attr=20 2021-03-04 05:06:08 size=10\n"
      "F1.1 4Fh: CF=0 AX=0000 `SUB` attr=10 2026-12-13 11:00:00 size=0\n"
      "F1.2 4Fh: CF=1 AX=0012\n"
      "V1 3000h: CF=0 AX=0A07 BX=FD00 CX=0000\n"
      "P2 39h `C:\\`: CF=1 AX=0003\n"
      "P1 39h `C:\\NEWDIR3\\.`: CF=0 AX=0000\n";
  EXPECT_EQ(comparable(here), comparable(there));
  std::string wrong = there;
  wrong.replace(wrong.find("AX=0003"), 7, "AX=0005");
  EXPECT_NE(comparable(here), comparable(wrong));
  std::string missing = there;
  missing.replace(missing.find("`SUB`"), 5, "`SUX`");
  EXPECT_NE(comparable(here), comparable(missing));
}

}  // namespace
}  // namespace nuvexa::test
