// nuvexa-demo: a host session with a real agent. It lays out a small DOS drive in a fresh
// folder, creates a window file, starts nuvexa-agent on it, and drives it through the
// mailbox: the drive list, a probe, a walk of the whole tree, copies both ways, directory
// commands, and the quit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/agent_process.h"
#include "host/client.h"
#include "shm/window_file.h"

using namespace nuvexa;
namespace fs = std::filesystem;

namespace {

// The offset where the signature goes. The mailbox then spans bytes 256 to 3404 (kMailboxSpan is
// 3148), well inside the 16384-byte window. The agent takes the lowest offset holding the
// signature, and the freshly created file is all zeros, so this is the one it finds.
constexpr uint16_t kAnchor = 0x100;

void write(const fs::path& path, const std::string& text) {
  // Written in binary, so the "\r\n" line ends reach the drive byte for byte, as DOS files keep
  // them.
  std::ofstream(path, std::ios::binary) << text;
}

// Measured in 128-byte blocks, the files differ: 128 bytes is exactly one block, 300 is two full
// blocks and 44 bytes, and 1000 is seven full blocks and 104 bytes. DOCS\OLD gives the walk two
// levels to descend.
void layOut(const fs::path& c) {
  fs::create_directories(c / "DOCS" / "OLD");
  fs::create_directories(c / "GAMES");
  write(c / "README.TXT", "Welcome to the demo drive.\r\n");
  write(c / "AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  write(c / "DOCS" / "Meeting notes 2026.txt", std::string(1000, 'n'));
  write(c / "DOCS" / "OLD" / "LETTER.DOC", std::string(300, 'l'));
  write(c / "GAMES" / "SCORES.DAT", std::string(128, 's'));
}

// Lists a directory and, with push and pop around each, every directory below it.
void walk(Client& client, const std::string& directory, int depth) {
  // Each level starts its own listing with listFirst. The parent's search can go on with next()
  // only because the caller pushes it before the recursion and pops it after.
  for (auto entry = client.listFirst(directory); entry; entry = client.next()) {
    // Skipping the dot entries keeps the walk from recursing forever into the directory itself or
    // its parent.
    if (entry->name == "." || entry->name == "..") continue;
    // %*s with an empty string pads depth * 2 spaces, for example two spaces at depth 1.
    std::printf("  %*s%-12s %s\n", depth * 2, "", entry->name.c_str(),
                entry->directory ? "<DIR>" : std::to_string(entry->size).c_str());
    if (entry->directory) {
      client.pushSearch();
      walk(client, directory + "\\" + entry->name, depth + 1);
      client.popSearch();
    }
  }
}

// For example, {1995, 6, 15, 10, 20, 31} gives "1995-06-15 10:20:31". 48 bytes is room for six
// fields of any 16-bit value.
std::string stampText(const FileStamp& s) {
  char text[48];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour,
                s.minute, s.second);
  return text;
}

// Prefers the agent built next to this program; otherwise the bare name is passed on.
std::string agentPath(const char* self) {
  const fs::path beside = fs::path(self).parent_path() / "nuvexa-agent";
  return fs::exists(beside) ? beside.string() : "nuvexa-agent";
}

}  // namespace

