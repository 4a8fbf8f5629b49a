// The host library's local files and dates: a local time as DOS can keep it, a stamp a C++
// host gives the client, and the file a get commits.
#include "host/local_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/file_stamp.h"
#include "support/running_agent.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

std::string text(const FileStamp& s) {
  char out[48];
  std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour,
                s.minute, s.second);
  return out;
}

// Local times at and past either end of DOS's range, and what DOS keeps of each.
struct DateCase {
  FileStamp local;  // the local time, field by field
  FileStamp kept;   // as the DOS side keeps it (even seconds)
  bool clamped;
};
const DateCase kDates[] = {
    {{1975, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}, true},
    {{1979, 12, 31, 23, 59, 59}, {1980, 1, 1, 0, 0, 0}, true},
    {{1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}, false},
    {{2107, 12, 31, 23, 59, 59}, {2107, 12, 31, 23, 59, 58}, false},
    {{2108, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}, true},
    {{2150, 6, 15, 12, 0, 0}, {2107, 12, 31, 23, 59, 58}, true},
};

time_t localTimeOfCase(const FileStamp& s) {
  return localTime(s.year, s.month, s.day, s.hour, s.minute, s.second);
}

TEST(LocalDates, ALocalTimeOutsideDosRangeIsClampedNeverWrapped) {
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(text(c.local));
    bool clamped = !c.clamped;
    const FileStamp stamp = stampOf(localTimeOfCase(c.local), &clamped);
    EXPECT_EQ(clamped, c.clamped);
    // What the DOS side keeps of it: the packed date and time, unpacked.
    EXPECT_EQ(text(unpackStamp(packDate(stamp), packTime(stamp))), text(c.kept));
  }
  EXPECT_EQ(text(stampOf(localTime(1999, 7, 4, 13, 14, 15))), "1999-07-04 13:14:15");
}

// A stamp a C++ host gives the client directly: no field spills into another when packed.
TEST(LocalDates, AStampOutOfRangeIsBroughtToTheNearestDosKeeps) {
  const struct {
    FileStamp given;
    FileStamp kept;
  } cases[] = {
      {{1975, 6, 6, 6, 6, 6}, {1980, 1, 1, 0, 0, 0}},
      {{2150, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}},
      {{0, 0, 0, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
      {{2000, 13, 32, 24, 60, 61}, {2000, 12, 31, 23, 59, 59}},
      {{2000, 0, 0, 5, 6, 7}, {2000, 1, 1, 5, 6, 7}},
      {{2001, 2, 3, 4, 5, 6}, {2001, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.given));
    EXPECT_EQ(text(dosStamp(c.given)), text(c.kept));
  }
}

// Through a real agent: the client sends what DOS keeps, whatever stamp it was given.
TEST(LocalDates, ThePutOfAStampOutOfRangeLandsClamped) {
  RunningAgent agent;
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(text(c.local));
    const std::vector<uint8_t> bytes = {'d', 'o', 's'};
    ASSERT_NO_THROW(agent.client().put("C:\\DATED.TXT", FileData{bytes, c.local, 0x20}));
    struct stat st {};
    ASSERT_EQ(stat((agent.drivePath() / "DATED.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, localTimeOfCase(c.kept));
    EXPECT_EQ(text(agent.client().stat("C:\\DATED.TXT")), text(c.kept));
  }
}

// A committed file is whole under its final name, and no temporary is left beside it.
TEST(LocalFileSink, CommitLeavesTheWholeFileUnderItsNameAlone) {
  TempDir folder;
  const std::string path = (folder / "OUT.BIN").string();
  std::string content;
  for (size_t i = 0; content.size() < 200 * 1024 + 7; ++i) content += static_cast<char>(i * 7);
  LocalFileSink sink(path);
  const FileStamp stamp = {2001, 2, 3, 4, 5, 6};
  ASSERT_TRUE(sink.begin(stamp));
  for (size_t at = 0; at < content.size(); at += 128) {
    const std::string block = content.substr(at, 128);
    ASSERT_TRUE(sink.write(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  }
  ASSERT_TRUE(sink.commit(stamp, 0x20)) << sink.error();
  EXPECT_EQ(readFile(path), content);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"OUT.BIN"});
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, localTimeOfCase(stamp));
}

}  // namespace
}  // namespace nuvexa::test
