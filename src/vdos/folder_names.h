// How the entries of one host folder get their DOS names. A host name that is a valid 8.3
// name shows as itself; every other one gets an alias XXXXXX~N.EXT. Numbers are handed out
// per basis (the XXXXXX and EXT an alias is built from): the lowest number given back by a
// name that went away comes first, else the next one never used, so a whole folder of names
// with one basis is named in linear time and a number in use is never given twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vdos/dos_names.h"

namespace nuvexa::vdos {

struct FcbHash {
  size_t operator()(const FcbName& name) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(name.data(), name.size()));
  }
};

class AliasNumbers {
 public:
  // True for a DOS name the folder already uses (by an alias or a host name of its own).
  using InUse = std::function<bool(const FcbName&)>;

  // The alias for hostName with the lowest number that is free for its basis and whose
  // name is not in use; number receives N.
  FcbName take(std::string_view hostName, const InUse& inUse, uint32_t& number);
  // Gives back the number of an alias whose host name went away.
  void release(std::string_view hostName, uint32_t number);
  // Bases with at least one alias out; a basis whose aliases are all gone is forgotten.
  size_t basisCount() const { return bases_.size(); }

 private:
  struct Basis {
    uint32_t highest = 0;            // every number up to this one was handed out once
    uint32_t live = 0;               // aliases of this basis in use
    std::vector<uint32_t> returned;  // a min-heap of numbers given back
  };
  static std::string keyOf(const AliasBasis& basis);

  std::unordered_map<std::string, Basis> bases_;
};

struct NamedEntry {
  std::string hostName;
  FcbName dosName{};
  uint32_t aliasNumber = 0;  // 0 when the host name shows as itself
};

// DOS names for host names new to a folder whose names in use inUse reports. The result
// does not depend on the order of the input: valid 8.3 names keep their name unless it is
// in use (for names equal once upper-cased, the one already in upper case, else the first in
// byte order, keeps it); every other name, in byte order of the host names, gets an alias
// from numbers. Returned sorted by DOS name.
std::vector<NamedEntry> nameNewEntries(std::vector<std::string> hostNames,
                                       const AliasNumbers::InUse& inUse, AliasNumbers& numbers);

// The DOS names of every entry of a folder seen for the first time: the same host folder
// gives the same names on every run. Sorted by DOS name, which is a fresh listing's order.
std::vector<NamedEntry> assignDosNames(std::vector<std::string> hostNames);

}  // namespace nuvexa::vdos
