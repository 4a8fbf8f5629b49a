// DOS names: the 11-byte FCB form of 8.3 names, the characters DOS allows, wildcard
// patterns, device names and the short aliases given to host names that are not 8.3.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvexa::vdos {

// Base name in bytes 0..7, extension in 8..10, both padded with spaces, upper case.
using FcbName = std::array<char, 11>;

enum class NameStatus : uint8_t {
  ok,
  invalid,   // a character DOS forbids, two dots, an empty base name
  wildcard,  // '?' or '*' where wildcards are not allowed
};

// True for the characters DOS accepts in a name (after upper-casing).
bool isDosNameChar(unsigned char c);

// A name component as a DOS program gives it, cut to 8.3 and upper-cased as DOS does
// (LONGFILENAME.TXT becomes LONGFILE.TXT). With allowWildcards, '*' fills the rest of its
// field with '?' and whatever follows it in that field is ignored.
NameStatus toFcb(std::string_view component, bool allowWildcards, FcbName& out);

// The FCB forms of the "." and ".." entries.
FcbName dotFcb();
FcbName dotDotFcb();

// "BASE.EXT", or "BASE" without an extension.
std::string displayName(const FcbName& name);

// FCB-style match: each '?' of the pattern matches any byte, other bytes must be equal.
bool matchesPattern(const FcbName& pattern, const FcbName& name);
bool hasWildcards(const FcbName& name);

// CON, NUL, AUX, PRN, COM1-COM4, LPT1-LPT3 and CLOCK$, whatever the extension.
bool isDeviceName(const FcbName& name);
bool isNulDevice(const FcbName& name);

// The DOS name a host name shows as by itself, when it is already a valid 8.3 name once
// upper-cased (lower.txt -> LOWER.TXT); false for names that need an alias.
bool hostNameAsDos(std::string_view hostName, FcbName& out);

struct NamedEntry {
  std::string hostName;
  FcbName dosName;
};

// The DOS names of every entry of one host folder. The result does not depend on the
// order of the input: valid 8.3 names keep their name (for names equal once upper-cased,
// the one already in upper case, else the first in byte order, keeps it); every other
// name, in byte order of the host names, gets the first free alias XXXXXX~N.EXT.
// Returned sorted by DOS name, which is the listing order.
std::vector<NamedEntry> assignDosNames(std::vector<std::string> hostNames);

}  // namespace nuvexa::vdos
