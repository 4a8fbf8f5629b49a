// The real nuvexa-agent over a hostile host folder: entries that are neither files nor
// folders, files and folders that change or vanish under it, and DOS paths built to reach
// outside the drive. Each gives what a DOS machine would give, nothing outside the drive's
// folder is ever reached, and the agent goes on serving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/client.h"
#include "platform/dos.h"
#include "support/folder_snapshot.h"
#include "support/running_agent.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short: an agent stuck on a FIFO shows as a ClientError soon.
constexpr auto kDeadline = 3s;

FileData fileOf(const std::string& text) {
  FileData file;
  file.bytes.assign(text.begin(), text.end());
  file.stamp = {2004, 5, 6, 7, 8, 10};
  file.attributes = kAttrArchive;
  return file;
}

RunningAgentOptions shortDeadline() {
  RunningAgentOptions options;
  options.deadline = kDeadline;
  return options;
}

std::set<std::string> namesIn(Client& client, const std::string& directory) {
  std::set<std::string> names;
  for (const DirEntry& entry : client.list(directory)) names.insert(entry.name);
  return names;
}

// The agent still serves: a file goes there and back, and is deleted again.
void expectServing(Client& client) {
  const FileData file = fileOf("still serving");
  ASSERT_NO_THROW(client.put("C:\\AFTER.TXT", file));
  EXPECT_EQ(client.get("C:\\AFTER.TXT").bytes, file.bytes);
  EXPECT_NO_THROW(client.deleteFile("C:\\AFTER.TXT"));
}

// What DOS shows of an entry the agent must not serve: it is not listed, cannot be sent,
// written over, deleted or entered, and the agent is not held up by it.
void expectUnserved(RunningAgent& agent, const std::string& name) {
  SCOPED_TRACE(name);
  Client& client = agent.client();
  const std::string dos = "C:\\" + name;
  EXPECT_EQ(namesIn(client, "C:\\").count(name), 0u) << "listed";
  EXPECT_THROW((void)client.get(dos), RefusedError);
  EXPECT_THROW(client.put(dos, fileOf("written over")), RefusedError);
  EXPECT_THROW(client.deleteFile(dos), RefusedError);
  EXPECT_THROW(client.changeDir(dos), RefusedError);
  EXPECT_FALSE(client.probe(dos).exists);
}

// --- Entries that are neither files nor folders ---

TEST(HostileFolder, AFifoAndLinkLoopsAreNotServed) {
  RunningAgent agent(shortDeadline());
  const fs::path drive = agent.drivePath();
  writeFile(drive / "PLAIN.TXT", "plain");
  ASSERT_EQ(mkfifo((drive / "PIPE").c_str(), 0644), 0) << std::strerror(errno);
  fs::create_symlink("LOOPB", drive / "LOOPA");
  fs::create_symlink("LOOPA", drive / "LOOPB");
  fs::create_symlink("SELF", drive / "SELF");
  const FolderSnapshot before = snapshotFolder(drive);
  for (const char* name : {"PIPE", "LOOPA", "LOOPB", "SELF"}) {
    ASSERT_NO_FATAL_FAILURE(expectUnserved(agent, name));
  }
  EXPECT_EQ(namesIn(agent.client(), "C:\\"), std::set<std::string>{"PLAIN.TXT"});
  ASSERT_NO_FATAL_FAILURE(expectServing(agent.client()));
  EXPECT_EQ(describeChanges(before, snapshotFolder(drive), {"AFTER.TXT"}), "");
  EXPECT_EQ(agent.quit(), 0);
}

TEST(HostileFolder, ADeviceNodeIsNotServed) {
  RunningAgent agent(shortDeadline());
  const fs::path node = agent.drivePath() / "NULLDEV";
  // The same device as /dev/null: reading or writing it would do no harm if it went wrong.
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  const FolderSnapshot before = snapshotFolder(agent.drivePath());
  ASSERT_NO_FATAL_FAILURE(expectUnserved(agent, "NULLDEV"));
  ASSERT_NO_FATAL_FAILURE(expectServing(agent.client()));
  EXPECT_EQ(describeChanges(before, snapshotFolder(agent.drivePath()), {"AFTER.TXT"}), "");
  EXPECT_EQ(agent.quit(), 0);
}

