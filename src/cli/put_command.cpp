// put: local files and whole trees to the DOS side, each read as it is sent, with its date,
// time and attributes. Local names must be DOS 8.3 names; --rename gives the others names
// of the shape the agent's aliases have.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "cli/commands.h"
#include "cli/copy_report.h"
#include "cli/long_names.h"
#include "cli/remote.h"
#include "host/copy_plan.h"
#include "host/dos_names.h"
#include "host/interrupt.h"
#include "host/local_file.h"
#include "host/text_streams.h"
#include "protocol/codes.h"

namespace nuvexa::cli {

namespace fs = std::filesystem;

namespace {

// The plan of a put: the steps, and what is on the DOS side already, folder by folder.
class Planner {
 public:
  Planner(const Invocation& invocation, Client& client, Output& output)
      : invocation_(invocation), client_(client), output_(output) {}

  // Local files and folders into the DOS folder, each under the DOS form of its own name
  // or an alias. The names that are 8.3 names already are claimed first, so that no alias
  // given to another name can take one of them, whatever the order.
  void addAllInto(const std::vector<fs::path>& locals, const std::string& folder) {
    std::vector<std::optional<std::string>> names;
    for (const fs::path& local : locals) names.push_back(claimEightThree(local, folder));
    for (size_t i = 0; i < locals.size(); ++i) {
      const std::string name = names[i] ? *names[i] : aliasName(locals[i], folder);
      if (!name.empty()) add(locals[i], joinDosPath(folder, name));
    }
  }
  // A local file or folder as the DOS path given.
  void add(const fs::path& local, const std::string& target) {
    std::error_code failure;
    const fs::file_status status = fs::symlink_status(local, failure);
    const bool link = fs::is_symlink(status);
    const fs::file_status followed = link ? fs::status(local, failure) : status;
    if (link && (failure || !fs::exists(followed))) {
      // A link to nothing has nothing to copy: said, and no failure.
      output_.warning(local.string() + ": a link to nothing; skipped");
      ++leftOut;
    } else if (failure || !fs::exists(followed)) {
      output_.error(local.string() + ": no such file or directory");
    } else if (target.size() > kMaxName) {
      output_.error(target + ": DOS path too long (more than " + std::to_string(kMaxName) +
                    " characters)");
    } else if (fs::is_regular_file(followed)) {
      plan_.addFile(local.string(), target, fs::file_size(local, failure));
    } else if (!fs::is_directory(followed)) {
      output_.error(local.string() + ": not a file or a folder");
    } else if (!invocation_.recursive) {
      output_.error(local.string() + ": is a directory (put -r copies it)");
    } else if (link && depth_ > 0) {
      output_.error(local.string() + ": a link to a folder inside the tree; not followed");
    } else {
      addFolder(local, target);
    }
  }
  // What a local folder holds, into the DOS folder (put -r DIR/ REMOTE).
  void addContents(const fs::path& local, const std::string& folder) {
    if (!invocation_.recursive) {
      output_.error(local.string() + ": is a directory (put -r copies it)");
      return;
    }
    // The destination is a folder of the tree too: --delete makes it what the source holds.
    plan_.addFolder(local.string(), folder);
    std::error_code failure;
    const std::vector<fs::path> children = localEntries(local, failure);
    if (failure) output_.error(local.string() + ": cannot read the folder: " + failure.message());
    ++depth_;
    addAllInto(children, folder);
    --depth_;
  }
  const CopyPlan& plan() const { return plan_; }
  // What the DOS folder holds before the put, read once (nothing for a folder not there).
  const std::map<std::string, DirEntry>& existing(const std::string& folder) {
    auto found = existing_.find(folder);
    if (found != existing_.end()) return found->second;
    std::map<std::string, DirEntry>& names = existing_[folder];
    if (probeFolder(client_, folder).exists) {
      for (const DirEntry& entry : client_.list(folder)) names[entry.name] = entry;
    }
    return names;
  }
  std::vector<std::pair<std::string, std::string>> renames;
  size_t leftOut = 0;  // links to nothing

