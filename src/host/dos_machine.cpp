/*
 * Builds and runs a QEMU DOS machine for the agent or a one-off program. Starting it checks that
 * the tools are there, makes or checks FAT disk images, and writes a private copy of the boot
 * floppy whose AUTOEXEC.BAT runs the programs, logs their end to COM1 and powers the machine off.
 * When a RAM file is given, the guest's memory is shared through it, which is how the host reaches
 * the window. DosMachine holds either a child process or, once daemonized, a bare pid, and alive,
 * waitExit and stop work on either. The helpers below run mtools and dosfstools against an image,
 * and a small state file keeps a detached machine's pid and folder.
 */
#include "host/dos_machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/ram_record.h"
#include "protocol/codes.h"

namespace nuvexa {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The geometry used for the MBR's CHS fields and for mkfs.fat's -g 16/63: one cylinder is 16 × 63
// × 512 = 516096 bytes.
constexpr uint32_t kHeads = 16;
constexpr uint32_t kSectors = 63;
constexpr uint32_t kSectorBytes = 512;
// The range makeDiskImage accepts; below 16 MiB a disk gets FAT12.
constexpr uint64_t kSmallestDisk = 2ULL * 1024 * 1024;
constexpr uint64_t kSmallestFat16 = 16ULL * 1024 * 1024;
constexpr uint64_t kLargestDisk = 2ULL * 1024 * 1024 * 1024;
// Each tool run, and the first process of a daemonizing qemu, must end within this time.
constexpr auto kToolDeadline = 60s;
// OUT F4h with AL = 0, then INT 20h: QEMU's isa-debug-exit ends the machine.
constexpr unsigned char kPowerOff[] = {0xB0, 0x00, 0xE6, 0xF4, 0xCD, 0x20};
// The file kPowerOff is written to and copied onto the floppy; AUTOEXEC.BAT runs it last.
const char* const kPowerOffName = "NVXOFF.COM";

// A file that cannot be read gives an empty string: no pid for start, "(nothing on COM1)" for
// serialTail.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string firstLine(const std::string& text) {
  // Text with no newline is taken whole; trailing CRs and spaces are trimmed, so "bad sector
  // \r\nmore" gives "bad sector".
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Runs a tool to its end (with a deadline); false with its first error line.
bool runTool(const std::string& name, const std::vector<std::string>& arguments,
             std::string& output, std::string& error) {
  const std::string program = findProgram(name);
  const std::string env = findProgram("env");
  // The tool runs through env so that the mtools variables apply to it alone, so both must be
  // found; the message names the package by the tool's prefix.
  if (program.empty() || env.empty()) {
    error = name + " is not installed (Debian: " +
            (name.rfind("mkfs", 0) == 0 || name.rfind("fsck", 0) == 0 ? "dosfstools" : "mtools") +
            ")";
    return false;
  }
  // mtools: 8.3 names only, no VFAT long names, whatever geometry the image has.
  std::vector<std::string> all = {"MTOOLS_NO_VFAT=1", "MTOOLS_SKIP_CHECK=1", "MTOOLS_LOWER_CASE=0",
                                  program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto process = AgentProcess::start(env, all, error);
  if (!process) return false;
  // No status means the tool is still running at the deadline, so it is killed.
  const std::optional<int> status = process->wait(kToolDeadline);
  output = process->output();
  if (!status) {
    process->kill();
    error = name + " did not end within its deadline";
    return false;
  }
  if (*status != 0) {
    // The reason is the first line of stderr, or of stdout when the tool wrote nothing to stderr.
    const std::string said = firstLine(process->errors().empty() ? output : process->errors());
    error =
        name + " failed (exit " + std::to_string(*status) + ")" + (said.empty() ? "" : ": " + said);
    return false;
  }
  return true;
}

// Gives mtools the image with its "@@offset" suffix when the FAT volume sits in a partition: a
// first partition at sector 63 gives "disk.img@@32256", and a bare FAT volume gives the path as
// is.
std::string imageAt(const std::string& image, std::string& error, bool& ok) {
  const std::optional<uint64_t> offset = partitionOffset(image, error);
  ok = offset.has_value();
  if (!ok) return {};
  return *offset == 0 ? image : image + "@@" + std::to_string(*offset);
}

bool writeFile(const std::string& path, const std::string& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // The stream is checked after close, so a write that failed while flushing is reported too.
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// The user's AUTOEXEC.BAT lines (if any), then ours, in CR LF.
std::string autoexec(const std::string& userLines, const std::vector<std::string>& ours) {
  std::string text = userLines;
  while (!text.empty() && (text.back() == '\x1a' || text.back() == '\0')) text.pop_back();
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  for (const std::string& line : ours) text += line + "\r\n";
  return text;
}

bool prepareFloppy(const DosMachineSetup& setup, const std::string& folder,
                   const std::vector<std::string>& lines, std::string& error) {
  const std::string floppy = folder + "/boot.img";
  std::error_code failed;
  // The machine boots from a copy in its own folder, so the given boot image is never written; the
  // copy is made owner-writable in case the original was read-only.
  fs::copy_file(setup.boot, floppy, fs::copy_options::overwrite_existing, failed);
  if (failed) {
    error = "boot image " + setup.boot + ": " + failed.message();
    return false;
  }
  fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_write, failed);
  std::string output;
  std::string userLines;
  // An AUTOEXEC.BAT already on the floppy is kept ahead of our lines; when mtype fails, the floppy
  // had none that could be read, and its error is dropped.
  if (runTool("mtype", {"-i", floppy, "::AUTOEXEC.BAT"}, output, error)) userLines = output;
  error.clear();
  const std::string batch = folder + "/AUTOEXEC.BAT";
  const std::string off = folder + "/" + kPowerOffName;
  if (!writeFile(batch, autoexec(userLines, lines), error) ||
      !writeFile(off, std::string(reinterpret_cast<const char*>(kPowerOff), sizeof kPowerOff),
                 error)) {
    return false;
  }
  // -o overwrites files of the same name on the floppy without asking; "::" is the floppy's root.
  // The two agent programs are added only when a programs folder was given.
  std::vector<std::string> copy = {"-o", "-i", floppy, batch, off};
  if (!setup.programs.empty()) {
    copy.push_back(setup.programs + "/NVXWIN.COM");
    copy.push_back(setup.programs + "/NUVEXA.COM");
  }
  for (const std::string& file : setup.extra) copy.push_back(file);
  copy.emplace_back("::");
  if (!runTool("mcopy", copy, output, error)) {
    error = "boot image " + setup.boot + ": cannot add the programs: " + error;
    return false;
  }
  return true;
}

// Each disk made when missing, and each one a FAT disk.
bool prepareDisks(const DosMachineSetup& setup, std::string& error) {
  // The machine's IDE places are indices 0 to 3, as qemuArguments hands them out.
  if (setup.disks.size() > 4) {
    error = "at most 4 disks (the machine's IDE places)";
    return false;
  }
  for (const std::string& disk : setup.disks) {
    // A disk that is missing is made at setup.diskSize; one that exists is left as it is, but it
    // must still carry a FAT volume or a FAT first partition.
    if (access(disk.c_str(), F_OK) != 0 && !makeDiskImage(disk, setup.diskSize, error)) {
      return false;
    }
    if (!partitionOffset(disk, error)) return false;
  }
  return true;
}

bool makeRamFile(const std::string& path, std::string& error) {
  struct stat existing {};
  // lstat does not follow a symbolic link, so a link at the path is refused here rather than
  // followed to its target.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      error = "window file " + path + ": not a regular file";
      return false;
    }
    // A stale RAM file would become the new guest's memory, its old record included.
    if (unlink(path.c_str()) != 0) {
      error = "window file " + path + ": cannot remove the old one: " + std::strerror(errno);
      return false;
    }
  }
  // O_EXCL with O_NOFOLLOW makes open fail if anything appeared at the path after the unlink,
  // rather than reuse it.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "window file " + path + ": " + std::strerror(errno);
    return false;
  }
  // errno is saved before close, which may change it.
  const bool sized = ftruncate(fd, static_cast<off_t>(kMachineRamSize)) == 0;
  const int saved = errno;
  close(fd);
  if (!sized) {
    error = "window file " + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

std::vector<std::string> qemuArguments(const DosMachineSetup& setup, const std::string& folder) {
  // 4 MiB of RAM and no network; -no-reboot ends qemu when the guest reboots; the boot is from
  // floppy A; COM1 goes to serial.log, where "> AUX" in the batch writes; the debug-exit device at
  // port F4h is what the power-off program writes to.
  std::vector<std::string> arguments = {"-accel",
                                        setup.accel,
                                        "-m",
                                        "4",
                                        "-nic",
                                        "none",
                                        "-no-reboot",
                                        "-drive",
                                        "file=" + folder + "/boot.img,format=raw,if=floppy",
                                        "-boot",
                                        "a",
                                        "-serial",
                                        "file:" + folder + "/serial.log",
                                        "-monitor",
                                        "none",
                                        "-device",
                                        "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  // share=on makes the guest's writes to its memory visible in the file; size=4M matches -m 4.
  if (!setup.ram.empty()) {
    // The guest's RAM in the file, shared: the host reaches the window through it.
    arguments.insert(
        arguments.end(),
        {"-object", "memory-backend-file,id=ram0,size=4M,mem-path=" + setup.ram + ",share=on",
         "-machine", "pc,memory-backend=ram0"});
  }
  // Disk i goes to IDE index i, so the first disk is the C: that the batch switches to.
  for (size_t i = 0; i < setup.disks.size(); ++i) {
    arguments.push_back("-drive");
    arguments.push_back("file=" + setup.disks[i] + ",format=raw,if=ide,index=" + std::to_string(i));
  }
  if (!setup.console) {
    arguments.push_back("-display");
    arguments.push_back("none");
  }
  // With -daemonize the qemu process that is started exits once the machine runs, and the pid file
  // is the only way to find the machine.
  if (setup.detach) {
    arguments.push_back("-daemonize");
    arguments.push_back("-pidfile");
    arguments.push_back(folder + "/qemu.pid");
  }
  return arguments;
}

}  // namespace

// Looks beside the executable in dos16, then in ../share/nuvexa; a folder counts only when it
// holds both programs. The result is empty when neither does or /proc/self/exe cannot be read.
std::string dosProgramsFolder() {
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  if (failure) return {};
  for (const fs::path& folder :
       {self.parent_path() / "dos16", self.parent_path().parent_path() / "share" / "nuvexa"}) {
    if (fs::exists(folder / "NUVEXA.COM") && fs::exists(folder / "NVXWIN.COM")) {
      return folder.string();
    }
  }
  return {};
}

std::string findProgram(const std::string& name) {
  // A name with a slash is checked as it stands. Otherwise PATH, or a default list when PATH is
  // unset, is searched with /usr/sbin:/sbin added; empty entries are skipped, and the first
  // executable match wins.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  folders += ":/usr/sbin:/sbin";  // mkfs.fat and fsck.fat live there
  std::istringstream list(folders);
  std::string folder;
  while (std::getline(list, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// For 32 MiB: 33554432 / 516096 gives 65 cylinders, which is 65520 sectors; the partition starts
// at sector 63 and holds 65457 sectors, and the image is 65520 × 512 = 33546240 bytes.
bool makeDiskImage(const std::string& path, uint64_t size, std::string& error) {
  if (size < kSmallestDisk || size > kLargestDisk) {
    error = "disk size " + std::to_string(size) + ": 2 MiB to 2 GiB";
    return false;
  }
  const uint64_t cylinderBytes = uint64_t{kHeads} * kSectors * kSectorBytes;
  const uint64_t cylinders = size / cylinderBytes;
  const uint64_t sectors = cylinders * kHeads * kSectors;
  const uint64_t start = kSectors;
  const uint64_t count = sectors - start;
  // Packs a CHS address: the head, the sector in the low 6 bits with cylinder bits 8–9 above it,
  // and then the cylinder's low byte. LBA 63 gives 0/1/1, and 65519 gives 64/15/63; past cylinder
  // 1023 the address is clamped to 1023/15/63, and the LBA fields carry the real place.
  auto chs = [&](uint64_t lba, unsigned char* out) {
    uint64_t c = lba / (uint64_t{kHeads} * kSectors);
    uint64_t h = lba / kSectors % kHeads;
    uint64_t s = lba % kSectors + 1;
    if (c > 1023) c = 1023, h = kHeads - 1, s = kSectors;
    out[0] = static_cast<unsigned char>(h);
    out[1] = static_cast<unsigned char>(s | (c >> 8 & 3) << 6);
    out[2] = static_cast<unsigned char>(c & 0xFF);
  };
  unsigned char mbr[kSectorBytes] = {};
  unsigned char* entry = mbr + 446;
  // The first partition entry, at byte 446, is marked active (80h).
  entry[0] = 0x80;
  chs(start, entry + 1);
  // FAT16 needs 4085 clusters at least: a small disk is FAT12 (partition type 01h).
  const bool fat12 = size < kSmallestFat16;
  entry[4] = fat12 ? 0x01 : 0x06;
  chs(sectors - 1, entry + 5);
  // The start and the sector count are stored as little-endian 32-bit values at bytes 8 and 12 of
  // the entry.
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<unsigned char>(start >> (8 * i));
    entry[12 + i] = static_cast<unsigned char>(count >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // O_EXCL keeps an existing image from being overwritten; prepareDisks calls this only for a
  // missing one.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "disk image " + path + ": " + std::strerror(errno);
    return false;
  }
  // ftruncate gives the whole image as zeros, and the MBR is then written over its first sector.
  const bool written = ftruncate(fd, static_cast<off_t>(sectors * kSectorBytes)) == 0 &&
                       pwrite(fd, mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr);
  close(fd);
  std::string output;
  // The geometry and the 63 hidden sectors match the MBR, and --offset places the volume inside
  // the partition; count / 2 is its size in 1 KiB blocks. On failure the image is removed, so a
  // later start makes it again rather than finding a broken one.
  if (!written || !runTool("mkfs.fat",
                           {"-F", fat12 ? "12" : "16", "-n", "NUVEXA", "-g", "16/63", "-h", "63",
                            "--offset", "63", path, std::to_string(count / 2)},
                           output, error)) {
    if (written)
      error = "disk image " + path + ": " + error;
    else
      error = "disk image " + path + ": cannot write it";
    unlink(path.c_str());
    return false;
  }
  return true;
}

// Gives 0 for a bare FAT volume, whose boot sector begins with a jump and has "FAT" at byte 54,
// and otherwise the first partition's start in bytes when its type is a FAT one.
std::optional<uint64_t> partitionOffset(const std::string& image, std::string& error) {
  unsigned char sector[kSectorBytes] = {};
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || pread(fd, sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) {
    error = "disk image " + image + ": " + (fd < 0 ? std::strerror(errno) : "too short");
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  close(fd);
  if (sector[510] != 0x55 || sector[511] != 0xAA) {
    error = "disk image " + image + ": no boot sector";
    return std::nullopt;
  }
  // A FAT boot sector begins with a jump; an MBR's first partition entry names a FAT type.
  const unsigned char type = sector[446 + 4];
  if ((sector[0] == 0xEB || sector[0] == 0xE9) && std::memcmp(sector + 54, "FAT", 3) == 0) {
    return 0;
  }
  if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0B && type != 0x0C &&
      type != 0x0E) {
    error = "disk image " + image + ": its first partition is not FAT";
    return std::nullopt;
  }
  uint64_t start = 0;
  // The start LBA is read as little-endian, so sector 63 gives 32256 bytes.
  for (int i = 3; i >= 0; --i) start = start << 8 | sector[446 + 8 + i];
  return start * kSectorBytes;
}

// Copies each top-level entry of the folder into the image's root, recursively, keeping times and
// overwriting. An empty folder leaves only the five option arguments, so mcopy, which needs a
// source, is not run.
bool layTree(const std::string& image, const std::string& folder, std::string& error) {
  bool ok = false;
  const std::string at = imageAt(image, error, ok);
  if (!ok) return false;
  std::vector<std::string> arguments = {"-s", "-m", "-o", "-i", at};
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    arguments.push_back(entry.path().string());
  }
  if (failed) {
    error = folder + ": " + failed.message();
    return false;
  }
  if (arguments.size() == 5) return true;
  arguments.emplace_back("::");
  std::string output;
  return runTool("mcopy", arguments, output, error);
}

bool readTree(const std::string& image, const std::string& folder, std::string& error) {
  bool ok = false;
  const std::string at = imageAt(image, error, ok);
  if (!ok) return false;
  std::error_code failed;
  fs::create_directories(folder, failed);
  std::string output;
  // An empty root lists nothing; "::*" would then match nothing and mcopy would fail, so the copy
  // is skipped.
  if (!runTool("mdir", {"-b", "-i", at, "::"}, output, error)) return false;
  if (output.empty()) return true;
  return runTool("mcopy", {"-s", "-m", "-n", "-i", at, "::*", folder}, output, error);
}

std::optional<std::string> readImageFile(const std::string& image, const std::string& dosPath,
                                         std::string& error) {
  bool ok = false;
  const std::string at = imageAt(image, error, ok);
  if (!ok) return std::nullopt;
  std::string output;
  // The tool's output is the file's bytes; the DOS path is taken from the image's root.
  if (!runTool("mtype", {"-i", at, "::" + dosPath}, output, error)) return std::nullopt;
  return output;
}

bool checkFat(const std::string& image, std::string& error) {
  const std::optional<uint64_t> offset = partitionOffset(image, error);
  if (!offset) return false;
  // fsck.fat reads a whole device: the partition is copied out (it is only read).
  char name[] = "/tmp/nuvexa-fsck-XXXXXX";
  // The partition, from its offset to the end of the image, is copied into this file in 1 MiB
  // reads. A read of 0 bytes ends the copy as a success, and an error ends it as a failure.
  const int out = mkstemp(name);
  if (out < 0) {
    error = std::string("cannot make a file for fsck.fat: ") + std::strerror(errno);
    return false;
  }
  const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  bool copied = in >= 0;
  std::vector<char> buffer(1 << 20);
  off_t at = static_cast<off_t>(*offset);
  while (copied) {
    const ssize_t got = pread(in, buffer.data(), buffer.size(), at);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = write(out, buffer.data(), static_cast<size_t>(got)) == got;
    at += got;
  }
  if (in >= 0) close(in);
  close(out);
  std::string output;
  // fsck.fat -n only reads. The temporary file is removed whatever the outcome, and a check that
  // fails carries fsck's output in the error.
  const bool clean = copied && runTool("fsck.fat", {"-n", name}, output, error);
  if (!copied) error = "disk image " + image + ": cannot read it";
  unlink(name);
  if (!clean && copied) error = "fsck.fat -n " + image + ": " + error + "\n" + output;
  return clean;
}

std::unique_ptr<DosMachine> DosMachine::start(const DosMachineSetup& setup, std::string& error) {
  const std::string qemu = findProgram("qemu-system-i386");
  if (qemu.empty()) {
    error = "qemu-system-i386 is not installed (Debian: qemu-system-x86)";
    return nullptr;
  }
  if (setup.boot.empty() || access(setup.boot.c_str(), R_OK) != 0) {
    error = "boot image " + (setup.boot.empty() ? std::string("not given")
                                                : setup.boot + ": " + std::strerror(errno));
    return nullptr;
  }
  if (!prepareDisks(setup, error)) return nullptr;
  std::unique_ptr<DosMachine> machine(new DosMachine());
  std::string folder = (fs::temp_directory_path() / "nuvexa-vm-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    error = std::string("cannot make a folder for the machine: ") + std::strerror(errno);
    return nullptr;
  }
  machine->folder_ = folder;
  machine->ram_ = setup.ram;
  // Our batch lines: C: when there are disks, NVXWIN when the programs were given, then NUVEXA or
  // the given lines, then the end with ERRORLEVEL written to COM1, and last the power-off program
  // that ends the machine.
  std::vector<std::string> lines = {"@ECHO OFF"};
  if (!setup.disks.empty()) lines.emplace_back("C:");
  if (!setup.programs.empty()) lines.emplace_back("A:\\NVXWIN > AUX");
  if (setup.run.empty()) {
    lines.emplace_back("A:\\NUVEXA > AUX");
  } else {
    lines.insert(lines.end(), setup.run.begin(), setup.run.end());
  }
  lines.emplace_back("ECHO nuvexa-vm: done %ERRORLEVEL% > AUX");
  lines.emplace_back(std::string("A:\\") + kPowerOffName);
  if (!prepareFloppy(setup, folder, lines, error)) return nullptr;
  if (!setup.ram.empty() && !makeRamFile(setup.ram, error)) return nullptr;
  std::optional<AgentProcess> process =
      AgentProcess::start(qemu, qemuArguments(setup, folder), error);
  if (!process) return nullptr;
  // Without detach the child handle is kept, so alive and waitExit use its wait.
  if (!setup.detach) {
    machine->pid_ = process->pid();
    machine->child_.emplace(std::move(*process));
    return machine;
  }
  // -daemonize: the first process ends once the machine runs, leaving its pid in the file.
  const std::optional<int> status = process->wait(kToolDeadline);
  // A nullopt status (the first process still running at the deadline) also differs from 0, so a
  // hang and a failed start both end here.
  if (status != 0) {
    process->kill();
    const std::string said = firstLine(process->errors());
    error = "qemu-system-i386 did not start" + (said.empty() ? "" : ": " + said);
    return nullptr;
  }
  // An empty or unreadable pid file gives strtol nothing to parse, and so 0, which is refused.
  machine->pid_ =
      static_cast<pid_t>(std::strtol(readWhole(folder + "/qemu.pid").c_str(), nullptr, 10));
  if (machine->pid_ <= 0) {
    error = "qemu-system-i386 left no process id";
    return nullptr;
  }
  return machine;
}

DosMachine::~DosMachine() {
  // After the machine is stopped, its folder goes with it: the floppy copy, serial.log and
  // qemu.pid.
  if (released_) return;
  stop();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool DosMachine::alive() {
  // A child answers through a zero wait; for a bare pid, signal 0 only asks whether the process
  // exists.
  if (child_) return !child_->wait(0ms).has_value();
  return pid_ > 0 && ::kill(pid_, 0) == 0;
}

std::optional<int> DosMachine::waitExit(std::chrono::milliseconds timeout) {
  if (child_) return child_->wait(timeout);
  // A process that is not our child cannot be waited on, so this polls every 5 ms and reports 0,
  // since its real exit status is unknown.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (alive()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

// Asks with SIGTERM, waits up to 10 s, then kills.
void DosMachine::stop() {
  if (!alive()) return;
  if (child_) {
    child_->sendSignal(SIGTERM);
  } else {
    (void)::kill(pid_, SIGTERM);
  }
  if (waitExit(10s)) return;
  if (child_) {
    child_->kill();
  } else {
    (void)::kill(pid_, SIGKILL);
  }
}

std::string DosMachine::serialLog() const {
  return readWhole(folder_ + "/serial.log");
}

// The last `lines` non-empty lines, trimmed and joined by " | ": with lines = 2,
// "A\r\nB\r\n\r\nC\r\n" gives "B | C".
std::string DosMachine::serialTail(size_t lines) const {
  std::vector<std::string> all;
  std::istringstream log(serialLog());
  std::string line;
  while (std::getline(log, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) all.push_back(line);
  }
  std::string tail;
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
    tail += (tail.empty() ? "" : " | ") + all[i];
  }
  return tail.empty() ? "(nothing on COM1)" : tail;
}

// Polls every 10 ms until the window record is found and its slot holds SLOT_FREE followed by the
// signature. It gives up early when the machine has ended, reporting qemu's first error line and
// the COM1 tail, or at the deadline, given in whole seconds (2500 ms shows as 2 s). The file is
// closed on each way out.
bool DosMachine::awaitAgent(std::chrono::milliseconds deadline, std::string& error) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  const int fd = open(ram_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "window file " + ram_ + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  for (;;) {
    // The service's record, then the mailbox opened at anchor 0 (its first byte cleared).
    if (const auto place = findRamWindow(fd, kMachineRamSize, why)) {
      unsigned char first[1 + kSignatureLength] = {};
      if (pread(fd, first, sizeof first, static_cast<off_t>(place->offset)) ==
              static_cast<ssize_t>(sizeof first) &&
          first[0] == SLOT_FREE && std::memcmp(first + 1, kSignature, kSignatureLength) == 0) {
        close(fd);
        return true;
      }
    }
    if (!alive()) {
      close(fd);
      std::string said;
      if (child_) said = firstLine(child_->errors());
      error = "the machine ended before the agent served" + (said.empty() ? "" : ": " + said) +
              "; COM1: " + serialTail();
      return false;
    }
    if (std::chrono::steady_clock::now() >= end) {
      close(fd);
      error = "the machine did not boot to the agent within " +
              std::to_string(deadline.count() / 1000) + " s; COM1: " + serialTail();
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<std::string> runDosProgram(const std::string& boot, const std::string& disk,
                                         const std::string& program, const std::string& arguments,
                                         std::chrono::milliseconds deadline, std::string& error) {
  DosMachineSetup setup;
  setup.boot = boot;
  setup.disks = {disk};
  setup.extra = {program};
  // The program's file name is upper-cased for DOS, so "tools/chk.com" runs as "A:\CHK.COM", with
  // its output sent to COM1.
  std::string name = fs::path(program).filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  setup.run = {"A:\\" + name + (arguments.empty() ? "" : " " + arguments) + " > AUX"};
  auto machine = DosMachine::start(setup, error);
  if (!machine) return std::nullopt;
  // A machine that outlives the deadline is left to its destructor when this returns; one that
  // ends gives its whole serial log.
  if (!machine->waitExit(deadline)) {
    error = "the machine did not end within " + std::to_string(deadline.count() / 1000) +
            " s; COM1: " + machine->serialTail();
    return std::nullopt;
  }
  return machine->serialLog();
}

}  // namespace nuvexa

namespace nuvexa {

std::string vmStatePath(const std::string& ram) {
  // "w.ram" gives "w.ram.vm".
  return ram + ".vm";
}

bool writeVmState(const std::string& ram, const VmState& state, std::string& error) {
  const std::string path = vmStatePath(ram);
  (void)unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const std::string text = "pid " + std::to_string(state.pid) + "\nfolder " + state.folder + "\n";
  const bool written =
      fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  if (!written) error = "cannot write " + path;
  return written;
}

std::optional<VmState> readVmState(const std::string& ram) {
  const int fd = open(vmStatePath(ram).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  // A single read of at most 4096 bytes; lines starting "pid " and "folder " set the fields.
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return std::nullopt;
  std::istringstream text(std::string(buffer, static_cast<size_t>(got)));
  VmState state;
  std::string line;
  while (std::getline(text, line)) {
    if (line.rfind("pid ", 0) == 0)
      state.pid = static_cast<pid_t>(std::strtol(line.c_str() + 4, nullptr, 10));
    if (line.rfind("folder ", 0) == 0) state.folder = line.substr(7);
  }
  // A missing or unparsable pid gives 0; pid 1 is refused too.
  if (state.pid <= 1) return std::nullopt;
  return state;
}

bool machineAlive(const VmState& state) {
  if (state.pid <= 1 || ::kill(state.pid, 0) != 0) return false;
  // A process of that number that is no QEMU is not the machine (the number was reused).
  std::ifstream name("/proc/" + std::to_string(state.pid) + "/comm");
  std::string comm;
  std::getline(name, comm);
  // When /proc/<pid>/comm cannot be read, the process is taken to be the machine.
  return !name || comm.rfind("qemu", 0) == 0;
}

}  // namespace nuvexa
