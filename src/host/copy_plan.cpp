/*
 * Carries out a CopyPlan in order, asking about a cancel before each step and ending early when a
 * file copy says the copy is to stop, and lists one local folder's entries in name order for
 * planning.
 */
#include "host/copy_plan.h"

#include <algorithm>

namespace nuvexa {

CopyEnd runCopyPlan(const CopyPlan& plan, const CopyActions& actions) {
  for (const CopyStep& step : plan.steps()) {
    if (actions.cancelled && actions.cancelled()) return CopyEnd::cancelled;
    if (step.folder) {
      actions.makeFolder(step);
    } else if (!actions.copyFile(step)) {
      return CopyEnd::stopped;
    }
  }
  return CopyEnd::done;
}

std::vector<std::filesystem::path> localEntries(const std::filesystem::path& folder,
                                                std::error_code& failure) {
  std::vector<std::filesystem::path> children;
  // When the folder cannot be opened, the iterator starts at its end, so the result is empty with
  // failure set; the sort keeps the plan's order fixed, since directory_iterator gives entries in
  // no set order.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder, failure)) {
    children.push_back(entry.path());
  }
  std::sort(children.begin(), children.end());
  return children;
}

}  // namespace nuvexa
