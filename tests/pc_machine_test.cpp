// nuvexa-pc as a DOS machine for more than one program: a program that stays resident
// (31h) keeps its memory and its interrupt handlers, and the program run after it reaches
// them; the command line's limits. The programs are a few instructions each, as bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/agent_process.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

// Hooks INT 0Bh with a handler that answers ES = its own segment, then stays resident
// with 20h paragraphs (its PSP and code).
const std::string kResident = {
    '\xB8', '\x0B', '\x25',  // mov ax, 250Bh
    '\xBA', '\x10', '\x01',  // mov dx, 0110h (the handler)
    '\xCD', '\x21',          // int 21h
    '\xB8', '\x00', '\x31',  // mov ax, 3100h
    '\xBA', '\x20', '\x00',  // mov dx, 0020h
    '\xCD', '\x21',          // int 21h
    '\x0E',                  // 0110h: push cs
    '\x07',                  // pop es
    '\xCF',                  // iret
};

// Calls INT 0Bh and ends with (ES - CS) as its exit code.
const std::string kCaller = {
    '\xCD', '\x0B',  // int 0Bh
    '\x8C', '\xC0',  // mov ax, es
    '\x8C', '\xCB',  // mov bx, cs
    '\x29', '\xD8',  // sub ax, bx
    '\xB4', '\x4C',  // mov ah, 4Ch
    '\xCD', '\x21',  // int 21h
};

class PcMachine : public ::testing::Test {
 protected:
  std::optional<int> run(std::vector<std::string> arguments, std::string* errors = nullptr) {
    std::vector<std::string> all = {"--drive", "C=" + tree.path().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string error;
    auto machine = AgentProcess::start(NUVEXA_PC_PATH, all, error);
    if (!machine) {
      ADD_FAILURE() << error;
      return std::nullopt;
    }
    const std::optional<int> status = machine->wait(std::chrono::seconds(30));
    if (errors != nullptr) *errors = machine->errors();
    return status;
  }

  TempDir tree;
};

TEST_F(PcMachine, AResidentProgramServesTheProgramAfterIt) {
  writeFile(tree / "TSR.COM", kResident);
  writeFile(tree / "CALLER.COM", kCaller);
  // Alone, nobody answers INT 0Bh (no window): ES stays the caller's own segment.
  EXPECT_EQ(run({(tree / "CALLER.COM").string()}), 0);
  // After the resident program: its handler answers with its segment, 21h paragraphs
  // (20h kept and a control block) below the caller's.
  EXPECT_EQ(run({"--resident", (tree / "TSR.COM").string(), (tree / "CALLER.COM").string()}), 0xDF);
}

TEST_F(PcMachine, TheCommandTailHoldsAtMost126Characters) {
  writeFile(tree / "CALLER.COM", kCaller);
  std::string errors;
  EXPECT_EQ(run({(tree / "CALLER.COM").string(), std::string(125, 'x')}, &errors), 0);
  EXPECT_EQ(run({(tree / "CALLER.COM").string(), std::string(126, 'x')}, &errors), 2);
  EXPECT_NE(errors.find("command tail"), std::string::npos) << errors;
}

}  // namespace
}  // namespace nuvexa::test
