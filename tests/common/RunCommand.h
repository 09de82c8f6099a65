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

// Tests a ZIP file at a host path with 7-Zip (`7zz t`), which reads every
// member and checks its CRC, and expects it to pass. Where 7-Zip is not
// installed (CI installs it) the check is skipped with a note on standard
// output, and false is returned.
bool ExpectSevenZipPasses(const std::string& hostPath);

// The text single-quoted for the shell.
std::string Quote(const std::string& text);

}  // namespace LqsTest