int main(int, char** argv) {
  // mkdtemp fills in the six X's in place, so pattern then names the new folder.
  char pattern[] = "/tmp/nuvexa-demo-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("nuvexa-demo: cannot make a folder");
    return 1;
  }
  const fs::path root = pattern;
  layOut(root / "c");
  fs::create_directories(root / "d");

  std::string error;
  auto windowFile = WindowFile::create((root / "window").string(), 16384, error);
  if (!windowFile) {
    std::fprintf(stderr, "nuvexa-demo: %s\n", error.c_str());
    return 1;
  }
  placeSignature(windowFile->window(), kAnchor);
  const std::vector<std::string> arguments = {
      "--window", (root / "window").string(),   "--drive",       "C=" + (root / "c").string(),
      "--drive",  "D=" + (root / "d").string(), "--drive-limit", "D=1M"};
  std::printf("$ nuvexa-agent --window %s --drive C=%s --drive D=%s --drive-limit D=1M\n",
              (root / "window").c_str(), (root / "c").c_str(), (root / "d").c_str());
  // The agent starts only after the signature is in place, so its search of the window can find
  // it.
  auto agent = AgentProcess::start(agentPath(argv[0]), arguments, error);
  if (!agent) {
    std::fprintf(stderr, "nuvexa-demo: %s\n", error.c_str());
    return 1;
  }

  int status = 1;
  try {
    HostRing ring(windowFile->window(), kAnchor);
    Client client(ring);
    client.connect();
    // at(0) is the first line the agent wrote, looked at once connect has returned.
    std::printf("agent says: %s\n", agent->outputLines().at(0).c_str());

    std::printf("\ndrives:");
    for (const std::string& drive : client.drives()) std::printf(" %s", drive.c_str());
    const Probe probe = client.probe("c:\\docs\\");
    std::printf("\nprobe c:\\docs\\ -> %s, %s, %d bytes free on its drive\n", probe.path.c_str(),
                probe.exists ? "exists" : "missing", probe.freeBytes);

    std::printf("\ntree of C:\\\n");
    walk(client, "C:", 0);

    const FileData readme = client.get("C:\\README.TXT");
    std::printf("\nget C:\\README.TXT: %zu bytes, %s, attributes %02Xh: %s", readme.bytes.size(),
                stampText(readme.stamp).c_str(), readme.attributes,
                std::string(readme.bytes.begin(), readme.bytes.end()).c_str());

    FileData report;
    const std::string text = "Quarterly report, sent from the host.\r\n";
    // Twenty copies of the 39-byte line make 780 bytes: six full blocks and a last block of 12
    // bytes.
    for (int i = 0; i < 20; ++i) report.bytes.insert(report.bytes.end(), text.begin(), text.end());
    // A DOS entry keeps seconds in 2-second steps: packTime stores 31 / 2 = 15, and unpackStamp
    // gives 15 * 2 = 30. So the stamp read back below is expected to show 10:20:30.
    report.stamp = {1995, 6, 15, 10, 20, 31};
    report.attributes = 0x01;
    std::printf("put D:\\REPORT.TXT (%zu bytes, 1995-06-15 10:20:31, read-only): %s\n",
                report.bytes.size(),
                accepted([&] { client.put("D:\\REPORT.TXT", report); }) ? "done" : "FAILED");
    const FileData back = client.get("D:\\REPORT.TXT");
    std::printf("get it back: %s, %s, attributes %02Xh\n",
                back.bytes == report.bytes ? "same bytes" : "DIFFERENT BYTES",
                stampText(back.stamp).c_str(), back.attributes);

    FileData big;
    big.bytes.assign(size_t{2} << 20, 'x');
    const bool stored = accepted([&] { client.put("D:\\BIG.BIN", big); });
    std::printf("put D:\\BIG.BIN (2 MiB on a 1 MiB drive): %s; D:\\ now holds %zu file(s)\n",
                stored ? "done" : "refused, disk full", client.list("D:\\").size());

    std::printf("\nmkdir D:\\WORK: %s\n",
                accepted([&] { client.makeDir("D:\\WORK"); }) ? "ok" : "failed");
    const bool changed = accepted([&] { client.changeDir("D:\\WORK"); });
    std::printf("cd D:\\WORK: %s; current directory: %s\n", changed ? "ok" : "failed",
                client.currentDir().c_str());
    // A refusal is expected here, since DOS does not remove a directory that is a drive's current
    // one.
    std::printf("rmdir D:\\WORK while it is D:'s current directory: %s\n",
                accepted([&] { client.removeDir("D:\\WORK"); }) ? "removed" : "refused");
    // Only to leave D:\WORK; the rmdir below shows whether it did.
    (void)accepted([&] { client.changeDir("D:\\"); });
    (void)accepted([&] { client.changeDir("C:"); });
    const bool removed = accepted([&] { client.removeDir("D:\\WORK"); });
    std::printf("cd D:\\, cd C:, rmdir D:\\WORK: %s; current directory: %s\n",
                removed ? "removed" : "refused", client.currentDir().c_str());
    std::printf("del C:\\AUTOEXEC.BAT: %s\n",
                accepted([&] { client.deleteFile("C:\\AUTOEXEC.BAT"); }) ? "deleted" : "failed");

    client.quit();
    const std::optional<int> exit = agent->wait(std::chrono::seconds(10));
    std::printf("\nquit: the agent ended with exit code %d\n", exit ? *exit : -1);
    // An optional compared with 0 is false when it is empty, so an agent that outlives the
    // 10-second wait also gives status 1.
    status = exit == 0 ? 0 : 1;
  } catch (const ClientError& failure) {
    std::fprintf(stderr, "nuvexa-demo: %s\n", failure.what());
    // The session failed midway, so the agent may never receive a quit and is ended here.
    agent->kill();
  }
  // The agent handle is released first. Then the window file is unmapped and closed, and only then
  // is the folder removed with everything in it.
  agent.reset();
  windowFile.reset();
  fs::remove_all(root);
  return status;
}
