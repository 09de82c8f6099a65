// A real crash: a child process records and overwrites files in a loop and
// is killed at several points; a guard in the surviving process then undoes
// from the backup file alone and must give every file back byte for byte.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "src/external/LqsGuard.h"
#include "tests/guard/GuardFixture.h"

namespace {

using LqsPackage2::LqsGuard::Guard;
using LqsPackage2::LqsGuard::GuardPtr;

using LqsTest::kFolder;
using LqsTest::kJournal;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class GuardCrashTest : public LqsTest::GuardFixture {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    for (std::size_t n = 0; n < 8; ++n) {
      files.push_back("C:\\Proj\\lang\\file" + std::to_string(n) + ".bin");
      // An empty file, small ones and some of megabytes, so that kills land
      // inside copies too.
      const std::size_t size = n == 0 ? 0 : n % 3 == 1 ? std::size_t{4} << 20 : 1000 * n;
      originals.push_back(RandomBytes(size, static_cast<unsigned>(n)));
      imported.push_back(RandomBytes(size / 2 + 10, static_cast<unsigned>(n + 100)));
    }
  }

  // Runs `work` in a child, which reports once with "S" before it begins,
  // and kills it that many microseconds later.
  template <class Work>
  void KillDuring(Work&& work, int microseconds) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      try {
        (void)!write(channel[1], "S", 1);
        work();
      } catch (...) {
      }
      _exit(2);  // finished before the kill: the parent says so
    }
    close(channel[1]);
    pollfd wait{channel[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 20000), 1) << "the child did not begin";
    char mark = 0;
    ASSERT_EQ(read(channel[0], &mark, 1), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(channel[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";
  }

  std::vector<std::string> files;
  std::vector<std::string> originals;
  std::vector<std::string> imported;

  // Records and overwrites every file; the recording is left unfinished, as
  // by a crash during the import.
  void ImportUnfinished() const {
    GuardPtr guard = Guard::Create();
    guard->SetBackupFolder(kFolder);
    guard->SetBackupFile(kJournal);
    guard->Start();
    for (std::size_t n = 0; n < files.size(); ++n) {
      guard->ProtectBeforeOverwrite(files[n]);
      WriteFile(files[n], imported[n]);
    }
  }

  // The child: records and overwrites every file, pass after pass, until it
  // is killed; it reports "B" before each record and "P" after it. Never
  // returns.
  [[noreturn]] void RecordUntilKilled(int report) {
    try {
      GuardPtr guard = Guard::Create();
      guard->SetBackupFolder(kFolder);
      guard->SetBackupFile(kJournal);
      guard->Start();
      for (;;) {
        for (std::size_t n = 0; n < files.size(); ++n) {
          (void)!write(report, "B", 1);
          guard->ProtectBeforeOverwrite(files[n]);
          (void)!write(report, "P", 1);
          // Overwritten in place, in pieces, so that a kill can leave it half written.
          std::ofstream out(Host(files[n]), std::ios::binary | std::ios::trunc);
          const std::string& bytes = imported[n];
          for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024) {
            out.write(bytes.data() + at,
                      static_cast<std::streamsize>(std::min<std::size_t>(64 * 1024, bytes.size() - at)));
            out.flush();
          }
        }
      }
    } catch (...) {
      (void)!write(report, "X", 1);
      _exit(2);
    }
  }
};

