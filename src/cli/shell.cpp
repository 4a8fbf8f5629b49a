// nuvexa shell: the tool's commands at a prompt, with line editing, history and completion
// (libedit) when a person types them; plain lines from a pipe or a batch file otherwise.
// The shell's own commands work on this side: lcd, lls, lpwd, !command; mget and mput copy
// into or out of the current folders of both sides.
#include <editline/readline.h>
#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/drive_folders.h"
#include "cli/run.h"
#include "host/dos_names.h"
#include "host/interrupt.h"
#include "host/spawn.h"

namespace nuvexa::cli {

namespace {

std::string historyFile() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) + "/.nuvexa_history" : std::string();
}

// The session whose agent the completion asks; set while the prompt is up.
Session* gCompleting = nullptr;

// The agent's current folder, or "?" when it cannot tell.
std::string currentFolder(Session& session) {
  std::string error;
  std::string current = "?";
  if (session.begin(error)) {
    try {
      current = session.client().currentDir();
    } catch (const ClientError&) {
    }
    session.end();
  }
  return current;
}

const char* const kShellWords[] = {"drives", "ls",   "tree", "probe", "mkdir", "rmdir",
                                   "cd",     "pwd",  "rm",   "get",   "put",   "attrib",
                                   "mv",     "ren",  "df",   "du",    "lcd",   "lls",
                                   "lpwd",   "mget", "mput", "help",  "exit",  "quit"};

// The commands whose operands are local paths: completed from this side's files.
bool localWord(const std::string& command, bool lastOperand) {
  return command == "lcd" || command == "lls" || command == "mput" ||
         (command == "put" && !lastOperand) || (command == "get" && lastOperand);
}

std::vector<std::string> gMatches;

char* nextMatch(const char*, int state) {
  static size_t at = 0;
  if (state == 0) at = 0;
  return at < gMatches.size() ? strdup(gMatches[at++].c_str()) : nullptr;
}

