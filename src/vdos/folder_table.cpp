/*
 * Keeps a FolderTable in step with its folder. refreshTable frees the slots of vanished names and
 * trims free tail slots and spare capacity. It then steps the generation, names the new entries
 * through nameNewEntries and places them in the lowest free slots. freeSlot and place keep slots,
 * byDos, byHost and the alias numbers in agreement.
 */
#include "vdos/folder_table.h"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace nuvexa::vdos {
namespace {

void freeSlot(FolderTable& table, uint32_t index) {
  FolderSlot& slot = table.slots[index];
  table.byDos.erase(slot.dosName);
  table.byHost.erase(slot.hostName);
  // release reads hostName, so it must run before the slot is cleared.
  if (slot.aliasNumber != 0) table.aliases.release(slot.hostName, slot.aliasNumber);
  slot = FolderSlot{};
}

// Containers keep their capacity when they empty; a folder that shrank for good should
// not hold on to what it once needed.
void trim(FolderTable& table) {
  while (!table.slots.empty() && !table.slots.back().used()) table.slots.pop_back();
  // For example, 10 slots held in a capacity of 40: 40 exceeds 36, so the vector shrinks.
  if (table.slots.capacity() > 2 * table.slots.size() + 16) table.slots.shrink_to_fit();
  if (table.byDos.bucket_count() > 4 * table.byDos.size() + 16) table.byDos.rehash(0);
  if (table.byHost.bucket_count() > 4 * table.byHost.size() + 16) table.byHost.rehash(0);
}

void place(FolderTable& table, NamedEntry entry, uint32_t& nextFree) {
  while (nextFree < table.slots.size() && table.slots[nextFree].used()) ++nextFree;
  if (nextFree == table.slots.size()) table.slots.emplace_back();
  FolderSlot& slot = table.slots[nextFree];
  slot.dosName = entry.dosName;
  slot.aliasNumber = entry.aliasNumber;
  slot.addedIn = table.generation;
  slot.hostName = std::move(entry.hostName);
  table.byDos.emplace(slot.dosName, nextFree);
  table.byHost.emplace(slot.hostName, nextFree);
}

}  // namespace

int64_t FolderTable::lookup(const FcbName& name) const {
  const auto found = byDos.find(name);
  return found == byDos.end() ? int64_t{-1} : int64_t{found->second};
}

uint32_t FolderTable::generationEndingIn(uint8_t low) const {
  // For example, generation 261 (0x105) with low 3 gives back 2, so the result is 259 (0x103). At
  // generation 5, low 9 wraps to 252, which is past 5, so 5 is returned.
  const uint32_t back = (generation - low) & 0xFFu;
  // A byte from before the table's first generation cannot be; take the present one.
  return back > generation ? generation : generation - back;
}

void refreshTable(FolderTable& table, std::vector<std::string> hostNames) {
  {
    // The views point into hostNames, so the set must end before the names are moved out below.
    const std::unordered_set<std::string_view> present(hostNames.begin(), hostNames.end());
    for (uint32_t i = 0; i < table.slots.size(); ++i) {
      if (table.slots[i].used() && present.count(table.slots[i].hostName) == 0) {
        freeSlot(table, i);
      }
    }
  }
  trim(table);
  std::vector<std::string> added;
  for (std::string& name : hostNames) {
    if (table.byHost.count(name) == 0) added.push_back(std::move(name));
  }
  if (added.empty()) return;
  // Listings begun before this step leave the new entries out.
  ++table.generation;
  const AliasNumbers::InUse inUse = [&table](const FcbName& name) {
    return table.byDos.count(name) != 0;
  };
  uint32_t nextFree = 0;
  for (NamedEntry& entry : nameNewEntries(std::move(added), inUse, table.aliases)) {
    place(table, std::move(entry), nextFree);
  }
}

}  // namespace nuvexa::vdos
