// The file guard through its public API: recording, undo in the same and in
// a new guard, and the refusals that keep a recording from being lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/external/LqsGuard.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/TempDrives.h"

namespace {

using LqsPackage2::LqsGuard::Guard;
using LqsPackage2::LqsGuard::GuardPtr;
using LqsTest::ExpectAutomationError;

constexpr const char* kJournal = "C:\\Backup\\import.lqb";
constexpr const char* kFolder = "C:\\Backup";

class GuardTest : public LqsTest::TempDrives {
 protected:
  // A guard set up the way an opened package sets up its own.
  GuardPtr NewGuard(const std::string& journal = kJournal) const {
    GuardPtr guard = Guard::Create();
    guard->SetBackupFolder(kFolder);
    guard->SetBackupFile(journal);
    return guard;
  }
  GuardPtr Started() const {
    GuardPtr guard = NewGuard();
    guard->Start();
    return guard;
  }
  // What an extraction does: record the file, then replace it.
  void Overwrite(Guard& guard, const std::string& path, const std::string& bytes) const {
    guard.ProtectBeforeOverwrite(path);
    WriteFile(path, bytes);
  }
  static void EndKeeping(Guard& guard) {
    bool discard = false;
    guard.End(discard);
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(Host(path)); }
  std::size_t CopiesInBackupFolder() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Host(kFolder))) {
      if (entry.path().filename().string().rfind("lqsguard-", 0) == 0) ++count;
    }
    return count;
  }
};

TEST_F(GuardTest, UndoRestoresEveryOverwrittenFileByteForByte) {
  WriteFile("C:\\Proj\\a.txt", "first a");
  WriteFile("C:\\Proj\\sub\\b.bin", std::string("\0\x01\xff\r\n", 5));
  WriteFile("C:\\Proj\\empty.txt", "");
  GuardPtr guard = Started();
  EXPECT_TRUE(guard->IsActive());
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported a");
  Overwrite(*guard, "C:\\Proj\\sub\\b.bin", "imported b");
  Overwrite(*guard, "C:\\Proj\\empty.txt", "no longer empty");
  EXPECT_EQ(CopiesInBackupFolder(), 3u);

  guard->Undo(true, true);
  EXPECT_FALSE(guard->IsActive());
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "first a");
  EXPECT_EQ(ReadFile("C:\\Proj\\sub\\b.bin"), std::string("\0\x01\xff\r\n", 5));
  EXPECT_EQ(ReadFile("C:\\Proj\\empty.txt"), "");
  EXPECT_EQ(CopiesInBackupFolder(), 0u);

  // A second run has nothing left to do and changes nothing.
  WriteFile("C:\\Proj\\a.txt", "changed after the undo");
  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "changed after the undo");
}

TEST_F(GuardTest, AFileProtectedTwiceGetsItsFirstContentBack) {
  WriteFile("C:\\Proj\\a.txt", "original");
  GuardPtr guard = Started();
  Overwrite(*guard, "C:\\Proj\\a.txt", "second");
  Overwrite(*guard, "C:\\Proj\\a.txt", "third");
  // The same file under another spelling of its path is the same file.
  Overwrite(*guard, "C:\\Proj\\.\\a.txt", "fourth");
  EXPECT_EQ(CopiesInBackupFolder(), 1u);
  guard->Undo(false, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original");
}

TEST_F(GuardTest, UndoWithoutDeletingRunsTwiceWithTheSameResult) {
  WriteFile("C:\\Proj\\a.txt", "original");
  GuardPtr guard = Started();
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported");
  EndKeeping(*guard);
  guard->Undo(false, false);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original");
  WriteFile("C:\\Proj\\a.txt", "imported again");
  guard->Undo(false, false);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original");
  EXPECT_EQ(CopiesInBackupFolder(), 1u);
}

TEST_F(GuardTest, ANewGuardUndoesFromTheJournalAlone) {
  WriteFile("C:\\Proj\\a.txt", "original a");
  WriteFile("C:\\Proj\\b.txt", "original b");
  {
    GuardPtr guard = Started();
    Overwrite(*guard, "C:\\Proj\\a.txt", "imported a");
    Overwrite(*guard, "C:\\Proj\\b.txt", "imported b");
  }  // dropped while recording, as after a crash: the recording stays unfinished

  GuardPtr fresh = Guard::Create();
  fresh->SetBackupFile(kJournal);  // no backup folder: the journal names it
  fresh->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original a");
  EXPECT_EQ(ReadFile("C:\\Proj\\b.txt"), "original b");
  EXPECT_EQ(CopiesInBackupFolder(), 0u);
  // The undo finished the recording: the backup file can be used again.
  NewGuard()->Start();
}

TEST_F(GuardTest, EndKeepsOrDiscardsTheRecording) {
  WriteFile("C:\\Proj\\a.txt", "original");
  GuardPtr guard = Started();
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported");
  EndKeeping(*guard);
  EXPECT_FALSE(guard->IsActive());
  EXPECT_TRUE(Exists(kJournal));
  EXPECT_EQ(CopiesInBackupFolder(), 1u);

  // A finished recording is replaced by the next one, its copies with it.
  guard->Start();
  EXPECT_EQ(CopiesInBackupFolder(), 0u);
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported twice");
  bool discard = true;
  guard->End(discard);
  EXPECT_FALSE(Exists(kJournal));
  EXPECT_EQ(CopiesInBackupFolder(), 0u);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "imported twice");
}

}  // namespace
