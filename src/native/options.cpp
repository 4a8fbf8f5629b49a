/*
 * Parses the command lines of the agent and of the machine variant into AgentOptions. One loop
 * serves both. Each argument is a flag, the machine's program name, or one of --window, --drive
 * and --drive-limit, written as "--name=value" or "--name value". Drive limits are collected on
 * the side and applied in finish, after the default drive C: has been added. That order lets a
 * limit come before its --drive, or name the default C:.
 */
#include "native/options.h"

#include <cctype>
#include <filesystem>

namespace nuvexa {

const char* const kAgentUsage =
    "Usage: nuvexa-agent --window FILE [--drive LETTER=DIR]... [--drive-limit LETTER=BYTES]...\n"
    "                    [--allow-shared-window]\n"
    "Serve a host through the mailbox in the window FILE, with DOS drives backed by host\n"
    "folders.\n"
    "\n"
    "  --window FILE              the window file the host created and shares\n"
    "  --drive LETTER=DIR         back drive LETTER: with the folder DIR (repeatable);\n"
    "                             without any, C: is the current directory\n"
    "  --drive-limit LETTER=BYTES the size of drive LETTER: (suffix K, M or G), so that a\n"
    "                             full disk is real\n"
    "  --allow-shared-window      serve a window file that group or others may write\n"
    "                             (anyone who can write it can use every drive)\n"
    "  --help                     show this help and exit\n"
    "  --version                  show the version and exit\n"
    "\n"
    "Exit status: 0 when the host says quit; 255 on Ctrl-C, SIGTERM or SIGHUP; 203 when\n"
    "memory for saved search positions runs out; 2 for a bad argument, an unusable window\n"
    "file or one another agent serves already; 3 when the window file is cut short while\n"
    "the agent runs.\n";

// Parses digits with an optional single K, M or G suffix in either case. For example, "10M" gives
// 10 × 1048576 = 10485760. Zero, an empty string, a leading suffix, any further character ("10MB")
// and any value that would overflow are all rejected, leaving bytes unchanged.
bool parseByteCount(const std::string& text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // The check runs before multiplying, so the accumulated value can never wrap.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return false;
  uint64_t unit = 1;
  if (i < text.size()) {
    switch (std::toupper(static_cast<unsigned char>(text[i]))) {
      case 'K':
        unit = 1ull << 10;
        break;
      case 'M':
        unit = 1ull << 20;
        break;
      case 'G':
        unit = 1ull << 30;
        break;
      default:
        return false;
    }
    if (++i != text.size()) return false;
  }
  // The scaled result must fit in 64 bits.
  if (value == 0 || value > UINT64_MAX / unit) return false;
  bytes = value * unit;
  return true;
}

namespace {

// "C=..." : the drive letter and what follows the "=".
bool splitDrive(const std::string& text, char& letter, std::string& rest) {
  // Only a single letter followed directly by '=' passes: "CD=/x" and "C" both fail.
  if (text.size() < 2 || text[1] != '=' || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  // "c=/srv" yields letter 'C' and rest "/srv"; the rest may be empty.
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  rest = text.substr(2);
  return true;
}

DriveOption* findDrive(AgentOptions& options, char letter) {
  for (DriveOption& drive : options.drives) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

// A folder as an absolute path. A relative one is taken from the current directory, which
// may be gone (the agent started from a deleted folder).
bool absoluteFolder(const std::string& folder, std::string& absolute, std::string& error) {
  std::error_code failure;
  // The overload taking an error_code reports a missing current directory instead of throwing.
  const std::filesystem::path path = std::filesystem::absolute(folder, failure);
  if (failure) {
    error = "cannot resolve the folder '" + folder +
            "' from the current directory: " + failure.message();
    return false;
  }
  // lexically_normal resolves "." and ".." without touching the disk, so "dos/../srv" from /home/u
  // becomes "/home/u/srv".
  absolute = path.lexically_normal().string();
  return true;
}

}  // namespace

namespace {

using Limits = std::vector<std::pair<char, uint64_t>>;

bool applyDrive(const std::string& value, AgentOptions& options, std::string& error) {
  char letter = 0;
  std::string folder;
  if (!splitDrive(value, letter, folder) || folder.empty()) {
    error = "bad --drive '" + value + "': expected LETTER=DIR, for example C=/srv/dos";
    return false;
  }
  // The letter is already upper case, so "c=" after "C=" counts as a repeat.
  if (findDrive(options, letter)) {
    error = std::string("drive ") + letter + ": is given more than once";
    return false;
  }
  std::string absolute;
  if (!absoluteFolder(folder, absolute, error)) return false;
  // The limit starts at 0 and is set later by finish if a --drive-limit names this drive.
  options.drives.push_back({letter, absolute, 0});
  return true;
}

bool applyLimit(const std::string& value, Limits& limits, std::string& error) {
  char letter = 0;
  std::string count;
  uint64_t bytes = 0;
  if (!splitDrive(value, letter, count) || !parseByteCount(count, bytes)) {
    error = "bad --drive-limit '" + value + "': expected LETTER=BYTES, for example C=10M";
    return false;
  }
  // Repeats are kept in order, so the last limit given for a letter is the one that sticks.
  limits.emplace_back(letter, bytes);
  return true;
}

// One of the options that take a value.
bool applyValue(const std::string& name, const std::string& value, AgentOptions& options,
                Limits& limits, std::string& error) {
  if (name == "--drive") return applyDrive(value, options, error);
  if (name == "--drive-limit") return applyLimit(value, limits, error);
  // parse only lets the three names through, so reaching here means --window; "--window=" is
  // caught as an empty value.
  if (value.empty()) {
    error = "--window needs a file name";
    return false;
  }
  options.window = value;
  return true;
}

// What the whole command line decides: the window is required, C: defaults to the current
// directory, and every limit names a drive given.
bool finish(AgentOptions& options, const Limits& limits, bool machine, std::string& error) {
  // The machine variant needs a program but no window; the agent needs a window.
  if (machine && options.program.empty()) {
    error = "no program given: nuvexa-pc [OPTIONS] PROGRAM.COM (try --help)";
    return false;
  }
  if (options.window.empty() && !machine) {
    error = "no window file given: use --window FILE (try --help)";
    return false;
  }
  // C: is added only when no --drive was given at all; any --drive replaces it entirely.
  if (options.drives.empty()) {
    std::error_code failure;
    const std::filesystem::path current = std::filesystem::current_path(failure);
    if (failure) {
      error = "cannot use the current directory as drive C: (" + failure.message() +
              "); give --drive C=DIR";
      return false;
    }
    options.drives.push_back({'C', current.string(), 0});
  }
  // This runs after the default C: is in place, so "--drive-limit C=10M" alone limits the current
  // directory.
  for (const auto& [letter, bytes] : limits) {
    DriveOption* drive = findDrive(options, letter);
    if (!drive) {
      error = std::string("--drive-limit names drive ") + letter + ": which has no --drive";
      return false;
    }
    drive->limitBytes = bytes;
  }
  return true;
}

bool parse(int argc, const char* const* argv, bool machine, AgentOptions& options,
           std::string& error) {
  Limits limits;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // These return at once without running finish, so missing-window and limit errors are not
    // reported. Options parsed before them, and their errors, still apply.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      (arg == "--version" ? options.version : options.help) = true;
      return true;
    }
    if (arg == "--allow-shared-window") {
      options.allowSharedWindow = true;
      continue;
    }
    // In machine mode, the first argument not starting with '-' is the program. Any later bare
    // argument falls through and is reported as an unknown option.
    if (machine && options.program.empty() && !arg.empty() && arg[0] != '-') {
      options.program = arg;
      continue;
    }
    // "--name=value" or "--name value".
    const size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    if (name != "--window" && name != "--drive" && name != "--drive-limit") {
      error = "unknown option '" + arg + "' (try --help)";
      return false;
    }
    // A value-taking name at the end of the line, with no '=', has nothing to consume.
    if (eq == std::string::npos && i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return false;
    }
    // Without '=', the next argument is consumed as the value even if it begins with '-'.
    const std::string value = eq == std::string::npos ? argv[++i] : arg.substr(eq + 1);
    if (!applyValue(name, value, options, limits, error)) return false;
  }
  return finish(options, limits, machine, error);
}

}  // namespace

bool parseAgentOptions(int argc, const char* const* argv, AgentOptions& options,
                       std::string& error) {
  return parse(argc, argv, false, options, error);
}

bool parseMachineOptions(int argc, const char* const* argv, AgentOptions& options,
                         std::string& error) {
  return parse(argc, argv, true, options, error);
}

}  // namespace nuvexa
