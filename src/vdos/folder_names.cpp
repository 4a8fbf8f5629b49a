/*
 * Hands out DOS names for a folder's host names. For each alias basis, AliasNumbers keeps the
 * highest number ever given, a count of the aliases out and a min-heap of the numbers given back.
 * nameNewEntries first lets valid 8.3 names keep themselves, then asks AliasNumbers for aliases in
 * byte order. assignDosNames takes the same path with a fresh AliasNumbers and nothing in use.
 */
#include "vdos/folder_names.h"

#include <algorithm>
#include <unordered_set>

namespace nuvexa::vdos {

// The dot keeps base AB with extension C apart from base ABC with no extension.
std::string AliasNumbers::keyOf(const AliasBasis& basis) {
  std::string key = basis.base;
  key.push_back('.');
  key.append(basis.ext);
  return key;
}

FcbName AliasNumbers::take(std::string_view hostName, const InUse& inUse, uint32_t& number) {
  const AliasBasis basis = aliasBasisOf(hostName);
  // operator[] makes an empty Basis for a basis seen for the first time, so its numbering starts
  // at 1.
  Basis& state = bases_[keyOf(basis)];
  const auto later = std::greater<uint32_t>();
  // A returned number that a host name of the same spelling took meanwhile stays out of
  // the heap; it comes back only once this basis is forgotten.
  while (!state.returned.empty()) {
    // With std::greater the heap is a min-heap, so pop_heap moves the lowest returned number to
    // the back.
    std::pop_heap(state.returned.begin(), state.returned.end(), later);
    const uint32_t candidate = state.returned.back();
    state.returned.pop_back();
    const FcbName alias = aliasFcb(basis, candidate);
    if (!inUse(alias)) {
      ++state.live;
      number = candidate;
      return alias;
    }
  }
  // Each number is tried once per basis, so a folder of n names costs O(n) in all.
  for (;;) {
    const uint32_t candidate = ++state.highest;
    const FcbName alias = aliasFcb(basis, candidate);
    if (!inUse(alias)) {
      ++state.live;
      number = candidate;
      return alias;
    }
  }
}

void AliasNumbers::release(std::string_view hostName, uint32_t number) {
  const auto found = bases_.find(keyOf(aliasBasisOf(hostName)));
  // Number 0 marks a host name shown as itself, which took no number.
  if (found == bases_.end() || number == 0) return;
  Basis& state = found->second;
  // When the last alias of a basis goes, dropping the Basis drops highest and the heap too. Taking
  // 1, 2 and 3 and then releasing all three makes the next take start at 1 again.
  if (--state.live == 0) {
    bases_.erase(found);
    return;
  }
  state.returned.push_back(number);
  std::push_heap(state.returned.begin(), state.returned.end(), std::greater<uint32_t>());
}

std::vector<NamedEntry> nameNewEntries(std::vector<std::string> hostNames,
                                       const AliasNumbers::InUse& inUse, AliasNumbers& numbers) {
  // Sorting first makes both the claim on a shared 8.3 name and the order of the aliases
  // independent of the input order.
  std::sort(hostNames.begin(), hostNames.end());
  std::vector<NamedEntry> named;
  named.reserve(hostNames.size());
  std::unordered_map<FcbName, size_t, FcbHash> owner;  // DOS name -> index into named
  std::vector<std::string> needAlias;

  for (std::string& host : hostNames) {
    FcbName dos;
    if (!hostNameAsDos(host, dos) || inUse(dos)) {
      needAlias.push_back(std::move(host));
      continue;
    }
    const auto found = owner.find(dos);
    if (found == owner.end()) {
      owner.emplace(dos, named.size());
      named.push_back({std::move(host), dos, 0});
      continue;
    }
    // Names equal once upper-cased (dup.txt beside DUP.TXT): the upper-case one keeps it.
    NamedEntry& current = named[found->second];
    if (host == displayName(dos) && current.hostName != host) {
      needAlias.push_back(std::move(current.hostName));
      current.hostName = std::move(host);
    } else {
      needAlias.push_back(std::move(host));
    }
  }

  std::sort(needAlias.begin(), needAlias.end());
  // Aliases must also miss the DOS names claimed in this batch, which owner holds, including each
  // alias added below.
  const AliasNumbers::InUse taken = [&](const FcbName& name) {
    return owner.count(name) != 0 || inUse(name);
  };
  for (std::string& host : needAlias) {
    NamedEntry entry;
    entry.dosName = numbers.take(host, taken, entry.aliasNumber);
    entry.hostName = std::move(host);
    owner.emplace(entry.dosName, named.size());
    named.push_back(std::move(entry));
  }

  // owner rejects a second copy of any DOS name, so this order is total.
  std::sort(named.begin(), named.end(),
            [](const NamedEntry& a, const NamedEntry& b) { return a.dosName < b.dosName; });
  return named;
}

std::vector<NamedEntry> assignDosNames(std::vector<std::string> hostNames) {
  AliasNumbers numbers;
  return nameNewEntries(
      std::move(hostNames), [](const FcbName&) { return false; }, numbers);
}

}  // namespace nuvexa::vdos
