// DOS names: 8.3 cutting, wildcard patterns and the aliases of host names that are not 8.3.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "vdos/dos_names.h"
#include "vdos/folder_names.h"

namespace nuvexa::vdos {
namespace {

// The status is ignored, so this helper is only for text known to convert.
FcbName fcbOf(std::string_view text) {
  FcbName name;
  toFcb(text, true, name);
  return name;
}

// Statuses other than ok become marker strings, so each case can compare a single string.
std::string fcb(std::string_view text, bool wildcards = true) {
  FcbName name;
  const NameStatus status = toFcb(text, wildcards, name);
  if (status == NameStatus::invalid) return "<invalid>";
  if (status == NameStatus::wildcard) return "<wildcard>";
  return std::string(name.data(), name.size());
}

// Components are cut to 8 and 3 without error; a '*' fills the rest of its field with '?'; a '?'
// counts as a wildcard only when wildcards are allowed.
TEST(DosNames, ComponentsBecomeFcbNamesAsDosCutsThem) {
  const struct {
    const char* input;
    bool wildcards;
    const char* expected;
  } cases[] = {
      {"foo.txt", false, "FOO     TXT"},
      {"LONGFILENAME.TXT", false, "LONGFILETXT"},  // cut silently to 8.3
      {"FOO.TXTX", false, "FOO     TXT"},
      {"TRAIL.", false, "TRAIL      "},
      {"CLOCK$", false, "CLOCK$     "},
      {"*.*", true, "???????????"},
      {"*", true, "????????   "},
      {"*.", true, "????????   "},
      {"*O.TXT", true, "????????TXT"},  // whatever follows '*' in its field is ignored
      {"F?O.*", true, "F?O     ???"},
      {"FOO*.T*", true, "FOO?????T??"},
      {"A?B.TXT", false, "<wildcard>"},
      {"A<B.TXT", false, "<invalid>"},
      {"A+B", false, "<invalid>"},
      {"A B", false, "<invalid>"},
      {"TWO.DOT.TXT", false, "<invalid>"},
      {".TXT", false, "<invalid>"},
      {"E\x82T.TXT", false, "<invalid>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fcb(c.input, c.wildcards), c.expected) << c.input;
  }
}

TEST(DosNames, PatternsMatchTheEightAndThreeFields) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "NOEXT", true},        {"*.*", "FOO.TXT", true},       {"*", "NOEXT", true},
      {"*", "FOO.TXT", false},       {"*.", "NOEXT", true},          {"*.", "FOO.TXT", false},
      {"F?O.*", "FXO.DAT", true},    {"F?O.*", "FOOBAR.TXT", false}, {"*O.TXT", "BAR.TXT", true},
      {"????????.???", "A.B", true}, {"FOO", "FOO.TXT", false},      {"foo.txt", "FOO.TXT", true},
  };
  for (const auto& c : cases) {
    FcbName pattern;
    FcbName name;
    // Only the pattern may hold wildcards; the name converts as a plain component.
    ASSERT_EQ(toFcb(c.pattern, true, pattern), NameStatus::ok);
    ASSERT_EQ(toFcb(c.name, false, name), NameStatus::ok);
    // Fields are compared as blank-padded FCB forms, so "FOO" has a blank extension and cannot
    // match "FOO.TXT".
    EXPECT_EQ(matchesPattern(pattern, name), c.matches) << c.pattern << " vs " << c.name;
  }
  // The "." and ".." entries match through their FCB forms, so "*.TXT" leaves ".." out.
  EXPECT_TRUE(matchesPattern(fcbOf("*.*"), dotFcb()));
  EXPECT_FALSE(matchesPattern(fcbOf("*.TXT"), dotDotFcb()));
}

