// mkdir, rmdir, cd, pwd and rm: changes to the DOS side's folders and files.
#include <algorithm>

#include "cli/commands.h"
#include "cli/remote.h"
#include "host/dos_names.h"

namespace nuvexa::cli {

namespace {

// The first folder of an expanded path ("C:\OK\TOOLONGNAME\DEEP") whose name is no DOS 8.3
// name ("C:\OK\TOOLONGNAME"), or empty when each is one. DOS would cut such a name, and
// make or find a folder other than the one named.
std::string firstNameNotEightThree(const std::string& path) {
  // Typed paths may start with a relative name, and hold "." and ".." and any case.
  size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  while (start < path.size()) {
    if (path[start] == '\\') ++start;
    const size_t end = path.find('\\', start);
    const std::string name = path.substr(start, end - start);
    if (!name.empty() && name != "." && name != ".." && dosNameOf(name).empty()) {
      return path.substr(0, end);
    }
    if (end == std::string::npos) break;
    start = end;
  }
  return "";
}

// Makes one folder, each missing one above it too with `parents`.
bool makeFolder(Client& client, const std::string& typed, bool parents, Output& output) {
  const std::string path = dosPath(typed);
  // A name DOS would cut or refuse ("A B") is said so before the agent sees it.
  if (const std::string bad = firstNameNotEightThree(path); !bad.empty()) {
    output.error(bad + ": not a DOS 8.3 name");
    return false;
  }
  const Probe probe = probeFolder(client, path);
  if (const std::string bad = firstNameNotEightThree(probe.path); !bad.empty()) {
    output.error(bad + ": not a DOS 8.3 name");
    return false;
  }
  if (probe.exists) {
    if (parents) return true;
    output.error(probe.path + ": cannot make the directory: it exists");
    return false;
  }
  if (parents) {
    const std::string parent = dosParent(probe.path);
    if (parent != probe.path && !makeFolder(client, parent, true, output)) return false;
  }
  if (accepted([&] { client.makeDir(probe.path); })) {
    output.line("made " + probe.path);
    return true;
  }
  const Probe parent = probeFolder(client, dosParent(probe.path));
  std::string why = "the folder above it is missing (mkdir -p makes it)";
  if (parent.exists) {
    bool fileThere = false;
    for (const DirEntry& entry : client.list(parent.path)) {
      fileThere = fileThere || entry.name == dosLeaf(probe.path);
    }
    why = fileThere               ? "a file of that name exists"
          : parent.freeBytes == 0 ? "the disk is full"
                                  : "the DOS side refused it (a full root folder?)";
  }
  output.error(probe.path + ": cannot make the directory: " + why);
  return false;
}

// Why a folder is still there after a remove: the reply alone does not say (an agent may
// even answer success for a folder that holds something).
std::string whyNotRemoved(Client& client, const std::string& path) {
  if (!probeFolder(client, path).exists) return "no such directory";
  for (const DirEntry& entry : client.list(path)) {
    if (entry.name != "." && entry.name != "..") return "it is not empty";
  }
  return "it is a current directory, or read-only";
}

bool removeFolder(Client& client, const std::string& path, Output& output) {
  if (accepted([&] { client.removeDir(path); }) && !probeFolder(client, path).exists) {
    output.detail("removed " + path + "\\");
    return true;
  }
  output.error(path + ": cannot remove the directory: " + whyNotRemoved(client, path));
  return false;
}

bool removeFile(Client& client, const std::string& path, Output& output) {
  if (accepted([&] { client.deleteFile(path); })) {
    output.detail("removed " + path);
    return true;
  }
  const std::optional<FileDetails> details = fileDetails(client, path);
  if (!details) {
    output.error(path + ": cannot delete it: no such file");
  } else if ((details->attributes & kReadOnly) != 0) {
    output.error(path +
                 ": cannot delete it: it is read-only, and the protocol cannot change that; "
                 "clear the bit on the DOS side (ATTRIB -R " +
                 path + ")");
  } else {
    output.error(path + ": cannot delete it: the DOS side refused (in use?)");
  }
  return false;
}

// A whole tree: what is in it first, deepest folders first, then the folder itself.
bool removeTree(Client& client, const std::string& root, Output& output) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  client.walk(root, [&](const std::string& folder, const DirEntry& entry) {
    (entry.directory ? folders : files).push_back(joinDosPath(folder, entry.name));
    return true;
  });
  bool ok = true;
  for (const std::string& file : files) ok = removeFile(client, file, output) && ok;
  std::reverse(folders.begin(), folders.end());
  for (const std::string& folder : folders) ok = removeFolder(client, folder, output) && ok;
  return ok && removeFolder(client, root, output);
}

bool removeOne(Client& client, const Remote& remote, bool recursive, Output& output) {
  if (remote.kind == Remote::Kind::directory) {
    if (!recursive) {
      output.error(remote.path + ": is a directory (rm -r removes it and all in it)");
      return false;
    }
    return removeTree(client, remote.path, output);
  }
  return removeFile(client, remote.path, output);
}

}  // namespace

int makeDirCommand(const Invocation& invocation, Client& client, Output& output) {
  for (const std::string& path : invocation.paths) {
    (void)makeFolder(client, path, invocation.parents, output);  // reported in output
  }
  return output.failed() ? 1 : 0;
}

int removeDirCommand(const Invocation& invocation, Client& client, Output& output) {
  for (const std::string& typed : invocation.paths) {
    const Probe probe = probeFolder(client, dosPath(typed));
    if (!probe.exists) {
      output.error(probe.path + ": no such directory");
      continue;
    }
    (void)removeFolder(client, probe.path, output);  // reported in output
  }
  return output.failed() ? 1 : 0;
}

int changeDirCommand(const Invocation& invocation, Client& client, Output& output) {
  const std::string path = dosPath(invocation.paths.at(0));
  if (!accepted([&] { client.changeDir(path); })) {
    output.error(path + ": no such directory");
    return 1;
  }
  output.line(client.currentDir());
  return 0;
}

int currentDirCommand(Client& client, Output& output) {
  const std::string current = client.currentDir();
  output.document()["path"] = current;
  output.line(current);
  return 0;
}

int removeCommand(const Invocation& invocation, Client& client, Output& output) {
  for (const std::string& typed : invocation.paths) {
    if (hasWildcards(dosPath(typed))) {
      std::vector<Remote> matches;
      std::string folder;
      if (!expandWildcards(client, typed, invocation.recursive, matches, folder)) {
        if (!invocation.force) output.error(folder + ": no such directory");
      } else if (matches.empty() && !invocation.force) {
        output.error(joinDosPath(folder, dosLeaf(dosPath(typed))) + ": no match");
      }
      for (const Remote& remote : matches) (void)removeOne(client, remote, true, output);
      continue;
    }
    const Remote remote = resolve(client, typed);
    if (remote.kind == Remote::Kind::missing) {
      // rm -f: what is not there is as wanted.
      if (!invocation.force) output.error(remote.path + ": no such file or directory");
      continue;
    }
    (void)removeOne(client, remote, invocation.recursive, output);  // reported in output
  }
  return output.failed() ? 1 : 0;
}

}  // namespace nuvexa::cli
