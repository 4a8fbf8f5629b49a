/*
 * Turns argv into AgentOptions for both nuvexa-agent and the emulated PC, which share one option
 * set built by describe. CLI11 fills plain values straight into the options but collects --drive
 * and --drive-limit as raw strings. parse then checks each drive, then each limit, and finish
 * applies the rules that need the whole command line. Because limits are matched to drives only at
 * the end, a limit may come before its drive, or name the default C:. Help and version return
 * before any of these checks.
 */
#include "options/agent_options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <filesystem>

#include "options/parse_error.h"

namespace nuvexa {

// Digits, then at most one suffix letter in either case, and nothing else. "64K" gives 64 * 1024 =
// 65536 and "5m" gives 5 MiB; "10KB", "K", " 5", "-1" and "0" give false. On false, bytes is left
// as it was.
bool parseByteCount(const std::string& text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Refuses before value * 10 + 9 could pass UINT64_MAX, so a very long number gives false
    // instead of wrapping.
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
  // Also refuses a product that would overflow. For example, "17179869184G" is 2^34 * 2^30 = 2^64,
  // one past the largest value.
  if (value == 0 || value > UINT64_MAX / unit) return false;
  bytes = value * unit;
  return true;
}

namespace {

// "C=..." : the drive letter and what follows the "=".
bool splitDrive(const std::string& text, char& letter, std::string& rest) {
  // "C=" passes with rest empty; each caller rejects that on its own. The letter is uppercased, so
  // "c=" and "C=" name the same drive.
  if (text.size() < 2 || text[1] != '=' || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  rest = text.substr(2);
  return true;
}

// A linear search. The list holds at most one entry per letter because applyDrive refuses repeats.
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
  // The error_code overload reports failure through failure and does not throw.
  const std::filesystem::path path = std::filesystem::absolute(folder, failure);
  if (failure) {
    error = "cannot resolve the folder '" + folder +
            "' from the current directory: " + failure.message();
    return false;
  }
  // Normalizes the text alone, without checking that the folder exists or following links. For
  // example, "/srv/./dos/../x" becomes "/srv/x".
  absolute = path.lexically_normal().string();
  return true;
}

using Limits = std::vector<std::pair<char, uint64_t>>;

bool applyDrive(const std::string& value, AgentOptions& options, std::string& error) {
  char letter = 0;
  std::string folder;
  if (!splitDrive(value, letter, folder) || folder.empty()) {
    error = "bad --drive '" + value + "': expected LETTER=DIR, for example C=/srv/dos";
    return false;
  }
  if (findDrive(options, letter)) {
    error = std::string("drive ") + letter + ": is given more than once";
    return false;
  }
  std::string absolute;
  if (!absoluteFolder(folder, absolute, error)) return false;
  // The limit starts at 0, meaning none, until finish applies one.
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
  // Letters are not checked against drives here, because C: may only appear later as the default.
  // A repeated letter keeps every entry, and finish applies them in order, so the last one wins.
  limits.emplace_back(letter, bytes);
  return true;
}

// What the whole command line decides: the agent needs its window (the emulated PC may
// run without one), C: defaults to the current directory, and every limit names a drive
// given.
bool finish(AgentOptions& options, const Limits& limits, bool machine, std::string& error) {
  if (options.window.empty() && !machine) {
    error = "no window file given: use --window FILE (try --help)";
    return false;
  }
  // Only when no --drive is given at all: "--drive D=/x" alone leaves the run without a C:.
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
  // Runs after the default C: is added, so "--drive-limit C=10M" alone limits the current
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

}  // namespace

namespace {

const char* const kAgentFooter =
    "Without --drive, C: is the current directory. Anyone who can write the window file can use\n"
    "every drive: a window file that group or others may write is refused unless\n"
    "--allow-shared-window is given.\n"
    "\n"
    "Exit status: 0 when the host says quit; 255 on Ctrl-C, SIGTERM or SIGHUP; 203 when\n"
    "memory for saved search positions runs out; 2 for a bad argument, an unusable window\n"
    "file or one another agent serves already; 3 when the window file is cut short while\n"
    "the agent runs.\n";

// The --drive and --drive-limit values as typed, checked only after the parse so that an error can
// quote the whole value.
struct Raw {
  std::vector<std::string> drives;
  std::vector<std::string> limits;
};

const char* const kMachineFooter =
    "Without --window the program finds no window service (INT 0Bh leaves ES as it was).\n"
    "Without --drive, C: is the current directory.\n"
    "\n"
    "Exit status: the program's own; 2 for a bad argument or an unusable window file or\n"
    "program; 3 when the window file is cut short while the program runs; 4 when the\n"
    "machine cannot go on (an instruction it cannot run).\n";

// nuvexa-agent's options; the emulated PC (machine) takes the same ones and the program.
void describe(CLI::App& app, AgentOptions& options, Raw& raw, bool machine) {
  if (machine) {
    app.description(
        "Run a DOS .COM program on an emulated PC whose drives are host folders and whose "
        "window service hands out the window FILE, shared with a host.");
    app.footer(kMachineFooter);
    app.add_option("program", options.program,
                   "the .COM program to run; the arguments after it are its command tail")
        ->type_name("PROGRAM.COM")
        ->required();
    app.add_option("--resident", options.residents,
                   "run PROGRAM.COM first, before the program (repeatable): a program that "
                   "stays resident (31h), such as a window service, serves the ones after it")
        ->type_name("PROGRAM.COM")
        ->allow_extra_args(false);
    // Whatever follows the program is the program's, options of its own included.
    app.prefix_command();
  } else {
    app.description(
        "Serve a host through the mailbox in the window FILE, with DOS drives backed by host "
        "folders.");
    app.footer(kAgentFooter);
  }
  app.add_option("--window", options.window, "the window file the host created and shares")
      ->type_name("FILE");
  // Each occurrence takes exactly one value, so two drives need "--drive C=/a --drive D=/b". The
  // values of all occurrences are kept.
  app.add_option("--drive", raw.drives, "back drive LETTER: with the folder DIR (repeatable)")
      ->type_name("LETTER=DIR")
      ->allow_extra_args(false)
      ->take_all();
  app.add_option("--drive-limit", raw.limits,
                 "the size of drive LETTER: (suffix K, M or G), so that a full disk is real")
      ->type_name("LETTER=BYTES")
      ->allow_extra_args(false)
      ->take_all();
  app.add_flag("--allow-shared-window", options.allowSharedWindow,
               "serve a window file that group or others may write");
  app.add_flag("--version", options.version, "show the version and exit");
}

// Builds a throwaway app bound to unused options only to render its help, so the text always
// matches what parse accepts.
std::string usage(bool machine) {
  AgentOptions options;
  Raw raw;
  CLI::App app("", machine ? "nuvexa-pc" : "nuvexa-agent");
  describe(app, options, raw, machine);
  return app.help();
}

bool parse(int argc, const char* const* argv, bool machine, AgentOptions& options,
           std::string& error) {
  Raw raw;
  CLI::App app("", machine ? "nuvexa-pc" : "nuvexa-agent");
  describe(app, options, raw, machine);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    options.help = true;
    return true;
  } catch (const CLI::ParseError& failure) {
    error = describeParseError(failure) + " (try --help)";
    return false;
  }
  // Help and version skip every drive and window check, so "--version --drive bad" still succeeds.
  if (options.help || options.version) return true;
  // The arguments after the program, which become its command tail.
  if (machine) options.arguments = app.remaining();
  Limits limits;
  // Every drive is applied before any limit. The first bad value stops the parse, and its message
  // is the one reported.
  for (const std::string& value : raw.drives) {
    if (!applyDrive(value, options, error)) return false;
  }
  for (const std::string& value : raw.limits) {
    if (!applyLimit(value, limits, error)) return false;
  }
  return finish(options, limits, machine, error);
}

}  // namespace

std::string agentUsage() {
  return usage(false);
}

std::string machineUsage() {
  return usage(true);
}

bool parseAgentOptions(int argc, const char* const* argv, AgentOptions& options,
                       std::string& error) {
  return parse(argc, argv, false, options, error);
}

bool parseMachineOptions(int argc, const char* const* argv, AgentOptions& options,
                         std::string& error) {
  return parse(argc, argv, true, options, error);
}

}  // namespace nuvexa
