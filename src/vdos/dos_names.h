// DOS names: the 11-byte FCB form of 8.3 names, the characters DOS allows, wildcard
// patterns, device names and the short aliases given to host names that are not 8.3.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// What an alias XXXXXX~N.EXT is made of for one host name: up to six characters of its base
// and three of its extension, in the characters DOS allows.
struct AliasBasis {
  std::string base;
  std::string ext;
};
AliasBasis aliasBasisOf(std::string_view hostName);

// The alias with number n (1 and up): the base is shortened so that "~N" fits in eight.
FcbName aliasFcb(const AliasBasis& basis, uint32_t n);

}  // namespace nuvexa::vdos
