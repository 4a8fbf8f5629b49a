/*
 * Builds the CLI11 parser for nuvexa from a table of file commands, each becoming a subcommand
 * with its operands, flags, help and examples. When session options are wanted, it also adds the
 * session-level options and the start, stop, shell, mount, umount and vm commands. Every flag and
 * option binds straight into the shared Invocation or SessionOptions, and each subcommand's
 * callback stores its own name in invocation.command, so after parsing the caller reads one
 * structure. When parsing fails, describeFailure re-reads the raw arguments to name an unknown
 * command, or to restate the operands in the table's terms, before falling back to the generic
 * parse-error text.
 */
#include "cli/command_line.h"

#include <utility>

#include "cli/remote.h"
#include "options/parse_error.h"

namespace nuvexa::cli {

namespace {

struct CommandInfo {
  const char* name;
  const char* summary;
  const char* operands;  // the name shown in the usage line
  int least;             // operands at least
  int most;              // at most; -1: any number
  // This is the help footer text; each example line starts with two spaces and ends with a
  // newline.
  const char* examples;
};

// addCommand registers the commands in this order, and operandsOf searches the table by name.
// least and most set both the parser's expected operand count and the error wording: get, with 2
// and -1, yields "REMOTE... LOCAL (at least 2)".
constexpr CommandInfo kCommands[] = {
    {"drives", "list the DOS drives that answer", "", 0, 0, "  nuvexa drives\n"},
    {"ls",
     "list a folder, a file or what a wildcard picks, sorted by name (-l: dates, attributes "
     "and a footer, -R: all below, -U: in DOS's order, -h: sizes as 1.5 MiB)",
     "PATH", 0, -1, "  nuvexa ls C:/\n  nuvexa ls -l C:/WORK/*.TXT\n  nuvexa ls -lR --json D:\\\n"},
    {"tree", "show the folders and files below a folder", "PATH", 0, 1, "  nuvexa tree C:/\n"},
    {"probe", "expand a DOS folder path, tell whether it exists and its drive's free space", "PATH",
     1, 1, "  nuvexa probe c:/work/..\n"},
    {"mkdir", "make DOS folders (-p: with the folders above them)", "PATH", 1, -1,
     "  nuvexa mkdir -p C:/WORK/NEW/DEEP\n"},
    {"rmdir", "remove empty DOS folders", "PATH", 1, -1, "  nuvexa rmdir C:/WORK/OLD\n"},
    {"cd", "change the agent's current folder (and drive)", "PATH", 1, 1, "  nuvexa cd D:/GAMES\n"},
    {"pwd", "show the agent's current folder", "", 0, 0, "  nuvexa pwd\n"},
    {"rm",
     "delete DOS files, wildcards too (-r: folders with all in them, -f: no error for a "
     "missing name)",
     "PATH", 1, -1, "  nuvexa rm C:/WORK/*.BAK\n  nuvexa rm -rf C:/OLD\n"},
    {"get", "copy files (-r: whole trees) from the DOS side, keeping dates and attributes",
     "REMOTE... LOCAL", 2, -1,
     "  nuvexa get C:/README.TXT .\n  nuvexa get C:/WORK/*.TXT notes/\n"
     "  nuvexa get -r -u C:/WORK backup/\n"},
    {"put", "copy files (-r: whole trees) to the DOS side, keeping dates and attributes",
     "LOCAL... REMOTE", 2, -1,
     "  nuvexa put report.txt C:/WORK\n  nuvexa put -r -u project C:/\n"
     "  nuvexa put 'Meeting notes.txt' C:/DOCS    # as MEETIN~1.TXT\n"},
    {"attrib",
     "show DOS files' attributes, or set them (+R +H +S +A) and clear them (-R -H -S -A): a "
     "file's attributes are set as it is received, so a change is a get and a put back",
     "[+R|-R|+H|-H|+S|-S|+A|-A]... PATH", 1, -1,
     "  nuvexa attrib C:/WORK/*.*\n  nuvexa attrib -R C:/WORK/OLD.TXT\n"
     "  nuvexa attrib +R +H C:/CONFIG.SYS\n"},
    {"mv",
     "rename or move a DOS file within its drive (a get, a put under the new name, a delete "
     "of the old: if any step fails both names stay as they were)",
     "REMOTE... DESTINATION", 2, -1,
     "  nuvexa mv C:/WORK/OLD.TXT C:/WORK/NEW.TXT\n  nuvexa mv C:/WORK/*.TXT C:/ARCHIVE/\n"},
    {"ren", "the same as mv (DOS's name for it)", "REMOTE... DESTINATION", 2, -1,
     "  nuvexa ren C:/AUTOEXEC.BAK AUTOEXEC.OLD\n"},
    {"df", "the free bytes of each drive (or the drives of the paths given)", "PATH", 0, -1,
     "  nuvexa df\n  nuvexa df -h D:\n"},
    {"du", "the bytes of the files below each folder (-s: a total for each path only)", "PATH", 0,
     -1, "  nuvexa du C:/WORK\n  nuvexa du -sh C:/\n"},
};

// Turns one table row into a subcommand. The extra flags are chosen by comparing the command's
// name, so a new row with one of these names picks up the same flags.
void addCommand(CLI::App& app, const CommandInfo& info, Invocation& invocation) {
  CLI::App* command = app.add_subcommand(info.name, info.summary);
  command->footer(std::string("Examples:\n") + info.examples);
  // The callback runs only for the subcommand that was used, so invocation.command ends up holding
  // the chosen command's name.
  command->callback([&invocation, name = std::string(info.name)] { invocation.command = name; });
  const std::string name = info.name;
  // -h is ls's, df's and du's human sizes: their help is --help alone.
  const bool sizes = name == "ls" || name == "df" || name == "du";
  // CLI11's default help flag claims -h, so it is narrowed to --help first; only then can -h be
  // registered for human-readable sizes.
  if (sizes) {
    command->set_help_flag("--help", "Print this help message and exit");
    command->add_flag("-h", invocation.human, "sizes as 1.5 MiB, not in bytes");
  }
  // A most of 0 means no operands option at all; otherwise a single positional named "paths"
  // gathers every operand into invocation.paths.
  if (info.most != 0) {
    CLI::Option* operands =
        command->add_option("paths", invocation.paths, "DOS paths ('/' or '\\') or local paths")
            ->type_name(info.operands);
    // A negative most becomes CLI11's unbounded vector size: tree (0, 1) accepts zero or one
    // operand, and rm (1, -1) accepts one or more.
    operands->expected(info.least,
                       info.most < 0 ? CLI::detail::expected_max_vector_size : info.most);
    // The positional's name, "paths", is what describeFailure looks for at the start of an error's
    // text to recognise an operand error.
    if (info.least > 0) operands->required();
  }
  // --json is given only to commands that list or copy, plus attrib, df and du; the others have no
  // document to print.
  const bool listing = name == "drives" || name == "ls" || name == "tree" || name == "probe" ||
                       name == "pwd" || name == "attrib" || name == "df" || name == "du";
  const bool transfer = name == "get" || name == "put";
  if (listing || transfer) {
    command->add_flag("--json", invocation.json, "print one JSON document for scripts");
  }
  if (name == "ls") {
    command->add_flag("-l", invocation.longFormat,
                      "with each file's date and attributes, and a footer; the protocol gives "
                      "attributes only at a copy's end, so files up to 1 MiB are read whole "
                      "for them and larger ones show ????");
    command->add_flag("--attributes", invocation.allAttributes,
                      "with -l: read every file whole for its attributes, however large");
    command->add_flag("-R", invocation.recursive, "with everything below each folder");
    command->add_flag("-U", invocation.dosOrder, "in the order DOS lists them, not sorted");
    command->add_flag("-a", invocation.all, "accepted from habit: every entry shows anyway");
  }
  if (name == "mkdir") command->add_flag("-p", invocation.parents, "make missing folders above");
  if (name == "rm") {
    // Both spellings set the same recursive field.
    command->add_flag("-r,-R", invocation.recursive, "remove folders and all in them");
    command->add_flag("-f", invocation.force, "a name that is not there is no error");
  }
  if (name == "du") command->add_flag("-s", invocation.summary, "a total for each path only");
  if (name == "attrib") {
    // Each flag ORs its bit into invocation.clear, so -R -H leaves both bits set. bit is captured
    // by value because the pairs live only as long as the loop.
    for (const auto& [flag, bit] : {std::pair{"-R", kReadOnly}, std::pair{"-H", kHidden},
                                    std::pair{"-S", kSystem}, std::pair{"-A", kArchive}}) {
      command->add_flag_callback(
          flag, [&invocation, bit = bit] { invocation.clear |= bit; }, "clear that attribute");
    }
  }
  if (transfer) {
    command->add_flag("-r", invocation.recursive, "copy whole folders, empty ones included");
    command->add_flag("-u", invocation.update,
                      "skip files already there that are newer, or as old and as large");
    command->add_flag("-n", invocation.dryRun, "show what would be done, and do nothing");
    command->add_flag("--delete", invocation.mirror,
                      "with -r: remove what the source does not have, so the destination "
                      "becomes its copy (-n shows what)");
    command->add_flag("--text", invocation.text,
                      "text files: CR LF on the DOS side, LF here; 1Ah ends a DOS text");
    // The "!" prefix makes --no-clobber store false into the same overwrite field, and whichever
    // of the two is given last wins.
    command->add_flag("--overwrite,!--no-clobber", invocation.overwrite,
                      "replace files already there (the default; --no-clobber leaves them)");
    command->add_flag("-p", invocation.preserve,
                      "accepted from habit: dates and attributes are kept anyway");
  }
  if (name == "put") {
    command->add_option("--date", invocation.date, "the date of a file from stdin (-)")
        ->type_name("'YYYY-MM-DD HH:MM:SS'");
    // As with --overwrite, --no-rename stores false into rename.
    command->add_flag("--rename,!--no-rename", invocation.rename,
                      "give local names that are not DOS 8.3 names unique 8.3 names (the "
                      "default; --no-rename refuses them instead)");
  }
}

const char* const kFooter =
    "Without --window (or NUVEXA_WINDOW), each command starts an agent of its own with the\n"
    "drives given (C: = the current folder without any) and stops it afterwards.\n"
    "DOS paths take '/' or '\\'; wildcards as DIR takes them, in any component: * every\n"
    "name, *. names without an extension, C:/PR*/*.TXT.\n"
    "The drives as a Linux folder: nuvexa mount MOUNTPOINT, nuvexa umount MOUNTPOINT\n"
    "(nuvexa mount --help).\n"
    "\n"
    "Examples:\n"
    "  nuvexa start --window /tmp/w --drive C=dos-c\n"
    "  export NUVEXA_WINDOW=/tmp/w\n"
    "  nuvexa ls -l C:/\n"
    "  nuvexa put -r project C:/\n"
    "  nuvexa get -r C:/PROJECT copy\n"
    "  nuvexa stop\n"
    "  nuvexa --drive C=dos-c ls C:/     # a private agent for one command\n"
    "\n"
    "Exit status: 0 on success, 1 when an operation failed, 2 for a usage error, 3 with\n"
    "--no-wait when another command held the window, 130 after Ctrl-C.\n";

}  // namespace

namespace {

// The first word of the arguments that is neither an option nor a session option's value:
// where a command should be.
std::string commandWord(const std::vector<std::string>& arguments) {
  // Every word that starts with '-' is skipped; one without '=', other than -h, --help and
  // --version, also skips the next word as its value. For "--window /tmp/w ls C:/", i moves from 0
  // past 1 to 2, and the result is "ls".
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word.rfind("-", 0) == 0) {
      // The session options take a value, given apart unless joined by '='.
      if (word.find('=') == std::string::npos && word != "-h" && word != "--help" &&
          word != "--version") {
        ++i;
      }
      continue;
    }
    return word;
  }
  // An empty result means every word was an option or an option's value.
  return "";
}

