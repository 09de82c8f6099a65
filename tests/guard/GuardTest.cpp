// The file guard through its public API: recording, undo in the same and in
// a new guard, and the refusals that keep a recording from being lost.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "src/external/LqsGuard.h"
#include "tests/guard/GuardFixture.h"

namespace {

using LqsPackage2::LqsGuard::Guard;
using LqsPackage2::LqsGuard::GuardPtr;

using LqsTest::kFolder;
using LqsTest::kJournal;

class GuardTest : public LqsTest::GuardFixture {
 protected:
  // What an extraction does: record the file, then replace it by a new one.
  void Overwrite(Guard& guard, const std::string& path, const std::string& bytes) const {
    guard.ProtectBeforeOverwrite(path);
    WriteFile(path + ".new", bytes);
    std::filesystem::rename(Host(path + ".new"), Host(path));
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
  const std::string odd = "C:\\Proj\\100% s\xc3\xbc\xc3\x9f.txt";  // "100% süß.txt"
  WriteFile(odd, "odd name");
  ASSERT_EQ(chmod(Host("C:\\Proj\\empty.txt").c_str(), 0440), 0);
  LqsPackage2::FileSystem& fs = LqsPackage2::ThreadFileSystem();
  fs.SetHidden("C:\\Proj\\a.txt", true);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("C:\\Proj\\sub\\b.bin").c_str(), old, 0), 0);
  const bool privileged = geteuid() == 0;  // only then can a file belong to someone else
  if (privileged) {
    ASSERT_EQ(chown(Host("C:\\Proj\\sub\\b.bin").c_str(), 1234, 4321), 0);
  }
  GuardPtr guard = Started();
  EXPECT_TRUE(guard->IsActive());
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported a");
  Overwrite(*guard, "C:\\Proj\\sub\\b.bin", "imported b");
  guard->ProtectBeforeOverwrite("C:\\Proj\\empty.txt");
  ASSERT_EQ(chmod(Host("C:\\Proj\\empty.txt").c_str(), 0644), 0);
  WriteFile("C:\\Proj\\empty.txt", "no longer empty");
  Overwrite(*guard, odd, "imported odd");
  EXPECT_EQ(CopiesInBackupFolder(), 4u);
  EXPECT_EQ(guard->Inspect().backupFolder, kFolder);

  guard->Undo(true, true);
  EXPECT_FALSE(guard->IsActive());
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "first a");
  EXPECT_EQ(ReadFile("C:\\Proj\\sub\\b.bin"), std::string("\0\x01\xff\r\n", 5));
  EXPECT_EQ(ReadFile("C:\\Proj\\empty.txt"), "");
  EXPECT_EQ(ReadFile(odd), "odd name");
  struct stat st {};
  ASSERT_EQ(stat(Host("C:\\Proj\\empty.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);  // read-only again, as it was
  EXPECT_TRUE(fs.IsHidden("C:\\Proj\\a.txt"));
  EXPECT_FALSE(fs.IsHidden("C:\\Proj\\sub\\b.bin"));
  ASSERT_EQ(stat(Host("C:\\Proj\\sub\\b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  if (privileged) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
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
  // A second undo, in yet another guard, finds nothing left to do.
  WriteFile("C:\\Proj\\a.txt", "changed after the undo");
  GuardPtr again = Guard::Create();
  again->SetBackupFile(kJournal);
  again->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "changed after the undo");
  // The undo finished the recording: the backup file can be used again.
  NewGuard()->Start();
}

TEST_F(GuardTest, UndoWithoutEndLetsTheRecordingGoOn) {
  WriteFile("C:\\Proj\\a.txt", "original");
  GuardPtr guard = Started();
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported");
  guard->Undo(true, false);
  EXPECT_TRUE(guard->IsActive());
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original");
  EXPECT_EQ(CopiesInBackupFolder(), 0u);
  // Its copy is gone, so the file is recorded afresh.
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported again");
  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original");
}

TEST_F(GuardTest, EndKeepsOrDiscardsTheRecording) {
  WriteFile("C:\\Proj\\a.txt", "original");
  GuardPtr guard = Started();
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported");
  EndKeeping(*guard);
  EXPECT_FALSE(guard->IsActive());
  EXPECT_TRUE(Exists(kJournal));
  EXPECT_EQ(CopiesInBackupFolder(), 1u);

  // A finished recording that can still be undone is not replaced; once
  // the host discards it (the import is kept), the next one starts.
  EXPECT_THROW(guard->Start(), LqsPackage2::AutomationError);
  EXPECT_EQ(CopiesInBackupFolder(), 1u);
  guard->DiscardRecording();
  EXPECT_EQ(CopiesInBackupFolder(), 0u);
  guard->Start();
  Overwrite(*guard, "C:\\Proj\\a.txt", "imported twice");
  bool discard = true;
  guard->End(discard);
  EXPECT_FALSE(Exists(kJournal));
  EXPECT_EQ(CopiesInBackupFolder(), 0u);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "imported twice");
}

TEST_F(GuardTest, InspectTellsWhatABackupFileHoldsWithoutChangingIt) {
  using Summary = Guard::Summary;
  GuardPtr probe = NewGuard();
  const auto expect = [&](const Summary& want, const char* when) {
    SCOPED_TRACE(when);
    const std::string before = Exists(kJournal) ? ReadFile(kJournal) : "";
    const Summary seen = probe->Inspect();
    EXPECT_EQ(seen.exists, want.exists);
    EXPECT_EQ(seen.isJournal, want.isJournal);
    EXPECT_EQ(seen.finished, want.finished);
    EXPECT_EQ(seen.active, want.active);
    EXPECT_EQ(seen.backupFolder, want.backupFolder);
    EXPECT_EQ(seen.recorded, want.recorded);
    EXPECT_EQ(seen.toRestore, want.toRestore);
    EXPECT_EQ(seen.recordingId.empty(), !want.isJournal);
    if (Exists(kJournal)) {
      EXPECT_EQ(ReadFile(kJournal), before);
    }
    return seen;
  };
  const std::string a = "C:\\Proj\\a.txt";
  const std::string b = "C:\\Proj\\b.txt";
  WriteFile(a, "original a");
  WriteFile(b, "original b");
  expect({}, "no backup file yet");

  std::string id;
  {
    GuardPtr guard = Started();
    Overwrite(*guard, a, "imported a");
    Overwrite(*guard, b, "imported b");
    id = expect({true, true, false, true, "", kFolder, 2, {b, a}}, "while a guard records").recordingId;
    // The recording goes on and still owns the backup file.
    Overwrite(*guard, a, "imported a again");
    EXPECT_THROW(NewGuard()->Start(), LqsPackage2::AutomationError);
  }  // dropped while recording, as by a crash
  EXPECT_EQ(expect({true, true, false, false, "", kFolder, 2, {b, a}}, "after a crash").recordingId, id);

  GuardPtr undo = NewGuard();
  undo->Undo(false, true);
  EXPECT_EQ(undo->LastUndoRestored(), 2);
  expect({true, true, true, false, "", kFolder, 2, {b, a}}, "undone, copies kept");
  undo->Undo(true, true);
  EXPECT_EQ(undo->LastUndoRestored(), 0);  // both already hold what was recorded
  expect({true, true, true, false, "", kFolder, 2, {}}, "undone, copies deleted");
  EXPECT_EQ(ReadFile(a), "original a");
  EXPECT_EQ(ReadFile(b), "original b");

  WriteFile(kJournal, "the host's own notes");
  expect({true, false, false, false, "", "", 0, {}}, "a file that is not a journal");
}

}  // namespace
