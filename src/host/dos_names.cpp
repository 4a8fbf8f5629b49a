/*
 * Turns typed paths into DOS form, splits them into folder and leaf, and matches wildcards by
 * expanding both pattern and name into the 11-character 8+3 field form that fields() builds. Local
 * names are judged against the 8.3 rule and the device names. Those that fail can get a ~N alias,
 * which is recorded in the caller's taken set so that later calls with the same set never repeat
 * it.
 */
#include "host/dos_names.h"

#include <array>
#include <cctype>
#include <cstring>

namespace nuvexa {

namespace {

constexpr size_t kBaseLength = 8;
constexpr size_t kExtLength = 3;

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Upper-casing first lets lower-case letters pass. The explicit NUL test is needed because strchr
// also finds the string's terminator.
bool dosNameChar(char raw) {
  const unsigned char c = static_cast<unsigned char>(upper(raw));
  if (std::isupper(c) || std::isdigit(c)) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// An exact, case-sensitive comparison: callers pass an already upper-cased base.
bool deviceName(const std::string& base) {
  static const char* const kDevices[] = {"CON",  "NUL",  "AUX",  "PRN",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  return false;
}

// The 11 characters of a name or pattern's fields, space-padded; '*' fills its field with
// '?'.
std::array<char, 11> fields(const std::string& text) {
  std::array<char, 11> out;
  out.fill(' ');
  const size_t dot = text.find('.');
  const std::string base = text.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
  auto fill = [&](const std::string& part, size_t at, size_t length) {
    for (size_t i = 0; i < part.size() && i < length; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < length; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = upper(part[i]);
    }
  };
  fill(base, 0, kBaseLength);
  fill(ext, kBaseLength, kExtLength);
  return out;
}

std::string aliasPart(const std::string& text, size_t limit) {
  std::string out;
  for (const char raw : text) {
    if (out.size() >= limit) break;
    const unsigned char c = static_cast<unsigned char>(raw);
    if (c == ' ' || c == '.') continue;
    // Skipping continuation bytes leaves only a multi-byte character's lead byte to judge, so that
    // character yields at most one '_'.
    if (c >= 0x80 && c < 0xC0) continue;  // a UTF-8 continuation byte
    out.push_back(dosNameChar(raw) ? upper(raw) : '_');
  }
  return out;
}

}  // namespace

std::string dosPath(const std::string& typed) {
  std::string path = typed;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string dosParent(const std::string& path) {
  const size_t cut = path.find_last_of("\\:");
  if (cut == std::string::npos) return "";
  if (path[cut] == ':') return path.substr(0, cut + 1);
  // The root keeps its backslash: "C:\B" -> "C:\", "\B" -> "\".
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

std::string dosLeaf(const std::string& path) {
  const size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool hasWildcards(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

bool namesFolder(const std::string& typed) {
  return !typed.empty() && (typed.back() == '/' || typed.back() == '\\');
}

bool dosMatch(const std::string& pattern, const std::string& name) {
  // These two are compared whole, since fields() would read them as an empty base and extension.
  if (name == "." || name == "..") return pattern == name;
  const std::array<char, 11> want = fields(pattern);
  const std::array<char, 11> have = fields(name);
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

bool safeLocalName(const std::string& name) {
  // The length-2 string puts NUL into the search set; a plain "/\0" literal would stop at the NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string dosNameOf(const std::string& localName) {
  const size_t dot = localName.find('.');
  const std::string base = localName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : localName.substr(dot + 1);
  // With no dot, substr(0, npos) takes the whole name as the base and the extension stays empty.
  if (base.empty() || base.size() > kBaseLength || ext.size() > kExtLength) return "";
  if (dot != std::string::npos && ext.empty()) return "";  // "NAME." is not how DOS writes it
  for (const char c : base + ext) {
    if (!dosNameChar(c)) return "";
  }
  std::string name;
  for (const char c : localName) name.push_back(upper(c));
  // Only the base is checked, so "CON.TXT" is refused as well as "CON".
  if (deviceName(name.substr(0, dot))) return "";
  return name;
}

std::string aliasFor(const std::string& localName, std::set<std::string>& taken) {
  std::string trimmed = localName;
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.erase(trimmed.begin());
  const size_t dot = trimmed.rfind('.');
  std::string base = aliasPart(trimmed.substr(0, dot), 6);
  const std::string ext =
      dot == std::string::npos ? "" : aliasPart(trimmed.substr(dot + 1), kExtLength);
  if (base.empty()) base.push_back('_');
  for (unsigned n = 1;; ++n) {
    // The base shrinks as n gains digits so the alias stays within 8 characters: "README" gives
    // README~1 for n=1 but READM~10 for n=10.
    std::string alias =
        base.substr(0, std::min(base.size(), kBaseLength - 1 - std::to_string(n).size()));
    alias.push_back('~');
    alias.append(std::to_string(n));
    if (!ext.empty()) alias.append(1, '.').append(ext);
    // The loop only ends once the insert succeeds, which also adds the alias to taken.
    if (taken.insert(alias).second) return alias;
  }
}

}  // namespace nuvexa