// What a command's operands are, for the line that says they were not right.
std::string operandsOf(const std::string& command) {
  // mount and umount are not in the table, so their wording is given here.
  if (command == "mount" || command == "umount") return "exactly one MOUNTPOINT";
  for (const CommandInfo& info : kCommands) {
    if (command != info.name) continue;
    const std::string operands = info.operands;
    // Traced through the table: probe (1, 1) gives "exactly one PATH", tree (0, 1) "at most one
    // PATH", ls (0, -1) "PATH (any number)", and rm (1, -1) "PATH (one or more)".
    if (info.most == 0) return "no operands";
    if (info.least == info.most) return "exactly one " + operands;
    if (info.most > 0) return "at most one " + operands;
    if (info.least <= 1) return operands + (info.least == 0 ? " (any number)" : " (one or more)");
    return operands + " (at least " + std::to_string(info.least) + ")";
  }
  // Commands outside the table, such as start or shell, give an empty result, which makes
  // describeFailure fall back to the generic text.
  return "";
}

}  // namespace

std::string unknownCommand(CLI::App& app, const std::vector<std::string>& arguments) {
  const std::string word = commandWord(arguments);
  if (word.empty()) return "";
  // Only top-level names are compared, so "vm start" is accepted by its first word, "vm".
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == word) return "";
  }
  return word;
}

