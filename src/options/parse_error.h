// One line for a command-line error from the parser, in the words both programs use, so that
// nuvexa-agent and nuvexa report a bad argument the same way.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace nuvexa {

inline std::string describeParseError(const CLI::ParseError& failure) {
  std::string text = failure.what();
  // "--window: 1 required TEXT missing" and the like: an option given without its value.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) != nullptr) {
    const size_t colon = text.find(':');
    return "option " + text.substr(0, colon) + " needs a value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&failure) != nullptr) {
    const size_t colon = text.find(':');
    std::string extras = colon == std::string::npos ? text : text.substr(colon + 1);
    while (!extras.empty() && extras.front() == ' ') extras.erase(extras.begin());
    return "unknown argument '" + extras + "'";
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace nuvexa
