// drives, ls, tree and probe: what is on the DOS side, read without changing anything.
#include <cstdio>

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
};

json entryJson(const Shown& shown) {
  json item = {{"name", shown.entry.name},
               {"path", joinDosPath(shown.folder, shown.entry.name)},
               {"directory", shown.entry.directory},
               {"size", shown.entry.size}};
  if (shown.stamp) item["date"] = stampText(*shown.stamp);
  return item;
}

std::string entryLine(const Shown& shown, bool longFormat) {
  const std::string name = shown.entry.name + (shown.entry.directory ? "\\" : "");
  if (!longFormat) return name;
  char text[160];
  const std::string date = shown.stamp ? stampText(*shown.stamp) : std::string(19, ' ');
  if (shown.entry.directory) {
    std::snprintf(text, sizeof text, "%s  %10s  %s", date.c_str(), "<DIR>", name.c_str());
  } else {
    std::snprintf(text, sizeof text, "%s  %10u  %s", date.c_str(), shown.entry.size, name.c_str());
  }
  return text;
}

// A file's date, or nothing for a folder or a file the DOS side cannot open.
std::optional<FileStamp> dateOf(Client& client, const std::string& folder, const DirEntry& entry) {
  if (entry.directory) return std::nullopt;
  try {
    return client.stat(joinDosPath(folder, entry.name));
  } catch (const RefusedError&) {
    return std::nullopt;
  }
}

// The entries of one folder, or those a wildcard or a file name picks.
bool collect(const Invocation& invocation, Client& client, const std::string& typed,
             std::vector<Shown>& shown, std::string& folder, Output& output) {
  std::vector<Remote> picked;
  if (hasWildcards(dosLeaf(dosPath(typed)))) {
    if (!expandWildcards(client, typed, true, picked, folder)) {
      output.error(folder + ": no such directory");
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
        shown.push_back({folder, entry, std::nullopt});
      }
    }
  }
  for (const Remote& remote : picked) {
    shown.push_back(
        {folder, {remote.name, remote.kind == Remote::Kind::directory, remote.size}, std::nullopt});
  }
  // Dates after the listing: each takes a send of its own.
  if (invocation.longFormat) {
    for (Shown& item : shown) item.stamp = dateOf(client, item.folder, item.entry);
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

// What is below each folder shown, after it.
std::vector<Shown> withAllBelow(const Invocation& invocation, Client& client,
                                const std::vector<Shown>& shown) {
  std::vector<Shown> below;
  for (const Shown& item : shown) {
    below.push_back(item);
    if (!item.entry.directory) continue;
    client.walk(joinDosPath(item.folder, item.entry.name),
                [&](const std::string& in, const DirEntry& entry) {
                  below.push_back({in, entry, std::nullopt});
                  return true;
                });
  }
  if (invocation.longFormat) {
    for (Shown& item : below) {
      if (!item.stamp) item.stamp = dateOf(client, item.folder, item.entry);
    }
  }
  return below;
}

// The lines, with a heading for each folder when more than one is shown.
void show(const Invocation& invocation, const std::vector<Shown>& shown, bool headings,
          json& listed, Output& output) {
  std::string heading;
  for (const Shown& item : shown) {
    if (headings && item.folder != heading) {
      if (!heading.empty()) output.line("");
      output.line(item.folder + ":");
      heading = item.folder;
    }
    output.line(entryLine(item, invocation.longFormat));
    listed.push_back(entryJson(item));
  }
}

}  // namespace

int listCommand(const Invocation& invocation, Client& client, Output& output) {
  std::vector<std::string> typed = invocation.paths;
  if (typed.empty()) typed.push_back(client.currentDir());
  json listed = json::array();
  for (const std::string& path : typed) {
    std::vector<Shown> shown;
    std::string folder;
    if (!collect(invocation, client, path, shown, folder, output)) continue;
    if (invocation.recursive) shown = withAllBelow(invocation, client, shown);
    show(invocation, shown, typed.size() > 1 || invocation.recursive, listed, output);
  }
  output.document()["entries"] = listed;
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
    entries.push_back(entryJson({folder, entry, std::nullopt}));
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
    output.error(probe.path + ": no such directory");
    return 1;
  }
  output.line(probe.path + ": directory, " +
              (probe.freeBytes < 0 ? std::string("drive does not answer")
                                   : std::to_string(probe.freeBytes) + " bytes free"));
  return 0;
}

}  // namespace nuvexa::cli
