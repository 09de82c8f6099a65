/*
 * Runs shell commands through a pipe, collecting their output and exit status for the tests that
 * call outside tools.
 */
#include "tests/common/RunCommand.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <iostream>

namespace LqsTest {

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  // fread gives 0 at the end of the output, which ends the loop; the last block may be shorter
  // than the buffer.
  while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
    result.output.append(buffer.data(), got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool ExpectSevenZipPasses(const std::string& hostPath) {
  // Static, so the shell is asked only once per test process.
  static const bool installed = RunCommand("command -v 7zz >/dev/null 2>&1").status == 0;
  if (!installed) {
    std::cout << "7zz is not installed (Debian package 7zip): 7-Zip's test of " << hostPath
              << " is skipped\n";
    return false;
  }
  const CommandResult result = RunCommand("7zz t -bd " + Quote(hostPath) + " 2>&1");
  EXPECT_EQ(result.status, 0) << "7zz t " << hostPath << "\n" << result.output;
  EXPECT_NE(result.output.find("Everything is Ok"), std::string::npos) << result.output;
  return true;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace LqsTest
