// drives, ls, tree and probe: what is on the DOS side, read without changing anything.
#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/commands.h"
#include "cli/remote.h"
#include "host/dos_names.h"

namespace nuvexa::cli {

namespace {

using nlohmann::json;

struct Shown {
  std::string folder;
  DirEntry entry;
  std::optional<FileStamp> stamp;
  std::optional<uint8_t> attributes;
};

json entryJson(const Shown& shown) {
  json item = {{"name", shown.entry.name},
               {"path", joinDosPath(shown.folder, shown.entry.name)},
               {"directory", shown.entry.directory},
               {"size", shown.entry.size}};
  if (shown.stamp) item["date"] = stampText(*shown.stamp);
  if (shown.attributes) item["attributes"] = attributeLetters(*shown.attributes, false);
  return item;
}

std::string sizeText(uint64_t bytes, bool human) {
  return human ? humanBytes(static_cast<double>(bytes)) : std::to_string(bytes);
}

std::string entryLine(const Shown& shown, const Invocation& invocation) {
  const std::string name = shown.entry.name + (shown.entry.directory ? "\\" : "");
  if (!invocation.longFormat) return name;
  char text[200];
  // A folder has no date the protocol can give: a send of a folder is refused.
  const std::string date = shown.stamp ? stampText(*shown.stamp) : std::string(19, ' ');
  // '?': not read (a large file, without --attributes).
  const std::string attributes = shown.attributes        ? attributeLetters(*shown.attributes, true)
                                 : shown.entry.directory ? std::string(4, ' ')
                                                         : std::string(4, '?');
  const std::string size =
      shown.entry.directory ? "<DIR>" : sizeText(shown.entry.size, invocation.human);
  std::snprintf(text, sizeof text, "%s  %s  %10s  %s", date.c_str(), attributes.c_str(),
                size.c_str(), name.c_str());
  return text;
}

// The largest file whose attributes ls -l reads without --attributes. The protocol gives
// a file's attributes only at the end of its send: for a file this size that costs a few
// milliseconds, for one of 64 MiB seconds (a minute through an emulated PC).
constexpr uint64_t kReadForAttributes = uint64_t{1} << 20;

// A file's date and attributes (a send of the whole file), or for a larger file with
// `all` unset its date alone (a send cancelled at its first block); nothing for a folder or
// a file the DOS side cannot open.
void detailsOf(Client& client, Shown& shown, bool all) {
  if (shown.entry.directory) return;
  const std::string path = joinDosPath(shown.folder, shown.entry.name);
  if (!all && shown.entry.size > kReadForAttributes) {
    try {
      shown.stamp = client.stat(path);
    } catch (const RefusedError&) {
    }
    return;
  }
  if (const std::optional<FileDetails> details = fileDetails(client, path, shown.entry.size)) {
    shown.stamp = details->stamp;
    shown.attributes = details->attributes;
  }
}

void sortByName(std::vector<Shown>& shown) {
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Shown& a, const Shown& b) { return a.entry.name < b.entry.name; });
}

// The entries of one folder, or those a file name or wildcards (in any component) pick.
bool collect(Client& client, const std::string& typed, std::vector<Shown>& shown,
             std::string& folder, Output& output) {
  std::vector<Remote> picked;
  if (hasWildcards(dosPath(typed))) {
    if (!expandWildcards(client, typed, true, picked, folder)) {
      output.error(folder + ": no such directory");
      return false;
    }
    if (picked.empty()) {
      // As rm says it: the same pattern fails both.
      output.error(joinDosPath(folder, dosLeaf(dosPath(typed))) + ": no match");
      return false;
    }
  } else {
    const Remote remote = resolve(client, typed);
    if (remote.kind == Remote::Kind::missing) {
      output.error(remote.path + ": no such file or directory");
      return false;
    }
    if (remote.kind == Remote::Kind::file) {
      folder = dosParent(remote.path);
      picked.push_back(remote);
    } else {
      folder = remote.path;
      for (const DirEntry& entry : client.list(folder)) {
        if (entry.name == "." || entry.name == "..") continue;
        shown.push_back({folder, entry, std::nullopt, std::nullopt});
      }
    }
  }
  // Each under its own folder: wildcards in a folder component pick from several.
  for (const Remote& remote : picked) {
    shown.push_back({dosParent(remote.path),
                     {remote.name, remote.kind == Remote::Kind::directory, remote.size},
                     std::nullopt,
                     std::nullopt});
  }
  return true;
}

}  // namespace

int drivesCommand(Client& client, Output& output) {
  const std::vector<std::string> drives = client.drives();
  output.document()["drives"] = drives;
  for (const std::string& drive : drives) output.line(drive);
  return 0;
}

