/*
 * Keeps a two-way map between DOS aliases and long local names, and turns it into and out of the
 * text of a folder's NUVEXA.LFN. read fetches the file only when the folder's listing shows it,
 * and parse keeps only the lines that pass every check against that listing. set and remove change
 * both maps together, so an alias has at most one long name and a long name at most one alias.
 * Long names go through encode when written and decode when read, so a line never holds a raw
 * control byte or line end.
 */
#include "cli/long_names.h"

#include <cctype>
#include <set>

#include "host/dos_names.h"

namespace nuvexa::cli {

namespace {

constexpr size_t kLongestLocalName = 255;
constexpr size_t kBlockSize = 128;
constexpr const char* kHeader = "; nuvexa: the long names of this folder's aliases\r\n";

// '%' is escaped too, so that decode can take every '%' as the start of a %XX.
bool escaped(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%';
}

// Each escaped byte becomes '%' and two upper-case digits: a tab (0x09) is written %09, and '%'
// (0x25) is written %25.
std::string encode(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char raw : name) {
    const auto c = static_cast<unsigned char>(raw);
    if (escaped(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(raw);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
  return -1;
}

// The long name a line spells, or empty when a %XX in it is not one.
std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must come before the end: for "ab%4" at i = 2, i + 2 is 4, which is not below
    // the size 4, so the whole line gives an empty name.
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return "";
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

LongNames LongNames::parse(const std::string& text, const std::vector<DirEntry>& entries) {
  std::set<std::string> names;
  for (const DirEntry& entry : entries) names.insert(entry.name);
  LongNames result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string alias = dosNameOf(line.substr(0, space));
    const std::string longName = decode(line.substr(space + 1));
    // The first line for an alias wins, and a later line with the same alias is skipped; no alias
    // may name the long-names file itself.
    if (alias.empty() || alias == kLongNamesFile || names.count(alias) == 0 ||
        result.longOf_.count(alias) != 0) {
      continue;
    }
    if (!safeLocalName(longName) || longName.size() > kLongestLocalName) continue;
    // A long name may not equal an entry already in the folder, and the first line that claims it
    // keeps it, so the two maps stay exact inverses.
    if (names.count(longName) != 0 || result.aliasOf_.count(longName) != 0) continue;
    result.longOf_[alias] = longName;
    result.aliasOf_[longName] = alias;
  }
  return result;
}

LongNames LongNames::read(Client& client, const std::string& folder,
                          const std::vector<DirEntry>& entries) {
  bool present = false;
  for (const DirEntry& entry : entries) present |= !entry.directory && entry.name == kLongNamesFile;
  if (!present) return {};
  try {
    // 1 MiB in 128-byte blocks asks for at most 8192 blocks.
    const FileData file =
        client.get(joinDosPath(folder, kLongNamesFile), kLongNamesLimit / kBlockSize);
    std::string text(file.bytes.begin(), file.bytes.end());
    // With no LF at all, npos + 1 wraps to 0 and the whole text is dropped.
    if (text.size() >= kLongNamesLimit) text.erase(text.rfind('\n') + 1);  // a line cut short
    return parse(text, entries);
  } catch (const RefusedError&) {
    return {};
  }
}

std::string LongNames::longName(const std::string& alias) const {
  const auto found = longOf_.find(alias);
  return found == longOf_.end() ? "" : found->second;
}

std::string LongNames::alias(const std::string& longName) const {
  const auto found = aliasOf_.find(longName);
  return found == aliasOf_.end() ? "" : found->second;
}

void LongNames::set(const std::string& alias, const std::string& longName) {
  (void)remove(alias);
  // With A holding x and B holding y, set(A, y) drops A's line and B's line, which leaves A with y
  // alone.
  const auto before = aliasOf_.find(longName);
  if (before != aliasOf_.end()) (void)remove(before->second);
  longOf_[alias] = longName;
  aliasOf_[longName] = alias;
}

bool LongNames::remove(const std::string& alias) {
  const auto found = longOf_.find(alias);
  if (found == longOf_.end()) return false;
  aliasOf_.erase(found->second);
  longOf_.erase(found);
  return true;
}

std::vector<std::string> LongNames::aliases() const {
  std::vector<std::string> out;
  for (const auto& [alias, longName] : longOf_) out.push_back(alias);
  return out;
}

std::string LongNames::text() const {
  std::string out = kHeader;
  // std::map orders the lines by alias, so the same names always give the same text.
  for (const auto& [alias, longName] : longOf_) out += alias + " " + encode(longName) + "\r\n";
  return out;
}

}  // namespace nuvexa::cli
