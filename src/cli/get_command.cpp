// get: files and whole trees from the DOS side, each written as it arrives into a
// temporary file beside its final name and renamed once whole, with its date, time and
// attributes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

namespace nuvexa::cli {

namespace fs = std::filesystem;

namespace {

// The local names of DOS entries: the long names a folder's long names file gives its
// aliases, else the DOS names themselves. Each folder's file is read once.
class LocalNames {
 public:
  explicit LocalNames(Client& client) : client_(client) {}

  // The folder's entries are known (a walk listed them): its file is read from them.
  void learn(const std::string& folder, const std::vector<DirEntry>& entries) {
    if (names_.count(folder) == 0) names_[folder] = LongNames::read(client_, folder, entries);
  }
  // The local name of an entry of the folder; the folder is listed when not learned yet.
  std::string of(const std::string& folder, const std::string& name) {
    if (names_.count(folder) == 0) learn(folder, client_.list(folder));
    const std::string longName = names_[folder].longName(name);
    return longName.empty() ? name : longName;
  }

 private:
  Client& client_;
  std::map<std::string, LongNames> names_;
};

// Whether an entry is a folder's long names file, which a tree or a wildcard leaves out:
// what it says comes back as the names of the files.
bool longNamesFile(const DirEntry& entry) {
  return !entry.directory && entry.name == kLongNamesFile;
}

// The sources named on the command line, wildcards expanded.
bool pickSources(const Invocation& invocation, Client& client, std::vector<Remote>& picked,
                 bool& many, Output& output) {
  const size_t count = invocation.paths.size() - 1;
  many = count > 1;
  for (size_t i = 0; i < count; ++i) {
    const std::string& typed = invocation.paths[i];
    if (hasWildcards(dosPath(typed))) {
      many = true;
      std::string folder;
      std::vector<Remote> matches;
      if (!expandWildcards(client, typed, invocation.recursive, matches, folder)) {
        output.error(folder + ": no such directory");
      } else if (matches.empty()) {
        output.error(joinDosPath(folder, dosLeaf(dosPath(typed))) + ": no match");
      }
      for (const Remote& match : matches) {
        if (match.kind != Remote::Kind::file || match.name != kLongNamesFile) {
          picked.push_back(match);
        }
      }
      continue;
    }
    Remote remote = resolve(client, typed);
    remote.contents = remote.kind == Remote::Kind::directory && namesFolder(typed);
    if (remote.kind == Remote::Kind::missing) {
      output.error(remote.path + ": no such file or directory");
    } else if (remote.kind == Remote::Kind::directory && !invocation.recursive) {
      output.error(remote.path + ": is a directory (get -r copies it)");
    } else {
      picked.push_back(remote);
    }
  }
  return !output.failed();
}

// Every folder and file to copy, folders before what they hold, under their local names.
void planTree(Client& client, const Remote& root, const fs::path& target, CopyPlan& plan,
              LocalNames& localNames, Output& output) {
  struct Found {
    std::string folder;
    DirEntry entry;
  };
  std::vector<Found> found;
  std::map<std::string, std::vector<DirEntry>> entriesOf;
  client.walk(root.path, [&](const std::string& folder, const DirEntry& entry) {
    if (!safeLocalName(entry.name)) {
      output.error(joinDosPath(folder, entry.name) +
                   ": a name that cannot be a local file name; left out");
      return false;
    }
    found.push_back({folder, entry});
    entriesOf[folder].push_back(entry);
    return true;
  });
  // The walk is over: the long names files can be read now.
  for (const auto& [folder, entries] : entriesOf) localNames.learn(folder, entries);
  plan.addFolder(root.path, target.string());
  std::map<std::string, fs::path> localOf = {{root.path, target}};
  for (const Found& item : found) {
    if (longNamesFile(item.entry)) continue;
    const std::string from = joinDosPath(item.folder, item.entry.name);
    const fs::path to = localOf[item.folder] / localNames.of(item.folder, item.entry.name);
    if (item.entry.directory) localOf[from] = to;
    if (item.entry.directory) {
      plan.addFolder(from, to.string());
    } else {
      plan.addFile(from, to.string(), item.entry.size);
    }
  }
}

// The send's sink: the local file, unless -u finds the copy there up to date when the
// send's date arrives (the send is then cancelled at its first block).
class GetSink final : public Sink {
 public:
  GetSink(const CopyStep& step, bool update, bool text)
      : file_(step.to), text_(file_), converting_(text) {
    struct stat st {};
    if (update && stat(step.to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      localSize_ = static_cast<uint64_t>(st.st_size);
      localTime_ = st.st_mtim.tv_sec;
    }
    size_ = step.size;
  }
  bool upToDateFor(const FileStamp& stamp) const {
    return localTime_ && upToDate(size_, localTimeOf(stamp), localSize_, *localTime_, !converting_);
  }
  bool begin(const FileStamp& stamp) override {
    skipped_ = upToDateFor(stamp);
    return !skipped_ && file_.begin(stamp);
  }
  bool write(const uint8_t* bytes, size_t count) override {
    return converting_ ? text_.write(bytes, count) : file_.write(bytes, count);
  }
  // After the last block: what a text conversion still held back.
  [[nodiscard]] bool finish() { return !converting_ || text_.finish(); }
  LocalFileSink& file() { return file_; }
  bool skipped() const { return skipped_; }

 private:
  LocalFileSink file_;
  TextSink text_;
  bool converting_;
  uint64_t size_ = 0;
  uint64_t localSize_ = 0;
  std::optional<int64_t> localTime_;
  bool skipped_ = false;
};

// One file; false when the whole get is to stop (interrupted).
bool getFile(const Invocation& invocation, Client& client, const CopyStep& step,
             CopyReport& report) {
  Output& output = report.output();
  if (!invocation.overwrite) {
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(step.to, ignored))) {
      report.skipped(step.from, step.to, step.size, "there already");
      return true;
    }
  }
  GetSink sink(step, invocation.update, invocation.text);
  if (invocation.dryRun) {
    // A dry run learns the date the cheap way, by a cancelled send, and copies nothing.
    if (invocation.update && sink.upToDateFor(client.stat(step.from))) {
      report.skipped(step.from, step.to, step.size);
    } else {
      report.copied(step.from, step.to, step.size);
    }
    return true;
  }
  report.starting(step.from);
  // The size is the one the listing gave: a send that runs well past it is no such file.
  const Received received = client.get(
      step.from, sink,
      [&](uint64_t bytes) {
        report.progress(bytes);
        return !interrupted();
      },
      step.size);
  if (received.complete) {
    if (sink.finish() && sink.file().commit(received.stamp, received.attributes)) {
      report.copied(step.from, step.to, received.bytes);
    } else {
      output.error(sink.file().error());
    }
  } else if (sink.skipped()) {
    report.skipped(step.from, step.to, step.size);
  } else if (!sink.file().error().empty()) {
    output.error(sink.file().error());
  } else {
    output.error(step.from + ": interrupted; nothing of it was kept");
    return false;
  }
  return true;
}

// Makes a local folder of the tree (a dry run only says so).
void makeFolder(const CopyStep& step, bool dryRun, CopyReport& report) {
  if (fs::is_directory(step.to)) return;
  std::error_code failure;
  if (!dryRun) fs::create_directories(step.to, failure);
  if (failure) {
    report.output().error(step.to + ": cannot make the folder: " + failure.message());
  } else {
    report.made(step.to);
  }
}

void copySteps(const Invocation& invocation, Client& client, const CopyPlan& plan,
               CopyReport& report) {
  const auto copyFile = [&](const CopyStep& step) {
    try {
      return getFile(invocation, client, step, report);
    } catch (const RefusedError&) {
      report.output().error(step.from + ": the DOS side cannot read it");
      return true;
    }
  };
  const CopyEnd end = runCopyPlan(
      plan,
      {.makeFolder = [&](const CopyStep& step) { makeFolder(step, invocation.dryRun, report); },
       .copyFile = copyFile,
       .cancelled = interrupted});
  if (end == CopyEnd::cancelled) report.output().error("interrupted");
}

// A local path as a key: "copy/" and "copy" name one folder.
std::string folderKey(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  return normal.string();
}

// get -r --delete: what each folder of the tree holds here and the DOS side has not goes.
void deleteExtra(const CopyPlan& plan, bool dryRun, CopyReport& report) {
  std::map<std::string, std::set<std::string>> kept;
  for (const CopyStep& step : plan.steps()) {
    if (step.folder) kept[folderKey(step.to)];
  }
  for (const CopyStep& step : plan.steps()) {
    const auto folder = kept.find(folderKey(fs::path(step.to).parent_path().string()));
    if (folder != kept.end()) folder->second.insert(fs::path(step.to).filename().string());
  }
  for (const auto& [folder, names] : kept) {
    std::error_code failure;
    for (const fs::path& entry : localEntries(folder, failure)) {
      if (names.count(entry.filename().string()) != 0) continue;
      std::error_code removal;
      if (!dryRun) fs::remove_all(entry, removal);
      if (removal) {
        report.output().error(entry.string() + ": cannot delete it: " + removal.message());
      } else {
        report.deleted(entry.string());
      }
    }
  }
}

}  // namespace