  // Writes the long names of each folder where --rename gave or took back an alias.
  void writeLongNames() {
    for (const std::string& folder : changedLongNames_) {
      LongNames& names = longNames(folder);
      const std::string path = joinDosPath(folder, kLongNamesFile);
      const auto& there = existing(folder);
      // A line whose alias is neither there nor given now says nothing any more.
      for (const std::string& alias : names.aliases()) {
        if (there.count(alias) == 0 && given_[folder].count(alias) == 0) (void)names.remove(alias);
      }
      if (names.aliases().empty()) {
        if (there.count(kLongNamesFile) != 0 && !accepted([&] { client_.deleteFile(path); })) {
          output_.error(path + ": cannot delete it");
        }
        continue;
      }
      const std::string text = names.text();
      if (text.size() > kLongNamesLimit) {
        output_.error(path + ": too many long names for one folder; not kept");
        continue;
      }
      if (!probeFolder(client_, folder).exists) continue;  // not made: reported already
      FileData file;
      file.bytes.assign(text.begin(), text.end());
      file.stamp = stampOf(time(nullptr));
      file.attributes = kArchive;
      if (!accepted([&] { client_.put(path, file); }))
        output_.error(path + ": the DOS side could not write it");
    }
  }

 private:
  static constexpr uint8_t kArchive = 0x20;

  // The folder's long names file, read once (nothing for a folder not there).
  LongNames& longNames(const std::string& folder) {
    auto found = longNames_.find(folder);
    if (found != longNames_.end()) return found->second;
    std::vector<DirEntry> entries;
    for (const auto& [name, entry] : existing(folder)) entries.push_back(entry);
    return longNames_[folder] = LongNames::read(client_, folder, entries);
  }
  void changedLongNames(const std::string& folder) {
    if (std::find(changedLongNames_.begin(), changedLongNames_.end(), folder) ==
        changedLongNames_.end()) {
      changedLongNames_.push_back(folder);
    }
  }
  std::set<std::string>& taken(const std::string& folder) {
    std::set<std::string>& names = taken_[folder];
    if (names.empty()) {
      for (const auto& [name, entry] : existing(folder)) names.insert(name);
      for (const std::string& alias : longNames(folder).aliases()) names.insert(alias);
    }
    return names;
  }

  void addFolder(const fs::path& local, const std::string& target) {
    plan_.addFolder(local.string(), target);
    std::error_code failure;
    const std::vector<fs::path> children = localEntries(local, failure);
    if (failure) output_.error(local.string() + ": cannot read the folder: " + failure.message());
    ++depth_;
    addAllInto(children, target);
    --depth_;
  }

  // The DOS name of a local name that is an 8.3 name already, claimed in the folder; empty
  // (reported) when another local name claimed it, or it is the long names file's; nothing
  // for a name that needs an alias.
  std::optional<std::string> claimEightThree(const fs::path& local, const std::string& folder) {
    const std::string name = dosNameOf(local.filename().string());
    if (name.empty()) return std::nullopt;
    if (name == kLongNamesFile) {
      output_.error(local.string() + ": " + kLongNamesFile +
                    " holds the long names of a DOS folder; not copied");
      return "";
    }
    auto [at, fresh] = claimed_[folder].emplace(name, local.string());
    if (!fresh) {
      output_.error(local.string() + ": the same DOS name " + name + " as " + at->second);
      return "";
    }
    taken(folder).insert(name);
    // A long name whose alias this name takes over loses it.
    if (longNames(folder).remove(name)) changedLongNames(folder);
    return name;
  }