namespace {

// The lines of one folder's entries, a heading above them when more than one folder is
// shown, and with -l the folder's footer: its files, their bytes, the drive's free bytes.
void showFolder(const Invocation& invocation, Client& client, const std::string& folder,
                std::vector<Shown> entries, bool heading, bool& first, json& listed,
                json& summaries, Output& output) {
  if (!invocation.dosOrder) sortByName(entries);
  if (invocation.longFormat) {
    for (Shown& item : entries) detailsOf(client, item, invocation.allAttributes);
  }
  if (heading) {
    if (!first) output.line("");
    output.line(folder + ":");
  }
  first = false;
  uint64_t files = 0;
  uint64_t bytes = 0;
  for (const Shown& item : entries) {
    output.line(entryLine(item, invocation));
    listed.push_back(entryJson(item));
    if (!item.entry.directory) {
      ++files;
      bytes += item.entry.size;
    }
  }
  if (!invocation.longFormat) return;
  const Probe probe = probeFolder(client, folder);
  const std::string free =
      probe.freeBytes < 0 ? std::string("drive does not answer")
                          : sizeText(static_cast<uint64_t>(probe.freeBytes), invocation.human) +
                                (invocation.human ? " free" : " bytes free");
  output.line(std::to_string(files) + (files == 1 ? " file, " : " files, ") +
              sizeText(bytes, invocation.human) + (invocation.human ? ", " : " bytes, ") + free);
  summaries.push_back(
      {{"folder", folder}, {"files", files}, {"bytes", bytes}, {"free", probe.freeBytes}});
}

// A folder, then each folder below it in the order shown, as ls -R does.
void showTree(const Invocation& invocation, Client& client, const std::string& folder, bool& first,
              json& listed, json& summaries, Output& output) {
  std::vector<Shown> entries;
  for (const DirEntry& entry : client.list(folder)) {
    if (entry.name == "." || entry.name == "..") continue;
    entries.push_back({folder, entry, std::nullopt, std::nullopt});
  }
  if (!invocation.dosOrder) sortByName(entries);
  showFolder(invocation, client, folder, entries, true, first, listed, summaries, output);
  for (const Shown& item : entries) {
    if (item.entry.directory) {
      showTree(invocation, client, joinDosPath(folder, item.entry.name), first, listed, summaries,
               output);
    }
  }
}

using FolderGroup = std::pair<std::string, std::vector<Shown>>;

// The entries shown, one group a folder (by name, or with -U in the order met): wildcards in
// a folder component pick from several, each shown under its own heading. An empty folder
// is still one group.
std::vector<FolderGroup> byFolder(const std::vector<Shown>& shown, const std::string& folder,
                                  bool dosOrder) {
  std::vector<FolderGroup> groups;
  for (const Shown& item : shown) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const FolderGroup& g) { return g.first == item.folder; });
    if (group == groups.end()) group = groups.insert(groups.end(), {item.folder, {}});
    group->second.push_back(item);
  }
  if (groups.empty()) groups.push_back({folder, {}});
  if (!dosOrder) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const FolderGroup& a, const FolderGroup& b) { return a.first < b.first; });
  }
  return groups;
}

}  // namespace

int listCommand(const Invocation& invocation, Client& client, Output& output) {
  std::vector<std::string> typed = invocation.paths;
  if (typed.empty()) typed.push_back(client.currentDir());
  json listed = json::array();
  json summaries = json::array();
  bool first = true;
  for (const std::string& path : typed) {
    std::vector<Shown> shown;
    std::string folder;
    if (!collect(client, path, shown, folder, output)) continue;
    std::vector<FolderGroup> groups = byFolder(shown, folder, invocation.dosOrder);
    const bool headings = typed.size() > 1 || invocation.recursive || groups.size() > 1;
    for (auto& [name, entries] : groups) {
      showFolder(invocation, client, name, std::move(entries), headings, first, listed, summaries,
                 output);
    }
    if (!invocation.recursive) continue;
    if (!invocation.dosOrder) sortByName(shown);
    for (const Shown& item : shown) {
      if (item.entry.directory) {
        showTree(invocation, client, joinDosPath(item.folder, item.entry.name), first, listed,
                 summaries, output);
      }
    }
  }
  output.document()["entries"] = listed;
  if (invocation.longFormat) output.document()["folders"] = summaries;
  return output.failed() ? 1 : 0;
}

