#pragma once
// Running the standard tools (python3, unzip, xmllint) that tests read our
// files with.

#include <string>

namespace LqsTest {

struct CommandResult {
  int status = -1;  // the exit status; -1 when it could not run or was killed
  std::string output;  // what it wrote to standard output
};

// Runs a shell command as it stands (append " 2>&1" to see its errors too).
CommandResult RunCommand(const std::string& command);

// The text single-quoted for the shell.
std::string Quote(const std::string& text);

}  // namespace LqsTest