std::string describeFailure(CLI::App& app, const CLI::ParseError& failure,
                            const std::vector<std::string>& arguments) {
  // An unknown command is reported before any other fault the parser found on the same line.
  if (const std::string unknown = unknownCommand(app, arguments); !unknown.empty()) {
    return "unknown command '" + unknown + "'";
  }
  const std::string text = failure.what();
  // CLI11 begins an operand error's message with the positional's name: "paths" for the table's
  // commands and "mountpoint" for mount and umount.
  const bool aboutOperands = text.rfind("paths", 0) == 0 || text.rfind("mountpoint", 0) == 0;
  const std::string command = commandWord(arguments);
  // For example, probe with no path gives "probe takes exactly one PATH".
  if (aboutOperands && !operandsOf(command).empty()) {
    return command + " takes " + operandsOf(command);
  }
  return describeParseError(failure);
}

void describeCommands(CLI::App& app, Invocation& invocation, SessionOptions* session) {
  // Exactly one command must be given. fallthrough lets an option of the main parser, such as -v,
  // appear after the command's own words.
  app.require_subcommand(1);
  app.fallthrough();
  for (const CommandInfo& info : kCommands) addCommand(app, info, invocation);
  // Options people type from habit with any command (the commands pass them up).
  app.add_flag("-v,--verbose", invocation.verbose, "a line for each file or folder dealt with");
  app.add_flag("-q,--quiet", invocation.quiet, "no lines but errors and warnings");
  // The shell's parser, which gets no session, stops here: its lines know only the table's
  // commands and -v/-q.
  if (!session) return;
  app.set_version_flag("--version", std::string("nuvexa ") + NUVEXA_VERSION);
  app.add_flag("--no-wait", invocation.noWait,
               "when another command holds the window, fail at once (exit status 3) "
               "rather than wait for it");
  app.description(
      "Copy files and whole trees to and from the DOS side, list and manage its "
      "folders, through a nuvexa agent.");
  app.footer(kFooter);
  // When --window is absent, CLI11 takes the value from NUVEXA_WINDOW.
  app.add_option("--window", session->window,
                 "the window file of an agent that nuvexa start "
                 "started")
      ->type_name("FILE")
      ->envname("NUVEXA_WINDOW");
  app.add_option("--window-offset", session->windowOffset,
                 "the window's offset in a virtual machine's RAM file, for machines without "
                 "NVXWIN.COM's record")
      ->type_name("N");
  // allow_extra_args(false) makes each --drive take exactly one value, so the command word that
  // follows is not swallowed. take_all keeps the values of every repetition.
  app.add_option("--drive", session->agent.drives,
                 "for start, or a private agent: back drive LETTER: with DIR (repeatable)")
      ->type_name("LETTER=DIR")
      ->allow_extra_args(false)
      ->take_all();
  app.add_option("--drive-limit", session->agent.limits,
                 "for start, or a private agent: the size of drive LETTER: (K, M, G)")
      ->type_name("LETTER=BYTES")
      ->allow_extra_args(false)
      ->take_all();
  auto sessionCommand = [&](const char* name, const char* summary, const char* examples) {
    CLI::App* command = app.add_subcommand(name, summary);
    command->footer(std::string("Examples:\n") + examples);
    // The command pointer is captured so the callback can read the name that CLI11 stored.
    command->callback([&invocation, command] { invocation.command = command->get_name(); });
  };
  sessionCommand("start", "create the window file and start an agent on it in the background",
                 "  nuvexa start --window /tmp/w --drive C=dos-c --drive D=dos-d "
                 "--drive-limit D=10M\n  nuvexa start --pc --window /tmp/w --drive C=dos-c\n");
  // --pc is registered only on start, so it is refused with any other command.
  app.get_subcommand("start")->add_flag("--pc", session->pc,
                                        "run NUVEXA.COM inside nuvexa-pc instead of nuvexa-agent");
  sessionCommand("stop", "tell the agent to quit and wait until it has ended",
                 "  nuvexa stop --window /tmp/w\n");
  sessionCommand("shell",
                 "an interactive session: the same commands, with line editing, history and "
                 "completion; lcd, lls, lpwd, !command, mget and mput; -b FILE (or a pipe) "
                 "runs commands from a file, stopping at the first that fails",
                 "  nuvexa shell --window /tmp/w\n  nuvexa shell -b commands.txt\n"
                 "  printf 'cd C:/WORK\\n-rm *.BAK\\nmget *.TXT\\n' | nuvexa shell\n");
  app.get_subcommand("shell")
      ->add_option("-b", invocation.batchFile,
                   "read the commands from FILE; the first that fails ends the shell, unless "
                   "its line starts with '-'")
      ->type_name("FILE");
  CLI::App* mount = app.add_subcommand("mount", "the drives as MOUNTPOINT/C, MOUNTPOINT/D, ...");
  // Naming the positional "mountpoint" keeps it in step with describeFailure's check and with
  // operandsOf's "exactly one MOUNTPOINT"; the value lands in invocation.paths like the other
  // commands' operands.
  mount->add_option("mountpoint", invocation.paths, "an empty folder")
      ->type_name("MOUNTPOINT")
      ->expected(1)
      ->required();
  mount->add_flag("-f", invocation.foreground, "stay in the foreground (Ctrl-C unmounts)");
  mount
      ->add_option("--cache-timeout", invocation.cacheTimeout,
                   "seconds that listings, dates and contents are kept (default 1)")
      ->check(CLI::NonNegativeNumber);
  mount->footer(
      "Examples:\n  nuvexa mount --window /tmp/w /mnt/dos\n  nuvexa --drive C=dos-c mount -f "
      "/mnt/dos\n  nuvexa umount /mnt/dos\n");
  CLI::App* umount = app.add_subcommand("umount", "unmount what nuvexa mount mounted");
  umount->add_option("mountpoint", invocation.paths, "the mounted folder")
      ->type_name("MOUNTPOINT")
      ->expected(1)
      ->required();
  umount->footer("Examples:\n  nuvexa umount /mnt/dos\n");
  for (CLI::App* command : {mount, umount}) {
    command->callback([&invocation, command] { invocation.command = command->get_name(); });
  }
  CLI::App* vm = app.add_subcommand(
      "vm", "a DOS PC in QEMU (FreeDOS from a boot floppy) with the agent serving in it");
  // vm needs a subcommand of its own; fallthrough passes --window and other session options after
  // "vm" up to the main parser.
  vm->require_subcommand(1);
  vm->fallthrough();
  vm->footer(
      "Examples:\n  nuvexa vm start --window /dev/shm/dos --boot freedos.img --disk c.img\n"
      "  nuvexa --window /dev/shm/dos ls C:/\n  nuvexa vm stop --window /dev/shm/dos\n");
  CLI::App* vmStart = vm->add_subcommand(
      "start",
      "start the machine (--window: its RAM file, made 0600) and return once the "
      "agent serves");
  vmStart
      ->add_option("--boot", invocation.vm.boot, "a DOS boot floppy image (copied, never written)")
      ->type_name("IMG")
      ->required();
  vmStart
      ->add_option("--disk", invocation.vm.disks,
                   "a FAT hard-disk image, C:, D:, ... (made when missing; repeatable)")
      ->type_name("IMG")
      ->allow_extra_args(false);
  vmStart
      ->add_option("--disk-size", invocation.vm.diskSize,
                   "the size of a disk that is made (default 32M)")
      ->type_name("SIZE");
  // Any value other than tcg or kvm is a parse error.
  vmStart->add_option("--accel", invocation.vm.accel, "tcg (default) or kvm")
      ->check(CLI::IsMember({"tcg", "kvm"}));
  vmStart->add_flag("--console", invocation.vm.console, "show DOS's screen in a QEMU window");
  vmStart->footer(
      "Examples:\n  nuvexa vm start --window /dev/shm/dos --boot freedos.img --disk c.img\n");
  CLI::App* vmStop = vm->add_subcommand(
      "stop", "quit the agent, power the machine off, remove the RAM file (disks stay)");
  vmStop->footer("Examples:\n  nuvexa vm stop --window /dev/shm/dos\n");
  // Each of the two records "vm " plus its own name, so invocation.command reads "vm start" or "vm
  // stop", and both pass options up to vm and from there to the main parser.
  for (CLI::App* command : {vmStart, vmStop}) {
    command->fallthrough();
    command->callback([&invocation, command] { invocation.command = "vm " + command->get_name(); });
  }
}

}  // namespace nuvexa::cli