TEST_F(GuardCrashTest, UndoInANewGuardRestoresEveryFileAfterAKillAtAnyPoint) {

  // Killed while the k-th record (counted from 1) is being made, some time
  // into it; records beyond the number of files find them already recorded.
  struct KillPoint {
    int record;
    int microseconds;
  };
  std::vector<KillPoint> points;
  for (const int record : {1, 2, 3, 5, 8, 12}) {
    for (const int microseconds : {0, 150, 400, 900, 2000, 5000}) points.push_back({record, microseconds});
  }
  for (const KillPoint& point : points) {
    SCOPED_TRACE("killed " + std::to_string(point.microseconds) + " us into record " +
                 std::to_string(point.record));
    for (std::size_t n = 0; n < files.size(); ++n) WriteFile(files[n], originals[n]);

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      RecordUntilKilled(channel[1]);
    }
    close(channel[1]);
    int begun = 0;
    bool failed = false;
    while (begun < point.record && !failed) {
      pollfd wait{channel[0], POLLIN, 0};
      ASSERT_EQ(poll(&wait, 1, 20000), 1) << "the child stopped reporting";
      char mark = 0;
      ASSERT_EQ(read(channel[0], &mark, 1), 1);
      failed = mark == 'X';
      if (mark == 'B') ++begun;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(point.microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(channel[0]);
    ASSERT_FALSE(failed) << "the child failed to record";
    ASSERT_TRUE(WIFSIGNALED(status));

    GuardPtr undo = Guard::Create();
    undo->SetBackupFile(kJournal);
    undo->Undo(true, true);
    for (std::size_t n = 0; n < files.size(); ++n) {
      EXPECT_TRUE(ReadFile(files[n]) == originals[n]) << files[n] << " differs from its original";
    }
    // No copy is left behind, not even one the kill cut short.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Host(kFolder))) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"import.lqb"});
    // A second undo, in yet another guard, finds nothing left to do.
    GuardPtr again = Guard::Create();
    again->SetBackupFile(kJournal);
    again->Undo(true, true);

    // The backup file takes a new recording, and discarding that one leaves
    // nothing behind.
    GuardPtr next = Guard::Create();
    next->SetBackupFolder(kFolder);
    next->SetBackupFile(kJournal);
    next->Start();
    bool discard = true;
    next->End(discard);
    EXPECT_TRUE(std::filesystem::is_empty(Host(kFolder)));
  }
}

// An undo that is itself killed part way is run again to the end.
TEST_F(GuardCrashTest, AnUndoKilledPartWayIsCompletedByTheNextOne) {
  for (const int microseconds : {0, 300, 1000, 3000, 6000, 10000, 15000}) {
    SCOPED_TRACE("undo killed after " + std::to_string(microseconds) + " us");
    for (std::size_t n = 0; n < files.size(); ++n) WriteFile(files[n], originals[n]);
    ImportUnfinished();
    KillDuring(
        [] {
          GuardPtr undo = Guard::Create();
          undo->SetBackupFile(kJournal);
          undo->Undo(true, true);
        },
        microseconds);
    GuardPtr undo = Guard::Create();
    undo->SetBackupFile(kJournal);
    undo->Undo(true, true);
    for (std::size_t n = 0; n < files.size(); ++n) {
      EXPECT_TRUE(ReadFile(files[n]) == originals[n]) << files[n] << " differs from its original";
    }
    GuardPtr next = Guard::Create();
    next->SetBackupFile(kJournal);
    next->DiscardRecording();
  }
}

// An undo killed while it writes a file back leaves that file's temporary
// beside it; the next undo removes it, and the temporaries an older version
// left beside the journal, but nothing else of a similar name.
TEST_F(GuardCrashTest, TheNextUndoRemovesTheTemporariesAKilledOneLeft) {
  for (std::size_t n = 0; n < files.size(); ++n) WriteFile(files[n], originals[n]);
  ImportUnfinished();
  const std::string journalLeftover = "C:\\Backup\\.lqsguard-0123456789ab.tmp";
  const std::vector<std::string> lookAlikes = {
      "C:\\Backup\\.lqsguard-0123.tmp",            // another length
      "C:\\Backup\\.lqsguard-0123456789AB.tmp",    // not the guard's digits
      "C:\\Proj\\lang\\.lqsguard-0123456789ab.tmp.txt",
      "C:\\Proj\\lang\\lqsguard-0123456789ab.tmp",
      "C:\\Proj\\lang\\.lqs0123456789abcdef.tmp",
  };
  for (const std::string& name : lookAlikes) WriteFile(name, "the host's own");
  const auto leftovers = [&] {
    std::vector<std::string> found;
    for (const char* folder : {kFolder, "C:\\Proj\\lang"}) {
      for (const auto& entry : std::filesystem::directory_iterator(Host(folder))) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 26 && name.rfind(".lqsguard-", 0) == 0 &&
            name.compare(22, 4, ".tmp") == 0 && name.find_first_not_of("0123456789abcdef", 10) == 22) {
          found.push_back(name);
        }
      }
    }
    return found;
  };

  // The child is killed (SIGKILL) as soon as its undo writes more than a
  // mebibyte into one file, which only a file written back does.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, [](int) { raise(SIGKILL); });
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      GuardPtr undo = Guard::Create();
      undo->SetBackupFile(kJournal);
      undo->Undo(true, true);
    } catch (...) {
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
  ASSERT_EQ(leftovers().size(), 1u) << "the kill left no temporary beside the file it wrote back";
  WriteFile(journalLeftover, "left by a start that was killed");

  GuardPtr undo = Guard::Create();
  undo->SetBackupFile(kJournal);
  undo->Undo(true, true);
  EXPECT_TRUE(leftovers().empty());
  for (const std::string& name : lookAlikes) EXPECT_EQ(ReadFile(name), "the host's own") << name;
  for (std::size_t n = 0; n < files.size(); ++n) {
    EXPECT_TRUE(ReadFile(files[n]) == originals[n]) << files[n] << " differs from its original";
  }
}

}  // namespace
