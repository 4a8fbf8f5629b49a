#include "vdos/dos_names.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace nuvexa::vdos {
namespace {

constexpr size_t kBaseLen = 8;
constexpr size_t kExtLen = 3;

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string fcbKey(const FcbName& name) {
  return std::string(name.data(), name.size());
}

// Fills one field (base or extension) of an FCB name.
NameStatus fillField(std::string_view text, bool allowWildcards, char* field, size_t length) {
  size_t at = 0;
  for (char raw : text) {
    const char c = upper(raw);
    if (c == '*' || c == '?') {
      if (!allowWildcards) return NameStatus::wildcard;
      if (c == '*') {
        // Everything after '*' in its field is ignored, as DOS does.
        while (at < length) field[at++] = '?';
        return NameStatus::ok;
      }
    } else if (!isDosNameChar(static_cast<unsigned char>(c))) {
      return NameStatus::invalid;
    }
    if (at < length) field[at++] = c;  // longer fields are cut silently
  }
  return NameStatus::ok;
}

// Characters for the basis of an alias: allowed characters upper-cased, spaces and dots
// dropped, one '_' for any other character (a multi-byte UTF-8 sequence counts once).
std::string aliasPart(std::string_view text, size_t limit) {
  std::string out;
  for (char raw : text) {
    if (out.size() >= limit) break;
    const unsigned char c = static_cast<unsigned char>(upper(raw));
    if (c == ' ' || c == '.') continue;
    if (c >= 0x80 && c < 0xC0) continue;  // UTF-8 continuation byte
    out.push_back(isDosNameChar(c) ? static_cast<char>(c) : '_');
  }
  return out;
}

FcbName makeFcb(std::string_view base, std::string_view ext) {
  FcbName name;
  name.fill(' ');
  std::copy_n(base.begin(), std::min(base.size(), kBaseLen), name.begin());
  std::copy_n(ext.begin(), std::min(ext.size(), kExtLen), name.begin() + kBaseLen);
  return name;
}

}  // namespace

bool isDosNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Bytes from 80h up are refused: the host would store them as a name that is not
  // valid UTF-8, which then could only be reached through an alias.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

NameStatus toFcb(std::string_view component, bool allowWildcards, FcbName& out) {
  out.fill(' ');
  const size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return NameStatus::invalid;
  if (base.empty()) return NameStatus::invalid;
  NameStatus status = fillField(base, allowWildcards, out.data(), kBaseLen);
  if (status != NameStatus::ok) return status;
  return fillField(ext, allowWildcards, out.data() + kBaseLen, kExtLen);
}

FcbName dotFcb() {
  return makeFcb(".", "");
}
FcbName dotDotFcb() {
  return makeFcb("..", "");
}

std::string displayName(const FcbName& name) {
  std::string out(name.data(), kBaseLen);
  out.erase(out.find_last_not_of(' ') + 1);
  std::string ext(name.data() + kBaseLen, kExtLen);
  ext.erase(ext.find_last_not_of(' ') + 1);
  if (!ext.empty()) {
    out.push_back('.');
    out.append(ext);
  }
  return out;
}

bool matchesPattern(const FcbName& pattern, const FcbName& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

bool hasWildcards(const FcbName& name) {
  return std::find(name.begin(), name.end(), '?') != name.end();
}

bool isDeviceName(const FcbName& name) {
  static const char* const devices[] = {"CON",  "NUL",  "AUX",  "PRN",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  std::string base(name.data(), kBaseLen);
  base.erase(base.find_last_not_of(' ') + 1);
  for (const char* device : devices) {
    if (base == device) return true;
  }
  return false;
}

bool isNulDevice(const FcbName& name) {
  return std::string_view(name.data(), 8) == "NUL     ";
}

bool hostNameAsDos(std::string_view hostName, FcbName& out) {
  if (hostName.empty() || hostName.size() > 12 || hostName.front() == '.') return false;
  const size_t dot = hostName.find('.');
  const size_t baseLen = dot == std::string_view::npos ? hostName.size() : dot;
  if (baseLen > kBaseLen) return false;
  if (dot != std::string_view::npos) {
    const size_t extLen = hostName.size() - dot - 1;
    if (extLen == 0 || extLen > kExtLen) return false;  // "TRAIL." is not a DOS name
  }
  if (toFcb(hostName, false, out) != NameStatus::ok) return false;
  // A host file called con.txt could never be reached under that name: DOS would open
  // the device instead. It gets an alias like any other name DOS cannot show.
  return !isDeviceName(out);
}

std::vector<NamedEntry> assignDosNames(std::vector<std::string> hostNames) {
  std::sort(hostNames.begin(), hostNames.end());
  std::vector<NamedEntry> named;
  named.reserve(hostNames.size());
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, size_t> owner;  // FCB name -> index into named
  std::vector<std::string> needAlias;

  for (const std::string& host : hostNames) {
    FcbName dos;
    if (!hostNameAsDos(host, dos)) {
      needAlias.push_back(host);
      continue;
    }
    const std::string key = fcbKey(dos);
    auto found = owner.find(key);
    if (found == owner.end()) {
      owner.emplace(key, named.size());
      named.push_back({host, dos});
      taken.insert(key);
      continue;
    }
    // Names equal once upper-cased (dup.txt beside DUP.TXT): the upper-case one keeps it.
    NamedEntry& current = named[found->second];
    if (host == displayName(dos) && current.hostName != host) {
      needAlias.push_back(current.hostName);
      current.hostName = host;
    } else {
      needAlias.push_back(host);
    }
  }

  std::sort(needAlias.begin(), needAlias.end());
  for (const std::string& host : needAlias) {
    std::string_view name = host;
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    const size_t dot = name.rfind('.');
    std::string base = aliasPart(name.substr(0, dot), 6);
    const std::string ext =
        dot == std::string_view::npos ? std::string{} : aliasPart(name.substr(dot + 1), kExtLen);
    if (base.empty()) base.push_back('_');
    for (uint32_t n = 1;; ++n) {
      std::string suffix(1, '~');
      suffix.append(std::to_string(n));
      std::string stem = base.substr(0, std::min(base.size(), kBaseLen - suffix.size()));
      stem.append(suffix);
      const FcbName alias = makeFcb(stem, ext);
      if (taken.insert(fcbKey(alias)).second) {
        named.push_back({host, alias});
        break;
      }
    }
  }

  std::sort(named.begin(), named.end(),
            [](const NamedEntry& a, const NamedEntry& b) { return a.dosName < b.dosName; });
  return named;
}

}  // namespace nuvexa::vdos
