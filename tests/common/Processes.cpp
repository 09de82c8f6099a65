/*
 * Forks one process per child number, lets each do its work, and turns the wait statuses into test
 * failures in the parent.
 */
#include "tests/common/Processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace LqsTest {

// Memory changed by a child stays in the child. A failed EXPECT there does not alter its exit
// status, so work must throw to report a failure.
std::vector<int> RunInProcesses(int count, const std::function<void(int child)>& work) {
  std::vector<pid_t> children;
  for (int child = 0; child < count; ++child) {
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      // Children already started are still waited for, so the result may be shorter than count.
      break;
    }
    if (pid > 0) {
      children.push_back(pid);
      continue;
    }
    int status = 0;
    try {
      work(child);
    } catch (...) {
      status = 1;
    }
    // No destructors or exit handlers: they belong to the test's process.
    std::_Exit(status);
  }
  std::vector<int> statuses;
  for (const pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "waitpid failed for " << pid;
    statuses.push_back(status);
  }
  return statuses;
}

void ExpectEveryProcessSucceeded(const std::vector<int>& statuses, const std::string& what) {
  for (std::size_t child = 0; child < statuses.size(); ++child) {
    const int status = statuses[child];
    // The exit status has meaning only after a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "process " << child << " failed (" << what << "): wait status " << status;
  }
}

}  // namespace LqsTest