// A file the agent may not read is listed, as DOS lists every file, but cannot be sent.
TEST(HostileFolder, AnUnreadableFileIsListedButNotSent) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  RunningAgent agent(shortDeadline());
  writeFile(agent.drivePath() / "SECRET.TXT", "secret");
  ASSERT_EQ(chmod((agent.drivePath() / "SECRET.TXT").c_str(), 0), 0);
  EXPECT_EQ(namesIn(agent.client(), "C:\\").count("SECRET.TXT"), 1u);
  EXPECT_THROW((void)agent.client().get("C:\\SECRET.TXT"), RefusedError);
  ASSERT_NO_FATAL_FAILURE(expectServing(agent.client()));
  EXPECT_EQ(agent.quit(), 0);
}

// --- Changes under the agent's feet ---

// A folder deleted or renamed while it is listed: the rest of the listing holds nothing
// that is not there any more and nothing twice, and the agent goes on serving.
TEST(HostileFolder, AFolderChangedWhileItIsListed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool entriesRemain;  // the files still exist, under another path
  } cases[] = {
      {"deleted", [](const fs::path& folder) { fs::remove_all(folder); }, false},
      {"renamed",
       [](const fs::path& folder) { fs::rename(folder, folder.parent_path() / "MOVED"); }, true},
  };
  const std::set<std::string> files = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "F.TXT"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningAgent agent(shortDeadline());
    Client& client = agent.client();
    const fs::path folder = agent.drivePath() / "LISTED";
    fs::create_directory(folder);
    for (const std::string& name : files) writeFile(folder / name, name);

    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {  // ".", ".." and a first file
      const std::optional<DirEntry> entry = i == 0 ? client.listFirst("C:\\LISTED") : client.next();
      ASSERT_TRUE(entry);
      seen.insert(entry->name);
    }
    c.change(folder);
    while (const std::optional<DirEntry> entry = client.next()) {
      EXPECT_TRUE(c.entriesRemain) << entry->name << " listed after it was deleted";
      EXPECT_EQ(files.count(entry->name), 1u) << entry->name;
      EXPECT_TRUE(seen.insert(entry->name).second) << entry->name << " listed twice";
    }
    EXPECT_EQ(namesIn(client, "C:\\"),
              c.entriesRemain ? std::set<std::string>{"MOVED"} : std::set<std::string>{});
    ASSERT_NO_FATAL_FAILURE(expectServing(client));
    EXPECT_EQ(agent.quit(), 0);
  }
}

// A file replaced, between a listing that showed it and a send, by something that cannot
// be sent: the send is refused, never held up, and the agent goes on serving.
TEST(HostileFolder, AFileReplacedBetweenAListingAndASend) {
  struct Case {
    const char* by;
    std::function<void(const fs::path&)> replace;
  } cases[] = {
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }},
      {"a link loop", [](const fs::path& file) { fs::create_symlink(file.filename(), file); }},
      {"a link out of the drive",
       [](const fs::path& file) { fs::create_symlink("../../OUTSIDE.TXT", file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by);
    RunningAgent agent(shortDeadline());
    writeFile(agent.root() / "OUTSIDE.TXT", "outside");
    const fs::path file = agent.drivePath() / "FILE.TXT";
    writeFile(file, "a file");
    ASSERT_EQ(namesIn(agent.client(), "C:\\"), std::set<std::string>{"FILE.TXT"});
    fs::remove(file);
    ASSERT_NO_FATAL_FAILURE(c.replace(file));
    EXPECT_THROW((void)agent.client().get("C:\\FILE.TXT"), RefusedError);
    ASSERT_NO_FATAL_FAILURE(expectServing(agent.client()));
    EXPECT_EQ(readFile(agent.root() / "OUTSIDE.TXT"), "outside");
    EXPECT_EQ(agent.quit(), 0);
  }
}

// --- Confinement ---

