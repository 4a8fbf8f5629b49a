// DOS names as a user of the tool types them: '/' or '\' between components, wildcards in
// the last component matched as DOS matches them, local names checked against the 8.3 rule
// and, when asked, given aliases of the XXXXXX~N.EXT shape the agent shows.
#pragma once

#include <set>
#include <string>

namespace nuvexa {

// '/' becomes '\'; a bare drive letter "C:" stays as it is.
std::string dosPath(const std::string& typed);
// The folder part and the last component of a DOS path ("C:\A\B.TXT" -> "C:\A", "B.TXT";
// "C:\B.TXT" -> "C:\", "B.TXT"; "B.TXT" -> "", "B.TXT").
std::string dosParent(const std::string& path);
std::string dosLeaf(const std::string& path);
bool hasWildcards(const std::string& name);
// Whether a typed destination ends in '/' or '\': it names a folder, which must be there.
bool namesFolder(const std::string& typed);
// DOS matching on the 8 + 3 fields: '?' one character, '*' the rest of its field; "*.*"
// and "*" match every name.
bool dosMatch(const std::string& pattern, const std::string& name);

// Whether a name the DOS side gave may become a local file name in the folder it is copied
// into: never a path of its own ('/'), '.', '..', empty or with a NUL, whatever an agent
// sends. Names of entries have passed the client's stricter check (dosEntryName) already;
// this one is for long names, which may hold any other character a local name can.
bool safeLocalName(const std::string& name);

// The DOS name for a local name that already is a valid 8.3 name (upper-cased), or empty.
std::string dosNameOf(const std::string& localName);
// A name of the XXXXXX~N.EXT shape for a local name, unique among `taken` (upper-case
// names); the name is added to `taken`.
std::string aliasFor(const std::string& localName, std::set<std::string>& taken);

}  // namespace nuvexa