// get REMOTE -: one file's bytes on standard output, and nothing else there.
int getToStdout(const Invocation& invocation, Client& client, Output& output) {
  if (output.json()) {
    // The file's bytes and the report would mix on one stream.
    output.error("-: standard output carries the file; --json has no room there");
    return 2;
  }
  if (invocation.paths.size() != 2 || hasWildcards(dosPath(invocation.paths[0]))) {
    output.error("-: one DOS file goes to standard output, no more");
    return 1;
  }
  const Remote remote = resolve(client, invocation.paths[0]);
  if (remote.kind != Remote::Kind::file) {
    output.error(remote.path + (remote.kind == Remote::Kind::missing
                                    ? ": no such file or directory"
                                    : ": is a directory (one file goes to standard output)"));
    return 1;
  }
  DescriptorSink out(STDOUT_FILENO);
  TextSink text(out);
  Sink& sink = invocation.text ? static_cast<Sink&>(text) : out;
  try {
    const Received received = client.get(
        remote.path, sink, [](uint64_t) { return !interrupted(); }, remote.size);
    if (!received.complete || (invocation.text && !text.finish())) {
      output.error(remote.path + (out.error() != 0 ? ": standard output: " +
                                                         std::string(std::strerror(out.error()))
                                                   : ": interrupted"));
    }
  } catch (const RefusedError&) {
    output.error(remote.path + ": the DOS side cannot read it");
  }
  return output.failed() ? 1 : 0;
}

