#pragma once
// Work run in several processes at once, for the files that processes
// share: each child is a fork of the test, so it sees the test's set-up.

#include <functional>
#include <string>
#include <vector>

namespace LqsTest {

// Runs `work(child)` for child = 0 .. count-1, each in a forked process,
// all at once, and waits for every one. A child whose work throws ends with
// status 1. Gives each child's wait status, in child order.
std::vector<int> RunInProcesses(int count, const std::function<void(int child)>& work);

// Expects every child of RunInProcesses to have ended with status 0.
void ExpectEveryProcessSucceeded(const std::vector<int>& statuses, const std::string& what);

}  // namespace LqsTest
