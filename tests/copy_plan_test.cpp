// The copy plan that get and put share: steps in order, the total for the progress, and
// where a cancel or a stopped file ends the execution.
#include "host/copy_plan.h"

#include <gtest/gtest.h>

namespace nuvexa {
namespace {

CopyPlan tree() {
  CopyPlan plan;
  plan.addFolder("C:\\P", "p");
  plan.addFile("C:\\P\\A.TXT", "p/A.TXT", 10);
  plan.addFolder("C:\\P\\SUB", "p/SUB");
  plan.addFile("C:\\P\\SUB\\B.TXT", "p/SUB/B.TXT", 32);
  return plan;
}

TEST(CopyPlan, RunsEveryStepInOrderUnlessCancelledOrStopped) {
  struct Case {
    const char* what;
    size_t cancelBefore;  // the step before which the cancel comes; past the end: none
    std::string stopAt;   // the file whose copy stops the whole copy
    CopyEnd end;
    std::vector<std::string> done;
  } cases[] = {
      {"all of it", 99, "", CopyEnd::done, {"p", "p/A.TXT", "p/SUB", "p/SUB/B.TXT"}},
      {"cancelled before the first step", 0, "", CopyEnd::cancelled, {}},
      {"cancelled between two steps", 2, "", CopyEnd::cancelled, {"p", "p/A.TXT"}},
      {"a file stops it", 99, "p/A.TXT", CopyEnd::stopped, {"p", "p/A.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CopyPlan plan = tree();
    EXPECT_EQ(plan.totalBytes(), 42u);
    std::vector<std::string> done;
    size_t asked = 0;
    const CopyEnd end =
        runCopyPlan(plan, {.makeFolder = [&](const CopyStep& step) { done.push_back(step.to); },
                           .copyFile =
                               [&](const CopyStep& step) {
                                 done.push_back(step.to);
                                 return step.to != c.stopAt;
                               },
                           .cancelled = [&] { return asked++ == c.cancelBefore; }});
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(done, c.done);
  }
}

}  // namespace
}  // namespace nuvexa
