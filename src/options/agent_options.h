// The command line of nuvexa-agent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuvexa {

struct DriveOption {
  char letter;              // 'A' .. 'Z'
  std::string folder;       // absolute host path
  uint64_t limitBytes = 0;  // 0: no limit
};

struct AgentOptions {
  std::string window;
  std::vector<DriveOption> drives;
  // Serve a window file that users other than its owner may write (and so drive the agent).
  bool allowSharedWindow = false;
  bool help = false;
  bool version = false;
  // nuvexa-pc: the .COM program to run; its window is optional (without one the program
  // finds no window service).
  std::string program;
  // nuvexa-pc: everything after the program, its command tail (PSP:80h), as given.
  std::vector<std::string> arguments;
  // nuvexa-pc: programs run first, in turn, each of which may stay resident (31h).
  std::vector<std::string> residents;
};

// Parses argv; on bad input returns false with one line in error.
bool parseAgentOptions(int argc, const char* const* argv, AgentOptions& options,
                       std::string& error);
// The same options for nuvexa-pc, plus the program to run (one argument that is no option).
bool parseMachineOptions(int argc, const char* const* argv, AgentOptions& options,
                         std::string& error);

// "10", "64K", "5M", "2G" (binary multiples); false for anything else or 0.
bool parseByteCount(const std::string& text, uint64_t& bytes);

// The help text: options, what they do, and the exit status.
std::string agentUsage();
// nuvexa-pc's --help.
std::string machineUsage();

}  // namespace nuvexa
