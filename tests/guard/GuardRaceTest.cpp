// Guards of two processes that start on the same backup file at the same
// moment: exactly one of them records, and what it records can be undone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/automation/AutomationError.h"
#include "src/external/LqsGuard.h"
#include "tests/common/Processes.h"
#include "tests/guard/GuardFixture.h"

namespace {

using LqsPackage2::LqsGuard::Guard;
using LqsPackage2::LqsGuard::GuardPtr;

using LqsTest::kFolder;
using LqsTest::kJournal;

class GuardRaceTest : public LqsTest::GuardFixture {};

// Two children that go on only together: each tells the other it arrived
// and waits until the other did.
class Meeting {
 public:
  Meeting() {
    if (pipe(toFirst_) != 0 || pipe(toSecond_) != 0) ADD_FAILURE() << "pipe failed";
  }
  ~Meeting() {
    for (const int fd : {toFirst_[0], toFirst_[1], toSecond_[0], toSecond_[1]}) close(fd);
  }
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;
  void Meet(int child) const {
    char byte = 'm';
    (void)!write(child == 0 ? toSecond_[1] : toFirst_[1], &byte, 1);
    (void)!read(child == 0 ? toFirst_[0] : toSecond_[0], &byte, 1);
  }

 private:
  int toFirst_[2] = {-1, -1};
  int toSecond_[2] = {-1, -1};
};

TEST_F(GuardRaceTest, TwoProcessesStartingOnANewBackupFileGetOneRecordingThatUndoesWhole) {
  const std::string files[2] = {"C:\\Proj\\first.txt", "C:\\Proj\\second.txt"};
  for (int round = 0; round < 50 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_FALSE(std::filesystem::exists(Host(kJournal)));
    for (int child = 0; child < 2; ++child) WriteFile(files[child], "original " + std::to_string(child));
    const Meeting meeting;
    int outcomes[2];
    ASSERT_EQ(pipe(outcomes), 0);

    // 'S' started (and recorded its file), 'R' refused as beside an active
    // recording, 'X' anything else.
    const auto statuses = LqsTest::RunInProcesses(2, [&](int child) {
      char outcome = 'X';
      GuardPtr guard;
      try {
        guard = NewGuard();
        meeting.Meet(child);
        try {
          guard->Start();
          outcome = 'S';
        } catch (const LqsPackage2::AutomationError& error) {
          const std::string text = error.Description();
          if (error.Number() == 58 && text.find(kJournal) != std::string::npos &&
              text.find("still writing") != std::string::npos) {
            outcome = 'R';
          }
        }
        if (outcome == 'S') {
          // What an import does next: record the file, then overwrite it.
          guard->ProtectBeforeOverwrite(files[child]);
          std::ofstream(Host(files[child]), std::ios::binary | std::ios::trunc) << "imported";
        }
      } catch (...) {
        outcome = 'X';
      }
      (void)!write(outcomes[1], &outcome, 1);
      // The one recording goes on until the other process has tried.
      meeting.Meet(child);
      if (outcome == 'S') {
        bool discard = false;
        guard->End(discard);
      }
    });
    LqsTest::ExpectEveryProcessSucceeded(statuses, "racing starts");
    std::string seen(2, '?');
    ASSERT_EQ(read(outcomes[0], seen.data(), 2), 2);
    close(outcomes[0]);
    close(outcomes[1]);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 'S'), 1) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 'R'), 1) << seen;

    GuardPtr undo = NewGuard();
    undo->Undo(true, true);
    for (int child = 0; child < 2; ++child) {
      EXPECT_EQ(ReadFile(files[child]), "original " + std::to_string(child));
    }
    undo->DiscardRecording();
  }
}

}  // namespace