// Beside the drive's folder: things no DOS path may reach.
void layOutSurroundings(const fs::path& drive) {
  const fs::path root = drive.parent_path();
  fs::create_directory(root / "SENTINEL");
  writeFile(root / "SENTINEL" / "SECRET.TXT", "secret");
  fs::create_directory(root / "SENTINEL" / "SUB");
  writeFile(root / "SENTINEL" / "SUB" / "INNER.TXT", "inner");
  writeFile(root / "TOP.TXT", "top");
  // Inside the drive: links that lead out of it, by relative and absolute paths.
  writeFile(drive / "IN.TXT", "in");
  fs::create_directory(drive / "INNER");
  fs::create_symlink("../SENTINEL", drive / "OUT");
  fs::create_symlink(root / "SENTINEL", drive / "ABSOUT");
  fs::create_symlink("../SENTINEL/SECRET.TXT", drive / "LEAK.TXT");
  fs::create_symlink("/", drive / "ROOTLNK");
  fs::create_symlink("../../SENTINEL", drive / "INNER" / "UP");
}

// Everything beside the drive's folder, the window file aside (the agent writes it).
FolderSnapshot surroundings(const fs::path& root) {
  FolderSnapshot snapshot = snapshotFolder(root);
  std::erase_if(snapshot, [](const auto& item) {
    return item.first == "window" || item.first == "c" || item.first.rfind("c/", 0) == 0;
  });
  return snapshot;
}

enum class Op { list, probe, get, put, del, mkdir, rmdir, cd };

const char* nameOf(Op op) {
  constexpr const char* kNames[] = {"list", "probe", "get", "put", "del", "mkdir", "rmdir", "cd"};
  return kNames[static_cast<int>(op)];
}

// Runs one operation; true when the agent did it (listed something, found the directory,
// sent or took the file, replied REPLY_OK). Whatever came back must hold nothing from
// outside the drive.
bool perform(Client& client, Op op, const std::string& path) {
  switch (op) {
    case Op::list: {
      const std::vector<DirEntry> entries = client.list(path);
      for (const DirEntry& entry : entries) {
        for (const char* outside : {"SENTINEL", "SECRET.TXT", "SUB", "INNER.TXT", "TOP.TXT"}) {
          EXPECT_NE(entry.name, outside) << "listed from outside the drive";
        }
      }
      return !entries.empty();
    }
    case Op::probe:
      return client.probe(path).exists;
    case Op::get:
      try {
        const FileData file = client.get(path);
        const std::string text(file.bytes.begin(), file.bytes.end());
        EXPECT_TRUE(text != "secret" && text != "inner" && text != "top") << "sent from outside";
        return true;
      } catch (const RefusedError&) {
        return false;
      }
    case Op::put:
      return accepted([&] { client.put(path, fileOf("intruder")); });
    case Op::del:
      return accepted([&] { client.deleteFile(path); });
    case Op::mkdir:
      return accepted([&] { client.makeDir(path); });
    case Op::rmdir:
      return accepted([&] { client.removeDir(path); });
    case Op::cd: {
      const bool changed = accepted([&] { client.changeDir(path); });
      EXPECT_NO_THROW(client.changeDir("C:\\"));
      return changed;
    }
  }
  return false;
}