int treeCommand(const Invocation& invocation, Client& client, Output& output) {
  const std::string typed = invocation.paths.empty() ? client.currentDir() : invocation.paths[0];
  const Remote root = resolve(client, typed);
  if (root.kind != Remote::Kind::directory) {
    output.error(root.path + ": no such directory");
    return 1;
  }
  output.line(root.path);
  json entries = json::array();
  std::vector<std::string> depthOf;  // the folders open above, to indent by
  client.walk(root.path, [&](const std::string& folder, const DirEntry& entry) {
    while (!depthOf.empty() && depthOf.back() != folder) depthOf.pop_back();
    if (depthOf.empty()) depthOf.push_back(folder);
    const std::string indent((depthOf.size() - 1) * 4, ' ');
    output.line(indent + "+-- " + entry.name + (entry.directory ? "\\" : ""));
    entries.push_back(entryJson({folder, entry, std::nullopt, std::nullopt}));
    if (entry.directory) depthOf.push_back(joinDosPath(folder, entry.name));
    return true;
  });
  output.document()["path"] = root.path;
  output.document()["entries"] = entries;
  return 0;
}

int probeCommand(const Invocation& invocation, Client& client, Output& output) {
  const Probe probe = probeFolder(client, dosPath(invocation.paths.at(0)));
  output.document()["path"] = probe.path;
  output.document()["exists"] = probe.exists;
  output.document()["free"] = probe.freeBytes;
  if (!probe.exists) {
    const Remote remote = resolve(client, invocation.paths.at(0));
    output.error(remote.kind == Remote::Kind::file
                     ? remote.path + ": is a file, not a directory (probe tells folders)"
                     : probe.path + ": no such directory");
    return 1;
  }
  output.line(probe.path + ": directory, " +
              (probe.freeBytes < 0 ? std::string("drive does not answer")
                                   : std::to_string(probe.freeBytes) + " bytes free"));
  return 0;
}

int freeCommand(const Invocation& invocation, Client& client, Output& output) {
  std::vector<std::string> roots;
  if (invocation.paths.empty()) {
    roots = client.drives();
  } else {
    for (const std::string& typed : invocation.paths) {
      const std::string path = dosPath(typed);
      const std::string drive =
          path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : client.currentDir().substr(0, 2);
      roots.push_back(drive + "\\");
    }
  }
  json drives = json::array();
  output.line(invocation.human ? "Drive        Free" : "Drive              Free");
  for (const std::string& root : roots) {
    const Probe probe = probeFolder(client, root);
    if (!probe.exists) {
      output.error(root + ": no such drive");
      continue;
    }
    const std::string free =
        probe.freeBytes < 0 ? std::string("does not answer")
                            : sizeText(static_cast<uint64_t>(probe.freeBytes), invocation.human);
    char text[80];
    std::snprintf(text, sizeof text, invocation.human ? "%-5s %11s" : "%-5s %17s", root.c_str(),
                  free.c_str());
    output.line(text);
    drives.push_back({{"drive", root}, {"free", probe.freeBytes}});
  }
  output.document()["drives"] = drives;
  return output.failed() ? 1 : 0;
}

int usageCommand(const Invocation& invocation, Client& client, Output& output) {
  std::vector<std::string> typed = invocation.paths;
  if (typed.empty()) typed.push_back(client.currentDir());
  json listed = json::array();
  auto show = [&](uint64_t bytes, const std::string& path) {
    output.line(sizeText(bytes, invocation.human) + "\t" + path);
    listed.push_back({{"path", path}, {"bytes", bytes}});
  };
  for (const std::string& path : typed) {
    const Remote root = resolve(client, path);
    if (root.kind == Remote::Kind::missing) {
      output.error(root.path + ": no such file or directory");
      continue;
    }
    if (root.kind == Remote::Kind::file) {
      show(root.size, root.path);
      continue;
    }
    // Each file's bytes count in its folder and every folder above it, up to the root.
    std::vector<std::string> folders = {root.path};
    std::map<std::string, uint64_t> totals;
    client.walk(root.path, [&](const std::string& folder, const DirEntry& entry) {
      if (entry.directory) {
        folders.push_back(joinDosPath(folder, entry.name));
        return true;
      }
      for (std::string above = folder;; above = dosParent(above)) {
        totals[above] += entry.size;
        if (above == root.path || dosParent(above) == above) break;
      }
      return true;
    });
    if (invocation.summary) {
      show(totals[root.path], root.path);
      continue;
    }
    // Deepest first, as du shows them: a folder after what is below it.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      show(totals[*folder], *folder);
    }
  }
  output.document()["entries"] = listed;
  return output.failed() ? 1 : 0;
}

}  // namespace nuvexa::cli