  // The alias of a local name that is no 8.3 name: the one the folder's long names give
  // it, else a new one; empty (reported) without --rename.
  std::string aliasName(const fs::path& local, const std::string& folder) {
    if (!invocation_.rename) {
      output_.error(local.string() + ": not a DOS 8.3 name (refused under --no-rename)");
      return "";
    }
    const std::string leaf = local.filename().string();
    LongNames& names = longNames(folder);
    std::set<std::string>& given = given_[folder];
    std::string alias = names.alias(leaf);
    const auto& there = existing(folder);
    const auto entry = there.find(alias);
    const bool sameKind =
        entry == there.end() || entry->second.directory == fs::is_directory(local);
    if (alias.empty() || given.count(alias) != 0 || !sameKind) {
      alias = aliasFor(leaf, taken(folder));
      names.set(alias, leaf);
      changedLongNames(folder);
      renames.emplace_back(local.string(), joinDosPath(folder, alias));
    }
    given.insert(alias);
    taken(folder).insert(alias);
    return alias;
  }

  const Invocation& invocation_;
  Client& client_;
  Output& output_;
  CopyPlan plan_;
  std::map<std::string, std::map<std::string, DirEntry>> existing_;
  std::map<std::string, std::set<std::string>> taken_;
  std::map<std::string, std::map<std::string, std::string>> claimed_;
  std::map<std::string, std::set<std::string>> given_;  // the aliases given in this put
  std::map<std::string, LongNames> longNames_;
  std::vector<std::string> changedLongNames_;  // folders, in the order met
  int depth_ = 0;
};

// Under -u: the DOS copy is there already, and newer or as old and as large (with --text,
// as old).
bool upToDateThere(Client& client, Planner& planner, const CopyStep& step,
                   const LocalFileSource& source, bool text) {
  const auto& names = planner.existing(dosParent(step.to));
  const auto found = names.find(dosLeaf(step.to));
  if (found == names.end() || found->second.directory) return false;
  try {
    const time_t there = localTimeOf(client.stat(step.to));
    return upToDate(source.size(), localTimeOf(source.stamp()), found->second.size, there, !text);
  } catch (const RefusedError&) {
    return false;
  }
}

// One file; false when the whole put is to stop (interrupted).
bool putFile(const Invocation& invocation, Client& client, Planner& planner, const CopyStep& step,
             CopyReport& report) {
  Output& output = report.output();
  std::string error;
  std::unique_ptr<LocalFileSource> source = LocalFileSource::open(step.from, error);
  if (!source) {
    output.error(error);
    return true;
  }
  if (!invocation.overwrite && planner.existing(dosParent(step.to)).count(dosLeaf(step.to)) != 0) {
    report.skipped(step.from, step.to, source->size(), "there already");
    return true;
  }
  if (invocation.update && upToDateThere(client, planner, step, *source, invocation.text)) {
    report.skipped(step.from, step.to, source->size());
    return true;
  }
  if (source->stampClamped()) {
    report.warning(step.from + ": its date is outside what DOS keeps (1980 to 2107); " + step.to +
                   " gets " + stampText(source->stamp()));
  }
  if (invocation.dryRun) {
    report.copied(step.from, step.to, source->size());
    return true;
  }
  report.starting(step.from);
  TextSource text(*source);
  Source& sent = invocation.text ? static_cast<Source&>(text) : *source;
  try {
    if (client.put(step.to, sent, source->stamp(), source->attributes(), [&](uint64_t bytes) {
          report.progress(bytes);
          return !interrupted();
        })) {
      report.copied(step.from, step.to, source->size());
      return true;
    }
  } catch (const RefusedError&) {
    output.error(step.to + ": the DOS side could not write it (disk full, or a read-only " +
                 "file there); nothing of it was kept, and a file it was to replace is as it was");
    return true;
  } catch (const SourceError&) {
    output.error(step.from + ": cannot read it: " + std::strerror(source->readError()) +
                 "; nothing of it was kept, and a file it was to replace is as it was");
    return true;
  }
  output.error(step.from +
               ": interrupted; nothing of it was kept, and a file it was to replace is as it was");
  return false;
}

// A destination typed with a '/' or '\' at its end that is no folder: said why.
void notAFolder(Client& client, const std::string& typed, Output& output) {
  std::string named = typed;
  while (namesFolder(named)) named.pop_back();
  // "C:/" and "/" are roots: without their separator they would name another folder.
  if (named.empty() || named.back() == ':') named = typed;
  const Remote remote = resolve(client, named);
  output.error(remote.path + (remote.kind == Remote::Kind::file
                                  ? ": not a directory"
                                  : missingFolder(client, remote.path)));
}

// A folder of the tree, made unless it is there (a dry run only says so).
void makeFolder(const Invocation& invocation, Client& client, const CopyStep& step,
                CopyReport& report) {
  if (probeFolder(client, step.to).exists) return;
  if (!invocation.dryRun && !accepted([&] { client.makeDir(step.to); })) {
    report.output().error(step.to + ": cannot make the directory");
    return;
  }
  report.made(step.to);
}

void copySteps(const Invocation& invocation, Client& client, Planner& planner, CopyReport& report) {
  const CopyEnd end = runCopyPlan(
      planner.plan(),
      {.makeFolder = [&](const CopyStep& step) { makeFolder(invocation, client, step, report); },
       .copyFile =
           [&](const CopyStep& step) { return putFile(invocation, client, planner, step, report); },
       .cancelled = interrupted});
  if (end == CopyEnd::cancelled) report.output().error("interrupted");
}

// A DOS file or a whole DOS folder, what is in it first.
void removeDos(Client& client, const DirEntry& entry, const std::string& path, Output& output) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  if (entry.directory) {
    client.walk(path, [&](const std::string& folder, const DirEntry& inside) {
      (inside.directory ? folders : files).push_back(joinDosPath(folder, inside.name));
      return true;
    });
    std::reverse(folders.begin(), folders.end());
    folders.push_back(path);
  } else {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    if (!accepted([&] { client.deleteFile(file); })) {
      output.error(file + ": cannot delete it (read-only?)");
    }
  }
  for (const std::string& folder : folders) {
    if (!accepted([&] { client.removeDir(folder); })) {
      output.error(folder + ": cannot remove the directory");
    }
  }
}

// put -r --delete: what each DOS folder of the tree holds and the local side has not goes
// (the long names file stays: it follows the aliases).
void deleteExtra(Client& client, const CopyPlan& plan, bool dryRun, CopyReport& report) {
  std::map<std::string, std::set<std::string>> kept;
  for (const CopyStep& step : plan.steps()) {
    if (step.folder) kept[step.to];
  }
  for (const CopyStep& step : plan.steps()) {
    const auto folder = kept.find(dosParent(step.to));
    if (folder != kept.end()) folder->second.insert(dosLeaf(step.to));
  }
  for (const auto& [folder, names] : kept) {
    if (!probeFolder(client, folder).exists) continue;  // a dry run did not make it
    for (const DirEntry& entry : client.list(folder)) {
      if (entry.name == "." || entry.name == ".." || entry.name == kLongNamesFile) continue;
      if (names.count(entry.name) != 0) continue;
      const std::string path = joinDosPath(folder, entry.name);
      if (!dryRun) removeDos(client, entry, path, report.output());
      report.deleted(path);
    }
  }
}

// put -r --delete, once the copy is over: only after one that went through, as what failed
// to arrive is no reason to delete.
void mirror(Client& client, const CopyPlan& plan, const Invocation& invocation,
            CopyReport& report) {
  if (report.output().failed()) {
    report.output().error("nothing deleted (--delete), as not everything was copied");
  } else {
    deleteExtra(client, plan, invocation.dryRun, report);
  }
}

}  // namespace