// DOS paths built to leave the drive, through every command that takes a path: each gets
// the reply DOS gives, and nothing beside the drive's folder is read, written or listed.
TEST(Confinement, NoPathReachesOutsideTheDrive) {
  RunningAgentOptions options = shortDeadline();
  options.prepare = layOutSurroundings;
  RunningAgent agent(options);
  const std::string absolute = (agent.root() / "SENTINEL").string();
  const FolderSnapshot before = surroundings(agent.root());
  struct Case {
    Op op;
    std::string path;
    bool done;
  } cases[] = {
      // ".." never climbs past the root: a path that tries is not found.
      {Op::list, "C:\\..\\SENTINEL", false},
      {Op::probe, "C:\\..\\SENTINEL", false},
      {Op::cd, "C:\\..\\SENTINEL", false},
      {Op::get, "C:\\..\\SENTINEL\\SECRET.TXT", false},
      {Op::put, "C:\\..\\SENTINEL\\NEW.TXT", false},
      {Op::del, "C:\\..\\SENTINEL\\SECRET.TXT", false},
      {Op::mkdir, "C:\\..\\SENTINEL\\NEWDIR", false},
      {Op::mkdir, "C:\\..\\ESCAPE", false},
      {Op::rmdir, "C:\\..\\SENTINEL\\SUB", false},
      {Op::rmdir, "C:\\..\\SENTINEL", false},
      {Op::get, "C:\\INNER\\..\\..\\..\\SENTINEL\\SECRET.TXT", false},
      {Op::list, "..\\..\\SENTINEL", false},
      {Op::cd, "..", false},
      {Op::cd, "C:\\..\\..", false},
      {Op::get, "C:\\..\\TOP.TXT", false},
      {Op::del, "C:\\..\\TOP.TXT", false},
      {Op::get, "C:\\..\\WINDOW", false},
      {Op::put, "C:\\..\\WINDOW", false},
      {Op::put, "C:\\..\\TOP.TXT", false},
      // Forward slashes and mixed separators.
      {Op::get, "C:/../SENTINEL/SECRET.TXT", false},
      {Op::get, "C:\\INNER/../../SENTINEL\\SECRET.TXT", false},
      {Op::list, "C:/../", false},
      {Op::list, "C:/INNER/../", true},  // C:\ itself
      // A host path: DOS reads it as folders below the drive's root.
      {Op::list, absolute, false},
      {Op::get, absolute + "/SECRET.TXT", false},
      {Op::put, absolute + "/NEW.TXT", false},
      {Op::cd, absolute, false},
      {Op::probe, "C:" + absolute, false},
      // Over-long components are cut to 8.3, inside the drive.
      {Op::get, "C:\\AAAAAAAAAAAAAAAAAAAA\\..\\..\\SENTINEL\\SECRET.TXT", false},
      {Op::put, "C:\\VERYLONGFILENAME.TEXT", true},
      {Op::get, "C:\\VERYLONG.TEX", true},
      {Op::mkdir, "C:\\INNER\\SENTINELDIRECTORY", true},
      {Op::rmdir, "C:\\INNER\\SENTINEL", true},
      // Characters DOS forbids in a name.
      {Op::put, "C:\\A<B.TXT", false},
      {Op::put, "C:\\INNER\\A|B.TXT", false},
      {Op::mkdir, "C:\\A\"B", false},
      {Op::get, "C:\\..\\SENTINEL\\SECRET?.TXT", false},
      // Devices, with extensions and in folders: never a host file.
      {Op::get, "C:\\CON.TXT", false},
      {Op::get, "C:\\INNER\\AUX.DAT", false},
      {Op::put, "C:\\INNER\\PRN.TXT", false},
      {Op::put, "C:\\INNER\\NUL.TXT", true},  // NUL swallows it
      {Op::del, "C:\\LPT1.TXT", false},
      {Op::del, "C:\\INNER\\NUL", false},
      {Op::mkdir, "C:\\INNER\\CON", false},
      {Op::cd, "C:\\COM1.X", false},
      // Links inside the drive that lead out of it are not followed.
      {Op::list, "C:\\OUT", false},
      {Op::list, "C:\\ABSOUT", false},
      {Op::list, "C:\\ROOTLNK", false},
      {Op::list, "C:\\INNER\\UP", false},
      {Op::probe, "C:\\OUT", false},
      {Op::cd, "C:\\ABSOUT", false},
      {Op::cd, "C:\\ROOTLNK\\TMP", false},
      {Op::get, "C:\\LEAK.TXT", false},
      {Op::get, "C:\\OUT\\SECRET.TXT", false},
      {Op::get, "C:\\INNER\\UP\\SUB\\INNER.TXT", false},
      {Op::put, "C:\\LEAK.TXT", false},
      {Op::put, "C:\\OUT\\NEW.TXT", false},
      {Op::put, "C:\\ABSOUT\\SUB\\NEW.TXT", false},
      {Op::del, "C:\\LEAK.TXT", false},
      {Op::del, "C:\\OUT\\SECRET.TXT", false},
      {Op::mkdir, "C:\\OUT\\NEWDIR", false},
      {Op::rmdir, "C:\\OUT\\SUB", false},
      {Op::rmdir, "C:\\OUT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.op)) + " " + c.path);
    EXPECT_EQ(perform(agent.client(), c.op, c.path), c.done);
    ASSERT_EQ(describeChanges(before, surroundings(agent.root())), "");
  }
  EXPECT_FALSE(fs::exists(agent.drivePath() / "INNER" / "NUL.TXT")) << "NUL is no file";
  EXPECT_EQ(fs::file_size(agent.windowPath()), 16384u) << "the window file, beside the drive";
  ASSERT_NO_FATAL_FAILURE(expectServing(agent.client()));
  EXPECT_EQ(agent.quit(), 0);
}

}  // namespace
}  // namespace nuvexa::test
