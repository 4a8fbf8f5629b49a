// put: local files and whole trees to the DOS side, each read as it is sent, with its date,
// time and attributes. Local names must be DOS 8.3 names; --rename gives the others names
// of the shape the agent's aliases have.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "cli/commands.h"
#include "cli/copy_report.h"
#include "cli/dos_names.h"
#include "cli/interrupt.h"
#include "cli/remote.h"
#include "host/local_file.h"
#include "protocol/codes.h"

namespace nuvexa::cli {

namespace fs = std::filesystem;

namespace {

struct Step {
  bool folder = false;
  fs::path from;   // local path
  std::string to;  // DOS path
  uint64_t size = 0;
};

// The plan of a put: the steps, and what is on the DOS side already, folder by folder.
class Planner {
 public:
  Planner(const Invocation& invocation, Client& client, Output& output)
      : invocation_(invocation), client_(client), output_(output) {}

  // A local file or folder into the DOS folder, under the DOS form of its own name.
  void addInto(const fs::path& local, const std::string& folder) {
    const std::string name = dosName(local, folder);
    if (!name.empty()) add(local, joinDosPath(folder, name));
  }
  // A local file or folder as the DOS path given.
  void add(const fs::path& local, const std::string& target) {
    std::error_code failure;
    const fs::file_status status = fs::symlink_status(local, failure);
    const bool link = fs::is_symlink(status);
    const fs::file_status followed = link ? fs::status(local, failure) : status;
    if (failure || !fs::exists(followed)) {
      output_.error(local.string() + ": no such file or directory");
    } else if (target.size() > kMaxName) {
      output_.error(target + ": DOS path too long (more than " + std::to_string(kMaxName) +
                    " characters)");
    } else if (fs::is_regular_file(followed)) {
      steps_.push_back({false, local, target, fs::file_size(local, failure)});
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
  const std::vector<Step>& steps() const { return steps_; }
  // What the DOS folder holds before the put, read once (nothing for a folder not there).
  const std::map<std::string, DirEntry>& existing(const std::string& folder) {
    auto found = existing_.find(folder);
    if (found != existing_.end()) return found->second;
    std::map<std::string, DirEntry>& names = existing_[folder];
    if (client_.probe(folder).exists) {
      for (const DirEntry& entry : client_.list(folder)) names[entry.name] = entry;
    }
    return names;
  }
  std::vector<std::pair<std::string, std::string>> renames;

 private:
  void addFolder(const fs::path& local, const std::string& target) {
    steps_.push_back({true, local, target, 0});
    std::vector<fs::path> children;
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(local, failure)) {
      children.push_back(entry.path());
    }
    if (failure) output_.error(local.string() + ": cannot read the folder: " + failure.message());
    std::sort(children.begin(), children.end());
    ++depth_;
    for (const fs::path& child : children) addInto(child, target);
    --depth_;
  }

  // The DOS name the local file gets in the folder, or empty (reported) when it has none.
  std::string dosName(const fs::path& local, const std::string& folder) {
    std::set<std::string>& taken = taken_[folder];
    if (taken.empty()) {
      for (const auto& [name, entry] : existing(folder)) taken.insert(name);
    }
    const std::string leaf = local.filename().string();
    std::string name = dosNameOf(leaf);
    if (!name.empty()) {
      auto [at, fresh] = claimed_[folder].emplace(name, local.string());
      if (!fresh) {
        output_.error(local.string() + ": the same DOS name " + name + " as " + at->second);
        return "";
      }
      taken.insert(name);
      return name;
    }
    if (!invocation_.rename) {
      output_.error(local.string() + ": not a DOS 8.3 name (put --rename gives it one)");
      return "";
    }
    name = aliasFor(leaf, taken);
    renames.emplace_back(local.string(), joinDosPath(folder, name));
    return name;
  }

  const Invocation& invocation_;
  Client& client_;
  Output& output_;
  std::vector<Step> steps_;
  std::map<std::string, std::map<std::string, DirEntry>> existing_;
  std::map<std::string, std::set<std::string>> taken_;
  std::map<std::string, std::map<std::string, std::string>> claimed_;
  int depth_ = 0;
};

// Under -u: the DOS copy is there already, as large and not older.
bool upToDateThere(Client& client, Planner& planner, const Step& step,
                   const LocalFileSource& source) {
  const auto& names = planner.existing(dosParent(step.to));
  const auto found = names.find(dosLeaf(step.to));
  if (found == names.end() || found->second.directory) return false;
  if (found->second.size != source.size()) return false;
  try {
    const time_t there = localTimeOf(client.stat(step.to));
    return upToDate(source.size(), localTimeOf(source.stamp()), found->second.size, there);
  } catch (const NotSentError&) {
    return false;
  }
}

// One file; false when the whole put is to stop (interrupted).
bool putFile(const Invocation& invocation, Client& client, Planner& planner, const Step& step,
             CopyReport& report) {
  Output& output = report.output();
  std::string error;
  std::unique_ptr<LocalFileSource> source = LocalFileSource::open(step.from.string(), error);
  if (!source) {
    output.error(error);
    return true;
  }
  if (invocation.update && upToDateThere(client, planner, step, *source)) {
    report.skipped(step.from.string(), step.to, source->size());
    return true;
  }
  if (source->stampClamped()) {
    report.warning(step.from.string() + ": its date is outside what DOS keeps (1980 to 2107); " +
                   step.to + " gets " + stampText(source->stamp()));
  }
  if (invocation.dryRun) {
    report.copied(step.from.string(), step.to, source->size());
    return true;
  }
  report.starting(step.from.string());
  const PutResult result =
      client.put(step.to, *source, source->stamp(), source->attributes(), [&](uint64_t bytes) {
        report.progress(bytes);
        return !interrupted();
      });
  switch (result) {
    case PutResult::written:
      report.copied(step.from.string(), step.to, source->size());
      return true;
    case PutResult::writeFailed:
      output.error(step.to + ": the DOS side could not write it (disk full, or a read-only " +
                   "file there); nothing of it was kept");
      return true;
    case PutResult::sourceFailed:
      output.error(step.from.string() + ": cannot read it: " + std::strerror(source->readError()) +
                   "; nothing of it was kept");
      return true;
    case PutResult::cancelled:
      break;
  }
  output.error(step.from.string() + ": interrupted; nothing of it was kept");
  return false;
}

}  // namespace

int putCommand(const Invocation& invocation, Client& client, Output& output) {
  const std::vector<std::string> locals(invocation.paths.begin(), invocation.paths.end() - 1);
  const Remote target = resolve(client, invocation.paths.back());
  Planner planner(invocation, client, output);
  if (target.kind == Remote::Kind::directory) {
    for (const std::string& local : locals) planner.addInto(local, target.path);
  } else if (locals.size() > 1) {
    output.error(target.path + ": no such directory (several files go into one)");
  } else if (dosNameOf(dosLeaf(target.path)).empty()) {
    output.error(target.path + ": not a DOS 8.3 name");
  } else if (!client.probe(dosParent(target.path)).exists) {
    // Checked here: the agent would take the file and fail only at its first block, and an
    // empty file not at all.
    output.error(dosParent(target.path) + ": no such directory");
  } else {
    planner.add(locals[0], target.path);
  }
  // Nothing is copied when any name is refused: a tree arrives whole or not at all.
  if (output.failed()) return 1;
  uint64_t total = 0;
  for (const Step& step : planner.steps()) total += step.size;
  CopyReport report(output, invocation.dryRun, "put", total);
  for (const auto& [from, to] : planner.renames) report.renamed(from, to);
  for (const Step& step : planner.steps()) {
    if (interrupted()) {
      output.error("interrupted");
      break;
    }
    if (step.folder) {
      if (client.probe(step.to).exists) continue;
      if (!invocation.dryRun && !client.makeDir(step.to)) {
        output.error(step.to + ": cannot make the directory");
        continue;
      }
      report.made(step.to);
      continue;
    }
    if (!putFile(invocation, client, planner, step, report)) break;
  }
  return output.failed() ? 1 : 0;
}

}  // namespace nuvexa::cli
