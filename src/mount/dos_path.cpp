#include "mount/dos_path.h"

#include <cctype>

#include "host/dos_names.h"

namespace nuvexa::mount {

DosPath parseMountPath(const char* path) {
  DosPath out;
  std::string text = path ? path : "";
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t slash = std::min(text.find('/', at), text.size());
    const std::string component = text.substr(at, slash - at);
    at = slash + 1;
    if (component.empty()) continue;
    if (!out.valid()) continue;
    if (first) {
      first = false;
      // A drive is its letter alone; anything else at the top names nothing.
      if (component.size() != 1 || !std::isalpha(static_cast<unsigned char>(component[0]))) {
        out.badName = component;
        continue;
      }
      out.kind = DosPath::Kind::driveRoot;
      out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(component[0])));
      out.dos = std::string(1, out.drive) + ":\\";
      continue;
    }
    // Only a name that is already a DOS name may reach the agent: never one that carries a
    // separator of DOS's own, a drive or a wildcard.
    const std::string name = dosNameOf(component);
    if (name.empty()) {
      out.badName = component;
      continue;
    }
    out.parent = out.dos;
    if (out.dos.back() != '\\') out.dos += '\\';
    out.dos += name;
    out.name = name;
    out.kind = DosPath::Kind::entry;
  }
  if (out.kind == DosPath::Kind::entry && out.parent.size() > 3 && out.parent.back() == '\\') {
    out.parent.pop_back();
  }
  return out;
}

}  // namespace nuvexa::mount