// put - REMOTE: standard input as one DOS file, dated --date or now.
int putFromStdin(const Invocation& invocation, Client& client, Output& output) {
  const std::string& typed = invocation.paths.back();
  const Remote target = resolve(client, typed);
  time_t when = time(nullptr);
  if (!invocation.date.empty()) {
    struct tm parts {};
    const char* end = strptime(invocation.date.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
    if (!end || *end != '\0') {
      output.error("--date " + invocation.date + ": not a date of the form 2024-05-01 12:00:00");
      return 1;
    }
    parts.tm_isdst = -1;
    when = mktime(&parts);
  }
  if (invocation.paths.size() != 2 || target.kind == Remote::Kind::directory ||
      namesFolder(typed)) {
    output.error(target.path + ": standard input goes to one DOS file, named in full");
    return 1;
  }
  if (dosNameOf(dosLeaf(target.path)).empty()) {
    output.error(target.path + ": not a DOS 8.3 name");
    return 1;
  }
  if (!probeFolder(client, dosParent(target.path)).exists) {
    output.error(dosParent(target.path) + missingFolder(client, dosParent(target.path)));
    return 1;
  }
  if (!invocation.overwrite && target.kind == Remote::Kind::file) {
    output.line("skip - (there already: " + target.path + ")");
    return 0;
  }
  DescriptorSource in(STDIN_FILENO);
  TextSource text(in);
  Source& source = invocation.text ? static_cast<Source&>(text) : in;
  constexpr uint8_t kArchive = 0x20;
  try {
    if (!client.put(target.path, source, stampOf(when), kArchive,
                    [](uint64_t) { return !interrupted(); })) {
      output.error(
          "-: interrupted; nothing of it was kept, and a file it was to replace is as "
          "it was");
      return 1;
    }
  } catch (const RefusedError&) {
    output.error(target.path + ": the DOS side could not write it (disk full, or a read-only " +
                 "file there); nothing of it was kept");
    return 1;
  } catch (const SourceError&) {
    output.error("-: cannot read standard input: " + std::string(std::strerror(in.error())));
    return 1;
  }
  output.line("put - -> " + target.path);
  return 0;
}

int putCommand(const Invocation& invocation, Client& client, Output& output) {
  if (invocation.paths.front() == "-") return putFromStdin(invocation, client, output);
  const std::vector<std::string> locals(invocation.paths.begin(), invocation.paths.end() - 1);
  const Remote target = resolve(client, invocation.paths.back());
  Planner planner(invocation, client, output);
  if (target.kind != Remote::Kind::directory && namesFolder(invocation.paths.back())) {
    notAFolder(client, invocation.paths.back(), output);
  } else if (target.kind == Remote::Kind::directory) {
    // A folder typed with a '/' at its end gives what it holds; any other source goes in
    // under its own name.
    std::vector<fs::path> named;
    for (const std::string& local : locals) {
      if (namesFolder(local) && fs::is_directory(local)) {
        planner.addContents(local, target.path);
      } else {
        named.push_back(local);
      }
    }
    planner.addAllInto(named, target.path);
  } else if (locals.size() > 1) {
    output.error(target.path + ": no such directory (several files go into one)");
  } else if (dosNameOf(dosLeaf(target.path)).empty()) {
    output.error(target.path + ": not a DOS 8.3 name");
  } else if (!probeFolder(client, dosParent(target.path)).exists) {
    // Checked here: the agent would take the file and fail only at its first block, and an
    // empty file not at all.
    output.error(dosParent(target.path) + missingFolder(client, dosParent(target.path)));
  } else {
    planner.add(locals[0], target.path);
  }
  // Nothing to copy after an error that concerned the whole put (its destination, say).
  if (planner.plan().steps().empty() && output.failed()) return 1;
  // Entries that cannot be copied were reported one by one while planning; the others are
  // copied all the same, and the status says that not all of it was.
  CopyReport report(output, invocation.dryRun, "put", planner.plan().totalBytes());
  for (size_t i = 0; i < planner.leftOut; ++i) report.leftOut();
  for (const auto& [from, to] : planner.renames) report.renamed(from, to);
  copySteps(invocation, client, planner, report);
  if (invocation.mirror && invocation.recursive) mirror(client, planner.plan(), invocation, report);
  // Even after a failure or an interrupt: the aliases given so far are kept for the next
  // put to find.
  if (!invocation.dryRun) planner.writeLongNames();
  report.summary();
  return output.failed() ? 1 : 0;
}

}  // namespace nuvexa::cli