// What a DOS path typed so far may go on as: the entries of its folder that start with its
// last component, folders with a '/' after them.
std::vector<std::string> dosCompletions(Session& session, const std::string& typed) {
  std::vector<std::string> found;
  const size_t cut = typed.find_last_of("/\\:");
  const std::string head = cut == std::string::npos ? "" : typed.substr(0, cut + 1);
  std::string start = typed.substr(head.size());
  for (char& c : start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string error;
  if (!session.begin(error)) return found;
  try {
    const std::string folder = head.empty() ? session.client().currentDir() : head;
    for (const DirEntry& entry : session.client().list(dosPath(folder))) {
      if (entry.name == "." || entry.name == "..") continue;
      if (entry.name.rfind(start, 0) != 0) continue;
      found.push_back(head + entry.name + (entry.directory ? "/" : ""));
    }
  } catch (const ClientError&) {
  }
  session.end();
  return found;
}

char** complete(const char* text, int start, int) {
  const std::string line(rl_line_buffer, static_cast<size_t>(start));
  const size_t first = line.find_first_not_of(" \t");
  gMatches.clear();
  if (first == std::string::npos) {
    for (const char* word : kShellWords) {
      if (std::string(word).rfind(text, 0) == 0) gMatches.emplace_back(word);
    }
  } else {
    const std::string command = line.substr(first, line.find_first_of(" \t", first) - first);
    const bool afterBang = command.rfind("!", 0) == 0;
    // Whether this word could be the last operand: get's and put's destination is.
    const bool last = std::string(rl_line_buffer).substr(static_cast<size_t>(start)).find(' ') ==
                      std::string::npos;
    if (afterBang || (localWord(command, last) && std::strchr(text, ':') == nullptr)) {
      return nullptr;  // libedit's own completion of local file names
    }
    if (gCompleting) gMatches = dosCompletions(*gCompleting, text);
  }
  rl_attempted_completion_over = 1;
  if (gMatches.size() == 1 && gMatches[0].back() == '/') rl_completion_append_character = '\0';
  return rl_completion_matches(text, nextMatch);
}

// A line typed at the prompt; false at end of input. Ctrl-C clears the line and asks again.
bool readTyped(Session& session, std::string& line) {
  for (;;) {
    gCompleting = &session;
    char* text = readline(("nuvexa " + currentFolder(session) + "> ").c_str());
    gCompleting = nullptr;
    if (!text) {
      if (interrupted()) {
        clearInterrupt();
        std::fputc('\n', stdout);
        continue;
      }
      return false;
    }
    line = text;
    std::free(text);
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    return true;
  }
}

int usageError(const std::string& text) {
  std::fprintf(stderr, "nuvexa: %s\n", text.c_str());
  return 2;
}

// One line: a command of the tool, `help`, or empty. The status of the command.
int runLine(Session& session, const std::string& line) {
  Invocation invocation;
  CLI::App app("The tool's commands; `exit` or end of input ends the session.", "");
  describeCommands(app, invocation, nullptr);
  try {
    app.parse(line, false);
  } catch (const CLI::CallForHelp& help) {
    const int status = app.exit(help);
    std::printf(
        "\nThe shell's own: lcd DIR, lls [ARGS], lpwd, !COMMAND, mget REMOTE..., mput LOCAL..., "
        "exit.\n");
    return status;
  } catch (const CLI::ParseError& failure) {
    const std::string text = describeFailure(app, failure, CLI::detail::split_up(line));
    return usageError(text + " (try help)");
  }
  return runInSession(invocation, session);
}

// The operands of a line after its first word, split as the tool's parser splits them.
std::vector<std::string> operandsOf(const std::string& line) {
  std::vector<std::string> words = CLI::detail::split_up(line);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// A command line run by /bin/sh here, in this process's group (Ctrl-C reaches it); its
// exit status.
int runLocal(const std::string& command) {
  std::fflush(stdout);
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", command};
  request.detach = Detach::none;
  std::string error;
  const std::optional<pid_t> pid = spawnProgram(request, error);
  if (!pid) {
    std::fprintf(stderr, "nuvexa: %s\n", error.c_str());
    return 1;
  }
  return awaitExit(*pid).value_or(1);
}

// lpwd, lcd, lls and !command: the local side's; nothing for any other word.
std::optional<int> runLocalCommand(const std::string& word, const std::string& line,
                                   const std::vector<std::string>& operands) {
  if (word.rfind("!", 0) == 0) {
    const std::string command = line.substr(line.find('!') + 1);
    const bool bare = command.find_first_not_of(" \t") == std::string::npos;
    return runLocal(bare ? "exec \"${SHELL:-/bin/sh}\"" : command);
  }
  if (word == "lpwd") {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return usageError(std::string("lpwd: ") + strerror(errno));
    std::printf("%s\n", here);
    return 0;
  }
  if (word == "lcd") {
    const char* home = std::getenv("HOME");
    const std::string to = operands.empty() ? (home ? home : "/") : operands[0];
    if (chdir(to.c_str()) == 0) return 0;
    std::fprintf(stderr, "nuvexa: %s: %s\n", to.c_str(), std::strerror(errno));
    return 1;
  }
  if (word == "lls") {
    std::string command = "ls";
    for (const std::string& operand : operands) command += " " + quoted(operand);
    return runLocal(command);
  }
  return std::nullopt;
}

// Local wildcards, as a shell would expand them; a pattern that matches nothing goes on as
// it is, for put to report.
std::string expandedLocal(const std::vector<std::string>& operands) {
  std::string words;
  for (const std::string& operand : operands) {
    glob_t found{};
    if (glob(operand.c_str(), GLOB_NOCHECK, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) words += " " + quoted(found.gl_pathv[i]);
    }
    globfree(&found);
  }
  return words;
}

// The shell's own commands; nothing when the word is a command of the tool.
std::optional<int> runShellCommand(Session& session, const std::string& word,
                                   const std::string& line) {
  const std::vector<std::string> operands = operandsOf(line);
  if (const std::optional<int> local = runLocalCommand(word, line, operands)) return local;
  if (word == "mget") {
    if (operands.empty()) return usageError("mget takes REMOTE... (one or more; try help)");
    std::string command = "get";
    for (const std::string& operand : operands) command += " " + quoted(operand);
    return runLine(session, command + " .");
  }
  if (word == "mput") {
    if (operands.empty()) return usageError("mput takes LOCAL... (one or more; try help)");
    return runLine(session, "put" + expandedLocal(operands) + " " + quoted(currentFolder(session)));
  }
  return std::nullopt;
}

// The agent's current folders when the shell began, or nothing when it could not tell.
std::optional<DriveFolders> recordFolders(Session& session) {
  std::string error;
  if (!session.begin(error)) return std::nullopt;
  std::optional<DriveFolders> saved;
  try {
    saved = DriveFolders::record(session.client());
  } catch (const ClientError&) {
  }
  session.end();
  return saved;
}

// A cd at the prompt lasts as long as the shell: other commands find the folders as they
// were before it.
void restoreFolders(Session& session, const std::optional<DriveFolders>& saved) {
  std::string error;
  if (!saved || !session.begin(error)) return;
  try {
    saved->restore(session.client());
  } catch (const ClientError& failure) {
    std::fprintf(stderr, "nuvexa: %s\n", failure.what());
  }
  session.end();
}

struct Line {
  std::string text;      // without a leading '-'
  std::string word;      // its first word; empty for a blank line or a comment
  bool mayFail = false;  // it started with '-': it may fail without ending a batch
};

Line parseLine(const std::string& typed) {
  Line line;
  line.text = typed;
  size_t start = typed.find_first_not_of(" \t");
  if (start == std::string::npos || typed[start] == '#') return line;
  line.mayFail = typed[start] == '-';
  if (line.mayFail) line.text = typed.substr(start + 1);
  start = line.text.find_first_not_of(" \t");
  if (start == std::string::npos) return line;
  line.word = line.text.substr(start, line.text.find_first_of(" \t", start) - start);
  return line;
}

}  // namespace

namespace {

// The lines of a session: typed at a terminal (with history), or read from a pipe or a
// batch file, where the first failure ends the shell as sftp -b does.
class Lines {
 public:
  Lines(Session& session, const std::string& batchFile)
      : session_(session),
        terminal_(batchFile.empty() && isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1),
        history_(historyFile()) {
    if (!batchFile.empty()) batch_.open(batchFile);
    if (terminal_) {
      rl_attempted_completion_function = complete;
      if (!history_.empty()) read_history(history_.c_str());
    }
  }
  ~Lines() {
    if (terminal_ && !history_.empty()) write_history(history_.c_str());
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  bool batch() const { return !terminal_; }
  bool next(std::string& line) {
    if (terminal_) return readTyped(session_, line);
    return static_cast<bool>(std::getline(batch_.is_open() ? batch_ : std::cin, line));
  }

 private:
  Session& session_;
  bool terminal_;
  std::string history_;
  std::ifstream batch_;
};

}  // namespace

int runShell(Session& session, const std::string& batchFile) {
  if (!batchFile.empty() && access(batchFile.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "nuvexa: %s: cannot read it: %s\n", batchFile.c_str(),
                 std::strerror(errno));
    return 1;
  }
  const std::optional<DriveFolders> folders = recordFolders(session);
  int status = 0;
  {
    Lines lines(session, batchFile);
    std::string line;
    while (lines.next(line)) {
      const Line parsed = parseLine(line);
      if (parsed.word.empty()) continue;
      if (parsed.word == "exit" || parsed.word == "quit") break;
      const std::optional<int> own = runShellCommand(session, parsed.word, parsed.text);
      const int ran = own ? *own : runLine(session, parsed.word == "help" ? "--help" : parsed.text);
      const bool wasInterrupted = interrupted();
      clearInterrupt();
      if (!lines.batch()) {
        status = ran;
        continue;
      }
      // In a batch, Ctrl-C or a failure not allowed by a leading '-' ends it.
      status = wasInterrupted ? 130 : ran;
      if (wasInterrupted || (ran != 0 && !parsed.mayFail)) break;
      status = 0;
    }
  }
  restoreFolders(session, folders);
  return status;
}

}  // namespace nuvexa::cli