int getCommand(const Invocation& invocation, Client& client, Output& output) {
  const std::string& typed = invocation.paths.back();
  if (typed == "-") return getToStdout(invocation, client, output);
  if (namesFolder(typed) && !fs::is_directory(typed)) {
    // "file/" does not exist to stat(), whatever "file" is.
    const bool there = fs::exists(fs::path(typed).parent_path());
    output.error(typed + (there ? ": not a directory" : ": no such directory"));
    return 1;
  }
  std::vector<Remote> picked;
  bool many = false;
  // A source that is not there is reported; the others are copied all the same.
  if (!pickSources(invocation, client, picked, many, output) && picked.empty()) return 1;
  const fs::path local = invocation.paths.back();
  const bool intoFolder = fs::is_directory(local);
  if (many && !intoFolder) {
    output.error(local.string() + ": not a directory (several files go into one)");
    return 1;
  }
  CopyPlan plan;
  LocalNames localNames(client);
  for (const Remote& remote : picked) {
    // A folder's name comes from the path a probe reported, not from a listing: it is held
    // to the same rule as a listed name.
    if (!remote.name.empty() && !dosEntryName(remote.name)) {
      output.error(remote.path + ": a name that cannot be a local file name; left out");
      continue;
    }
    // A folder goes into an existing folder under its own name, or becomes the destination
    // when that is not there (as cp -r does); its contents alone go into the destination.
    const fs::path target = intoFolder && !remote.name.empty() && !remote.contents
                                ? local / localNames.of(dosParent(remote.path), remote.name)
                                : local;
    if (remote.kind == Remote::Kind::directory) {
      planTree(client, remote, target, plan, localNames, output);
    } else {
      plan.addFile(remote.path, target.string(), remote.size);
    }
  }
  CopyReport report(output, invocation.dryRun, "get", plan.totalBytes());
  copySteps(invocation, client, plan, report);
  if (invocation.mirror && invocation.recursive) {
    // Only after a copy that went through: what failed to arrive is no reason to delete.
    if (output.failed()) {
      output.error("nothing deleted (--delete), as not everything was copied");
    } else {
      deleteExtra(plan, invocation.dryRun, report);
    }
  }
  report.summary();
  return output.failed() ? 1 : 0;
}

}  // namespace nuvexa::cli