// Only the name field decides, so "nul.txt" and "PRN.X" count as devices, while "CONX" and "COM5"
// below do not.
TEST(DosNames, DevicesAreKnownWhateverTheExtension) {
  for (const char* name : {"CON", "nul.txt", "AUX", "PRN.X", "COM1", "COM4", "LPT3", "CLOCK$"}) {
    EXPECT_TRUE(isDeviceName(fcbOf(name))) << name;
  }
  for (const char* name : {"CONX", "COM5", "LPT4", "NULL", "CLOCK"}) {
    EXPECT_FALSE(isDeviceName(fcbOf(name))) << name;
  }
}

// The pairs are sorted so that results compare equal however assignDosNames orders its output.
std::vector<std::pair<std::string, std::string>> aliases(std::vector<std::string> hosts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const NamedEntry& entry : assignDosNames(std::move(hosts))) {
    out.emplace_back(displayName(entry.dosName), entry.hostName);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DosNames, HostNamesThatAreNotEightThreeGetStableAliases) {
  const std::vector<std::string> hosts = {"lower.txt",
                                          "LongMixedCaseName.txt",
                                          "LongMixedCaseOther.txt",
                                          "a b.txt",
                                          "dup.txt",
                                          "DUP.TXT",
                                          ".hidden",
                                          "ab.cdef",
                                          "MiXed.TxT",
                                          "caf\xC3\xA9.txt",
                                          "con.txt",
                                          "x+y.txt",
                                          "TRAIL.",
                                          "verylongname_without_ext",
                                          "LONGMI~1.TXT"};
  // An alias is the upper-cased name with invalid characters replaced by '_', cut to six
  // characters plus ~N; a name that already exists as a real 8.3 name keeps its number free.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"AB~1.CDE", "ab.cdef"},
      {"AB~1.TXT", "a b.txt"},
      {"CAF_~1.TXT", "caf\xC3\xA9.txt"},
      {"CON~1.TXT", "con.txt"},  // a device name could never be reached
      {"DUP.TXT", "DUP.TXT"},    // the upper-case file keeps the name
      {"DUP~1.TXT", "dup.txt"},
      {"HIDDEN~1", ".hidden"},
      {"LONGMI~1.TXT", "LONGMI~1.TXT"},  // a real 8.3 name is never taken by an alias
      {"LONGMI~2.TXT", "LongMixedCaseName.txt"},
      {"LONGMI~3.TXT", "LongMixedCaseOther.txt"},
      {"LOWER.TXT", "lower.txt"},
      {"MIXED.TXT", "MiXed.TxT"},
      {"TRAIL~1", "TRAIL."},
      {"VERYLO~1", "verylongname_without_ext"},
      {"X_Y~1.TXT", "x+y.txt"},
  };
  EXPECT_EQ(aliases(hosts), expected);

  // Whatever order the host lists the folder in, the aliases are the same.
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> shuffled = hosts;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_EQ(aliases(shuffled), expected);
  }
}

// Numbers of two digits take one more character from the base, so ~10 and ~11 leave "LONGN" where
// ~1 to ~9 leave "LONGNA".
TEST(DosNames, AliasNumbersBeyondNineShortenTheBase) {
  std::vector<std::string> hosts;
  // The eleven names longname100 to longname110 take numbers in their sort order, so 108 gets ~9
  // and 109 gets the first two-digit number.
  for (int i = 0; i < 11; ++i) hosts.push_back("longname" + std::to_string(100 + i) + ".txt");
  std::map<std::string, std::string> byHost;
  for (const auto& [dos, host] : aliases(hosts)) byHost[host] = dos;
  EXPECT_EQ(byHost["longname100.txt"], "LONGNA~1.TXT");
  EXPECT_EQ(byHost["longname108.txt"], "LONGNA~9.TXT");
  EXPECT_EQ(byHost["longname109.txt"], "LONGN~10.TXT");
  EXPECT_EQ(byHost["longname110.txt"], "LONGN~11.TXT");
}

}  // namespace
}  // namespace nuvexa::vdos
