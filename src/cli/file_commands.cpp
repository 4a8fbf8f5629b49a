// attrib, mv and ren: changes to DOS files that the protocol has no command for, made of a
// get into a temporary file here and a put back. A put replaces a file only once the new
// one is whole there, so a step that fails leaves the DOS side as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/commands.h"
#include "cli/remote.h"
#include "host/dos_names.h"
#include "host/temporary_copy.h"

namespace nuvexa::cli {

namespace {

// The whole of a DOS file in `copy`, with its date and attributes; false, reported, when it
// could not be had.
bool fetch(Client& client, const std::string& path, uint64_t size, TemporaryCopy& copy,
           uint8_t& attributes, Output& output) {
  if (!copy.usable()) {
    output.error(path + ": cannot make a temporary file: " + std::strerror(errno));
    return false;
  }
  try {
    const Received got = client.get(path, copy, {}, size);
    if (copy.failed()) {
      output.error(path + ": cannot keep a temporary copy here: " + std::strerror(errno));
      return false;
    }
    if (!got.complete) {
      output.error(path + ": the copy was cancelled");
      return false;
    }
    attributes = got.attributes;
    return true;
  } catch (const RefusedError&) {
    output.error(path + ": cannot read it: the DOS side could not open it");
    return false;
  }
}

// A put of the temporary copy: false when the DOS side could not write it (a full disk),
// and then a file there before is as it was.
bool putCopy(Client& client, const std::string& path, TemporaryCopy& copy, const FileStamp& stamp,
             uint8_t attributes) {
  try {
    return client.put(path, copy, stamp, attributes);
  } catch (const RefusedError&) {
    return false;
  } catch (const SourceError&) {
    return false;
  }
}

std::string readOnlyAdvice(const std::string& path) {
  return "it is read-only, and the protocol can neither replace nor delete such a file; clear "
         "the bit on the DOS side (ATTRIB -R " +
         path + ")";
}

// The files a typed path names: itself, or what its wildcards pick, in any component (as
// get, ls and rm take them). Folders are reported.
std::vector<Remote> filesNamed(Client& client, const std::string& typed, Output& output) {
  std::vector<Remote> files;
  if (hasWildcards(dosPath(typed))) {
    std::string folder;
    if (!expandWildcards(client, typed, false, files, folder)) {
      output.error(folder + ": no such directory");
    } else if (files.empty()) {
      output.error(joinDosPath(folder, dosLeaf(dosPath(typed))) + ": no match");
    }
    return files;
  }
  const Remote remote = resolve(client, typed);
  if (remote.kind == Remote::Kind::missing) {
    output.error(remote.path + ": no such file or directory");
  } else if (remote.kind == Remote::Kind::directory) {
    output.error(remote.path + ": is a directory, not a file");
  } else {
    files.push_back(remote);
  }
  return files;
}

uint8_t attributeBit(char letter) {
  switch (letter) {
    case 'R':
    case 'r':
      return kReadOnly;
    case 'H':
    case 'h':
      return kHidden;
    case 'S':
    case 's':
      return kSystem;
    case 'A':
    case 'a':
      return kArchive;
    default:
      return 0;
  }
}

void changeAttributes(Client& client, const Remote& file, uint8_t set, uint8_t clear,
                      Output& output, nlohmann::json& listed) {
  TemporaryCopy copy;
  uint8_t old = 0;
  if (!fetch(client, file.path, file.size, copy, old, output)) return;
  const uint8_t wanted = static_cast<uint8_t>((old | set) & ~clear);
  if (wanted != old && (old & kReadOnly) != 0) {
    output.error(file.path + ": cannot change its attributes: " + readOnlyAdvice(file.path));
    return;
  }
  if (wanted != old) {
    if (!putCopy(client, file.path, copy, copy.stamp(), wanted)) {
      output.error(file.path +
                   ": cannot change its attributes: the DOS side could not write "
                   "the file again (a full disk?); it is as it was");
      return;
    }
  }
  output.line(attributeLetters(wanted, true) + "  " + file.path);
  listed.push_back({{"path", file.path}, {"attributes", attributeLetters(wanted, false)}});
}

}  // namespace

int attribCommand(const Invocation& invocation, Client& client, Output& output) {
  uint8_t set = 0;
  std::vector<std::string> paths;
  for (const std::string& operand : invocation.paths) {
    if (operand.size() == 2 && operand[0] == '+' && attributeBit(operand[1]) != 0) {
      set |= attributeBit(operand[1]);
    } else {
      paths.push_back(operand);
    }
  }
  if (paths.empty()) {
    output.error("attrib needs a PATH after the attributes");
    return 2;
  }
  nlohmann::json listed = nlohmann::json::array();
  for (const std::string& typed : paths) {
    for (const Remote& file : filesNamed(client, typed, output)) {
      changeAttributes(client, file, set, invocation.clear, output, listed);
    }
  }
  output.document()["entries"] = listed;
  return output.failed() ? 1 : 0;
}

namespace {

// Puts back what a move replaced, or removes what it made, after its source could not go.
void undoMove(Client& client, const std::string& target, TemporaryCopy* old, uint8_t oldAttributes,
              Output& output) {
  if (old) {
    if (old->rewind() && putCopy(client, target, *old, old->stamp(), oldAttributes)) return;
  } else if (accepted([&] { client.deleteFile(target); })) {
    return;
  }
  output.error(target + ": could not be put back as it was before the move");
}

bool moveFile(Client& client, const Remote& source, const std::string& target, Output& output) {
  if (source.path == target) {
    output.error(source.path + ": cannot move a file onto itself");
    return false;
  }
  TemporaryCopy copy;
  uint8_t attributes = 0;
  if (!fetch(client, source.path, source.size, copy, attributes, output)) return false;
  if ((attributes & kReadOnly) != 0) {
    output.error(source.path + ": cannot move it: " + readOnlyAdvice(source.path));
    return false;
  }
  // A file the move replaces is kept here until the source is gone, to be put back.
  const Remote there = resolve(client, target);
  if (there.kind == Remote::Kind::directory) {
    output.error(target + ": is a directory");
    return false;
  }
  std::optional<TemporaryCopy> old;
  uint8_t oldAttributes = 0;
  if (there.kind == Remote::Kind::file) {
    old.emplace();
    if (!fetch(client, there.path, there.size, *old, oldAttributes, output)) return false;
    if ((oldAttributes & kReadOnly) != 0) {
      output.error(there.path + ": cannot replace it: " + readOnlyAdvice(there.path));
      return false;
    }
  }
  if (!putCopy(client, target, copy, copy.stamp(), attributes)) {
    output.error(target + ": cannot write it (a full disk?); " + source.path +
                 " and it are as they were");
    return false;
  }
  if (!accepted([&] { client.deleteFile(source.path); })) {
    undoMove(client, target, old ? &*old : nullptr, oldAttributes, output);
    output.error(source.path + ": cannot delete it after the copy; the move is undone");
    return false;
  }
  output.detail(source.path + " -> " + target);
  return true;
}

}  // namespace

int moveCommand(const Invocation& invocation, Client& client, Output& output) {
  std::vector<std::string> sources(invocation.paths.begin(), invocation.paths.end() - 1);
  const std::string& typedTarget = invocation.paths.back();
  const Remote target = resolve(client, typedTarget);
  const bool intoFolder = target.kind == Remote::Kind::directory;
  std::vector<Remote> files;
  for (const std::string& typed : sources) {
    if (!hasWildcards(dosPath(typed)) && resolve(client, typed).kind == Remote::Kind::directory) {
      output.error(resolve(client, typed).path +
                   ": cannot move a folder: the protocol has no rename, and a folder's copy is "
                   "no move (get -r, put -r, rm -r)");
      continue;
    }
    for (const Remote& file : filesNamed(client, typed, output)) files.push_back(file);
  }
  if (!intoFolder && invocation.command != "ren" &&
      (sources.size() > 1 || files.size() > 1 || namesFolder(typedTarget))) {
    output.error(target.path + ": no such directory (moving more than one file needs a folder)");
    return 1;
  }
  // ren's new name alone, as DOS's REN takes it: in the file's own folder.
  const bool bareName =
      invocation.command == "ren" && typedTarget.find_first_of("/\\:") == std::string::npos;
  for (const Remote& file : files) {
    std::string destination = target.path;
    if (bareName) {
      destination = joinDosPath(dosParent(file.path), dosNameOf(typedTarget));
      if (dosNameOf(typedTarget).empty()) {
        output.error(typedTarget + ": not a DOS 8.3 name");
        continue;
      }
    } else if (intoFolder) {
      destination = joinDosPath(target.path, file.name);
    } else if (const std::string leaf = dosLeaf(destination); dosNameOf(leaf) != leaf) {
      output.error(destination + ": not a DOS 8.3 name");
      continue;
    } else if (!probeFolder(client, dosParent(destination)).exists) {
      output.error(dosParent(destination) + ": no such directory");
      continue;
    }
    (void)moveFile(client, file, destination, output);  // reported in output
  }
  return output.failed() ? 1 : 0;
}

}  // namespace nuvexa::cli
