// The guard's refusals and its handling of damaged recordings: every
// refusal names what it refused, and none of them loses a recording or a
// file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/LqsGuard.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/guard/GuardFixture.h"

namespace {

using LqsPackage2::LqsGuard::Guard;
using LqsPackage2::LqsGuard::GuardPtr;
using LqsTest::ExpectAutomationError;

using LqsTest::kFolder;
using LqsTest::kJournal;

// Drives a guard into refusals, injected faults and damaged journals, then checks both the raised
// error and what is left on disk. The usual path is: write files on the temporary drives, let one
// guard record them, overwrite some with "imported", and have a guard on the same backup file
// undo, discard or start again. Record drops its guard without End and so leaves an unfinished
// journal, while RecordFinished closes it. The state shared between guards is the journal and the
// copies in kFolder, so loops that reuse them must first discard, rewrite or wipe what the
// previous round left.
class GuardErrorsTest : public LqsTest::GuardFixture {
 protected:
  // A recording of `files` (each overwritten with "imported"), left
  // unfinished: the guard is dropped while it records.
  void Record(const std::vector<std::string>& files) const {
    // The guard lives only as long as this call, and End is never called, so the journal stays
    // without its end. Each file is protected before it is written, because the copy has to take
    // the original content.
    GuardPtr guard = Started();
    for (const std::string& file : files) {
      guard->ProtectBeforeOverwrite(file);
      WriteFile(file, "imported");
    }
  }
  // A finished recording of `files`, of which `overwritten` get "imported".
  void RecordFinished(const std::vector<std::string>& files, const std::vector<std::string>& overwritten,
                      const std::string& journal = kJournal) const {
    GuardPtr guard = NewGuard();
    guard->SetBackupFile(journal);
    guard->Start();
    // Files listed here but not in `overwritten` still hold their recorded content when the
    // recording ends, which gives an undo something it need not write.
    for (const std::string& file : files) guard->ProtectBeforeOverwrite(file);
    for (const std::string& file : overwritten) WriteFile(file, "imported");
    bool keep = false;
    guard->End(keep);
  }
  // Sets or clears a file's immutable flag; false where that cannot be done.
  static bool SetImmutable(const std::string& host, bool on) {
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first and only one bit is changed, so the file's other flags survive. If
    // the read fails, the && below skips the write, which would otherwise store flags built from
    // zero.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string ReadHostFile(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void WriteHostFile(const std::string& host, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the caller goes on.
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Lists host paths, not mapped ones, by looking in the folder itself instead of asking a guard.
  // The folder must exist, because directory_iterator throws otherwise.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(Host(kFolder))) {
      const std::string name = entry.path().filename().string();
      // Finding the prefix at position 0 is a "starts with" test; it leaves out the journal, which
      // lies in the same folder.
      if (name.rfind("lqsguard-", 0) == 0) copies.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting lets two listings be compared with ==.
    std::sort(copies.begin(), copies.end());
    return copies;
  }
};

TEST_F(GuardErrorsTest, RefusalsNameTheirCause) {
  WriteFile("C:\\Proj\\a.txt", "a");
  MakeFolder("C:\\Proj\\folder");
  // Opening a FIFO for reading normally blocks until a writer appears, so a guard that opened it
  // before looking at its type could hang here instead of refusing.
  ASSERT_EQ(mkfifo(Host("C:\\Proj\\pipe").c_str(), 0600), 0);
  const std::string start = "LqsGuard.Guard.Start";
  const std::string protect = "LqsGuard.Guard.ProtectBeforeOverwrite";
  // Three states are needed: `idle` has a backup file but was never started, `unset` has no backup
  // file, and `active` is recording into kJournal for the whole test.
  GuardPtr idle = NewGuard();
  GuardPtr unset = Guard::Create();
  GuardPtr active = Started();

  struct Case {
    const char* what;
    std::function<void()> action;
    int number;
    std::string source;
    std::vector<std::string> fragments;
  };
  bool keep = false;
  // The cases run in this order on the same three guards. Those that create a second guard on
  // kJournal rely on `active` still recording there.
  const std::vector<Case> cases = {
      {"start without a backup file", [&] { unset->Start(); }, 5, start, {"no backup file"}},
      {"undo without a backup file", [&] { unset->Undo(true, true); }, 5, "LqsGuard.Guard.Undo",
       {"no backup file"}},
      {"discard without a backup file", [&] { unset->DiscardRecording(); }, 5,
       "LqsGuard.Guard.DiscardRecording", {"no backup file"}},
      {"protect before start", [&] { idle->ProtectBeforeOverwrite("C:\\Proj\\a.txt"); }, 91, protect,
       {"no recording is active", "C:\\Proj\\a.txt"}},
      {"end before start", [&] { idle->End(keep); }, 91, "LqsGuard.Guard.End", {"no recording is active"}},
      {"protect a missing file", [&] { active->ProtectBeforeOverwrite("C:\\Proj\\missing.txt"); }, 53,
       protect, {"C:\\Proj\\missing.txt"}},
      {"protect on an unmapped drive", [&] { active->ProtectBeforeOverwrite("Q:\\x.txt"); }, 53, protect,
       {"Q:\\x.txt"}},
      {"protect a folder", [&] { active->ProtectBeforeOverwrite("C:\\Proj\\folder"); }, 75, protect,
       {"C:\\Proj\\folder", "not a regular file"}},
      {"protect a FIFO", [&] { active->ProtectBeforeOverwrite("C:\\Proj\\pipe"); }, 75, protect,
       {"C:\\Proj\\pipe", "not a regular file"}},
      {"protect the journal", [&] { active->ProtectBeforeOverwrite(kJournal); }, 5, protect,
       {kJournal, "part of the recording itself: its journal"}},
      {"protect a copy",
       [&] {
         // This call must succeed: it makes sure a copy exists for Copies().at(0). The copy's host
         // name is then put back behind C:\Backup\, since the guard takes mapped paths.
         active->ProtectBeforeOverwrite("C:\\Proj\\a.txt");
         const std::string copy = std::filesystem::path(Copies().at(0)).filename().string();
         active->ProtectBeforeOverwrite("C:\\Backup\\" + copy);
       },
       5, protect, {"C:\\Backup\\lqsguard-", "a backup copy"}},
      {"start twice", [&] { active->Start(); }, 58, start, {kJournal, "unfinished recording"}},
      {"start beside an active guard", [&] { NewGuard()->Start(); }, 58, start,
       {kJournal, "unfinished recording", "still writing"}},
      {"undo beside an active guard", [&] { NewGuard()->Undo(true, true); }, 70, "LqsGuard.Guard.Undo",
       {kJournal, "still recording"}},
      {"discard beside an active guard", [&] { NewGuard()->DiscardRecording(); }, 70,
       "LqsGuard.Guard.DiscardRecording", {kJournal, "still recording"}},
      {"undo without a journal",
       [&] {
         // A backup file of its own keeps this case away from kJournal, where the refusal would be
         // 70 for the active recording instead of 53 for the missing journal.
         GuardPtr other = NewGuard();
         other->SetBackupFile("C:\\Backup\\none.lqb");
         other->Undo(true, true);
       },
       53, "LqsGuard.Guard.Undo", {"C:\\Backup\\none.lqb", "no backup journal"}},
      {"start in a missing folder",
       [&] {
         GuardPtr other = NewGuard();
         // The backup folder is set apart from the backup file's, and the expected text names the
         // journal's path, so the refusal is tied to where the journal would go.
         other->SetBackupFolder("C:\\Elsewhere");
         other->SetBackupFile("C:\\Missing\\x.lqb");
         other->Start();
       },
       76, start, {"C:\\Missing\\x.lqb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only AutomationError is examined here. An action that raises nothing is reported as a
    // failure, and the loop goes on to the remaining cases.
    try {
      c.action();
      ADD_FAILURE() << "nothing was raised";
    } catch (const LqsPackage2::AutomationError& error) {
      EXPECT_EQ(error.Number(), c.number) << error.what();
      EXPECT_EQ(error.Source(), c.source) << error.what();
      for (const std::string& fragment : c.fragments) {
        EXPECT_NE(error.Description().find(fragment), std::string::npos)
            << error.Description() << " lacks " << fragment;
      }
    }
  }
  EXPECT_TRUE(active->IsActive());  // no refusal disturbed the recording
  EXPECT_FALSE(idle->IsActive());
}

TEST_F(GuardErrorsTest, StartNeverReplacesAnUnfinishedRecordingOrAForeignFile) {
  WriteFile("C:\\Proj\\a.txt", "original");
  {
    GuardPtr crashed = Started();
    crashed->ProtectBeforeOverwrite("C:\\Proj\\a.txt");
    WriteFile("C:\\Proj\\a.txt", "imported");
  }  // never ended
  // The journal's bytes are kept so that the refused Start can be shown to have changed nothing,
  // not even by appending.
  const std::string journal = ReadFile(kJournal);
  GuardPtr next = NewGuard();
  ExpectAutomationError([&] { next->Start(); }, 58, "LqsGuard.Guard.Start",
                        {kJournal, "holds an unfinished recording; undo or discard it first"});
  EXPECT_FALSE(next->IsActive());
  EXPECT_EQ(ReadFile(kJournal), journal);
  EXPECT_EQ(Copies().size(), 1u);
  // Discarding keeps the files as they are and frees the backup file.
  next->DiscardRecording();
  EXPECT_TRUE(Copies().empty());
  EXPECT_FALSE(std::filesystem::exists(Host(kJournal)));
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "imported");
  // The guard that was refused is used again: a failed Start must not leave it unable to start
  // once the backup file is free.
  next->Start();
  bool keep = false;
  next->End(keep);

  // A file that is not a journal is not taken over; an empty one is.
  WriteFile("C:\\Backup\\notes.txt", "the host's own notes");
  next->SetBackupFile("C:\\Backup\\notes.txt");
  // The same foreign file gives two numbers: 58 when Start would have to replace it, 75 when Undo
  // or DiscardRecording would have to read it as a journal.
  ExpectAutomationError([&] { next->Start(); }, 58, "LqsGuard.Guard.Start",
                        {"C:\\Backup\\notes.txt", "not a backup journal"});
  ExpectAutomationError([&] { next->Undo(true, true); }, 75, "LqsGuard.Guard.Undo",
                        {"C:\\Backup\\notes.txt", "not a backup journal"});
  ExpectAutomationError([&] { next->DiscardRecording(); }, 75, "LqsGuard.Guard.DiscardRecording",
                        {"C:\\Backup\\notes.txt", "not deleted"});
  EXPECT_EQ(ReadFile("C:\\Backup\\notes.txt"), "the host's own notes");
  WriteFile("C:\\Backup\\empty.lqb", "");
  GuardPtr fresh = NewGuard();
  fresh->SetBackupFile("C:\\Backup\\empty.lqb");
  fresh->Start();
  EXPECT_TRUE(fresh->IsActive());
}

TEST_F(GuardErrorsTest, AJournalOfAnotherFormatVersionIsNeitherReplacedNorRead) {
  // The line is built by hand as tab-separated fields followed by their CRC-32. The checksum has
  // to match, or the line could be refused as damaged before its version counts.
  std::string header = "LQSGUARD\t2\tabc\tC:\\Backup";
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  // The seal is a tab, eight hex digits and a line feed, 10 characters, plus the terminating null:
  // 11 bytes, which fit in 16. The checksum covers the text before that tab.
  char sealed[16];
  std::snprintf(sealed, sizeof sealed, "\t%08lx\n", static_cast<unsigned long>(crc));
  header += sealed;
  WriteFile(kJournal, header);
  GuardPtr guard = NewGuard();
  ExpectAutomationError([&] { guard->Start(); }, 58, "LqsGuard.Guard.Start", {kJournal, "format version 2"});
  ExpectAutomationError([&] { guard->Undo(true, true); }, 75, "LqsGuard.Guard.Undo",
                        {kJournal, "format version 2 is not supported"});
  ExpectAutomationError([&] { guard->DiscardRecording(); }, 75, "LqsGuard.Guard.DiscardRecording",
                        {kJournal, "not deleted"});
  EXPECT_EQ(ReadFile(kJournal), header);
}

TEST_F(GuardErrorsTest, ADamagedOrMissingCopyStopsTheUndoBeforeAnythingIsWritten) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing copy" : "damaged copy");
    WriteFile("C:\\Proj\\a.txt", "original a");
    WriteFile("C:\\Proj\\b.txt", "original b");
    Record({"C:\\Proj\\a.txt", "C:\\Proj\\b.txt"});
    const std::vector<std::string> copies = Copies();
    ASSERT_EQ(copies.size(), 2u);
    // The copy of a.txt, the older record, is checked only after b.txt's.
    const auto first = [](const std::string& copy) { return copy.size() > 2 && copy.compare(copy.size() - 2, 2, "-1") == 0; };
    // The copy of the file recorded first has a name ending in "-1", and Record was given a.txt
    // first. With two copies, if copies[0] lacks that ending, copies[1] is taken to be a's. The
    // size test in `first` keeps size() - 2 from wrapping below zero.
    const std::string copyOfA = first(copies[0]) ? copies[0] : copies[1];
    if (missing) {
      std::filesystem::remove(copyOfA);
    } else {
      // "original a" has 10 bytes; cutting the copy to 3 leaves a file that exists and can be
      // opened but no longer holds what was recorded.
      std::filesystem::resize_file(copyOfA, 3);
    }
    ExpectAutomationError([&] { NewGuard()->Undo(true, true); }, missing ? 53 : 75, "LqsGuard.Guard.Undo",
                          {"C:\\Proj\\a.txt", missing ? "lqsguard-" : "is damaged"});
    EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "imported");
    // This is the telling check. The copy of b.txt is intact and comes first, so an undo that
    // verified and wrote file by file would already have restored b.txt before it met the bad
    // copy.
    EXPECT_EQ(ReadFile("C:\\Proj\\b.txt"), "imported");
    // The failed undo leaves the recording in place, and the next round's Start would be refused
    // with 58 while it is there.
    NewGuard()->DiscardRecording();
  }
}

TEST_F(GuardErrorsTest, AFileOnAnUnmappedRootStopsTheUndoBeforeAnythingIsWritten) {
  WriteFile("C:\\Proj\\a.txt", "original a");
  WriteFile("D:\\Other\\b.txt", "original b");
  // D:\Other\b.txt is recorded first and so comes last in the undo. An undo that resolved each
  // path only when writing it would have restored a.txt before failing on the missing drive.
  Record({"D:\\Other\\b.txt", "C:\\Proj\\a.txt"});
  const auto mapping = LqsPackage2::PathMapping::Snapshot();
  LqsPackage2::PathMapping::Unmap("D:");  // a new process that lacks that drive
  ExpectAutomationError([&] { NewGuard()->Undo(true, true); }, 76, "LqsGuard.Guard.Undo",
                        {"D:\\Other\\b.txt"});
  // The mapping has to be back before D: is read below. The second undo then shows that the
  // refused one used up nothing of the recording.
  LqsPackage2::PathMapping::Restore(mapping);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "imported");
  NewGuard()->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "original a");
  EXPECT_EQ(ReadFile("D:\\Other\\b.txt"), "original b");
}

TEST_F(GuardErrorsTest, ATornLastRecordIsIgnoredAndEveryCompleteOneUndone) {
  const std::vector<std::string> files = {"C:\\Proj\\a.txt", "C:\\Proj\\b.txt", "C:\\Proj\\c.txt"};
  for (const std::string& file : files) WriteFile(file, "original " + file);
  Record(files);
  // The journal as a crash would leave it: header, three records, no end.
  std::string journal = ReadFile(kJournal);
  // Each entry is the offset just past a line feed: lineEnds[0] ends the header and lineEnds[n +
  // 1] ends the record of files[n]. Three files therefore give four entries.
  std::vector<std::size_t> lineEnds;
  for (std::size_t at = journal.find('\n'); at != std::string::npos; at = journal.find('\n', at + 1)) {
    lineEnds.push_back(at + 1);
  }
  ASSERT_EQ(lineEnds.size(), 4u);

  // The copies' bytes are saved because a round can end with a Start that takes the backup file
  // over; the next round needs them back as they were.
  std::vector<std::pair<std::string, std::string>> copies;
  for (const std::string& copy : Copies()) copies.emplace_back(copy, ReadHostFile(copy));

  // The cuts run from the bare header to one byte short of the third record's end, so c.txt never
  // has a whole record.
  for (std::size_t cut = lineEnds[0]; cut < lineEnds[3]; ++cut) {
    SCOPED_TRACE("journal cut at byte " + std::to_string(cut));
    for (const std::string& file : files) WriteFile(file, "imported");
    for (const auto& [copy, bytes] : copies) WriteHostFile(copy, bytes);
    WriteFile(kJournal, journal.substr(0, cut));
    NewGuard()->Undo(false, true);
    for (std::size_t n = 0; n < files.size(); ++n) {
      // A record counts only with its line feed. At cut == lineEnds[1] a.txt is restored and b.txt
      // is not; one byte less, and a.txt also stays "imported".
      const bool whole = lineEnds[n + 1] <= cut;
      EXPECT_EQ(ReadFile(files[n]), whole ? "original " + files[n] : "imported");
    }
    // The undo closed the recording after its last whole record (not after
    // the torn one, which would make it damage). It kept the copies, so a
    // recording with a whole record can still be undone and is not replaced.
    GuardPtr next = NewGuard();
    EXPECT_TRUE(next->Inspect().finished);
    EXPECT_NO_THROW(next->Undo(false, false));
    // From lineEnds[1] on, at least the record of a.txt is whole and Start must refuse. Below it
    // nothing can be restored, so Start may take the file over.
    if (lineEnds[1] <= cut) {
      EXPECT_THROW(next->Start(), LqsPackage2::AutomationError);
    } else {
      next->Start();
      bool keep = false;
      next->End(keep);
    }
  }
}

TEST_F(GuardErrorsTest, DamageInsideTheJournalRestoresTheRestAndIsReported) {
  const std::vector<std::string> files = {"C:\\Proj\\a.txt", "C:\\Proj\\b.txt", "C:\\Proj\\c.txt"};
  for (const std::string& file : files) WriteFile(file, "original " + file);
  Record(files);
  std::string journal = ReadFile(kJournal);
  // The changed byte turns the recorded path into C:\Proj\x.txt, which is still a well-formed
  // path. Only the checksum shows that the record must not be used.
  const std::size_t second = journal.find("b.txt");
  ASSERT_NE(second, std::string::npos);
  journal[second] = 'x';  // line 3, the record of b.txt, no longer matches its checksum
  WriteFile(kJournal, journal);
  // Unlike a torn last record, damage with whole records after it is raised as an error, yet the
  // records on both sides of it are still undone, as the contents below show.
  ExpectAutomationError([&] { NewGuard()->Undo(true, true); }, 75, "LqsGuard.Guard.Undo",
                        {kJournal, "damaged at line 3"});
  EXPECT_EQ(ReadFile(files[0]), "original " + files[0]);
  EXPECT_EQ(ReadFile(files[1]), "imported");
  EXPECT_EQ(ReadFile(files[2]), "original " + files[2]);
  EXPECT_EQ(ReadFile(kJournal), journal);  // kept as found, copies too
  EXPECT_EQ(Copies().size(), 3u);
}

// A write that fails part way (here: the file-size limit, as a full disk
// would) leaves neither a stray copy nor a torn record; the recording goes
// on and undoes what it holds.
TEST_F(GuardErrorsTest, AFailedWriteTakesItselfBackAndTheRecordingGoesOn) {
  // At 64 KiB this file is four times the 16 KiB limit set below, so its copy fails part way and
  // not at the first byte.
  WriteFile("C:\\Proj\\big.bin", std::string(64 * 1024, 'b'));
  WriteFile("C:\\Proj\\small.txt", "small");
  WriteFile("C:\\Proj\\later.txt", "later");
  GuardPtr guard = Started();
  const std::string journal = ReadFile(kJournal);

  // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. When it
  // is ignored, the write fails with EFBIG and the guard gets an error to handle.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto limit = [&](rlim_t bytes) {
    rlimit lower = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again.
    lower.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  };
  // The copy cannot be written whole.
  limit(16 * 1024);
  ExpectAutomationError([&] { guard->ProtectBeforeOverwrite("C:\\Proj\\big.bin"); }, 61,
                        "LqsGuard.Guard.ProtectBeforeOverwrite", {"C:\\Proj\\big.bin", "lqsguard-"});
  EXPECT_TRUE(Copies().empty());
  // The record cannot be appended whole: the copy fits, the line does not.
  limit(journal.size() + 20);
  ExpectAutomationError([&] { guard->ProtectBeforeOverwrite("C:\\Proj\\small.txt"); }, 61,
                        "LqsGuard.Guard.ProtectBeforeOverwrite", {kJournal});
  // The limit holds for the whole process, so it is lifted before anything else is written.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  // The journal must equal its state right after Start: whatever part of the record was written
  // has been cut off again, or the next record would follow a torn one.
  EXPECT_EQ(ReadFile(kJournal), journal);
  EXPECT_TRUE(Copies().empty());

  // This file failed a moment ago. That its content comes back below shows the failed attempt did
  // not leave it counted as already protected.
  guard->ProtectBeforeOverwrite("C:\\Proj\\small.txt");
  guard->ProtectBeforeOverwrite("C:\\Proj\\later.txt");
  WriteFile("C:\\Proj\\small.txt", "imported");
  WriteFile("C:\\Proj\\later.txt", "imported");
  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\Proj\\small.txt"), "small");
  EXPECT_EQ(ReadFile("C:\\Proj\\later.txt"), "later");
}

// A guard whose Start failed recorded nothing. Its Undo must leave what
// the backup file held alone (undoing an earlier recording would throw away
// the work done since), and a Start cut short leaves nothing in the way of
// the next one.
TEST_F(GuardErrorsTest, UndoAfterAFailedStartLeavesTheEarlierRecordingAlone) {
  namespace FI = LqsPackage2::FaultInjection;
  // What the backup file holds before the failing Start: nothing, a recording already undone, or
  // one that can still be undone.
  enum Earlier { kNone, kUndone, kUndoable };
  struct Case {
    const char* step;
    Earlier earlier;
    unsigned kind;  // 0: refused without a fault
    // The fault hits the n-th operation of its kind. For kFlush, 1 is the journal itself and 2 is
    // its folder.
    std::uint64_t n;
  };
  const Case cases[] = {
      {"creating the journal", kNone, FI::kCreate, 1},
      {"writing the header of a new journal", kNone, FI::kWrite, 1},
      {"flushing a new journal", kNone, FI::kFlush, 1},
      {"flushing the folder of a new journal", kNone, FI::kFlush, 2},
      {"writing the header over an undone recording", kUndone, FI::kWrite, 1},
      {"flushing it", kUndone, FI::kFlush, 1},
      {"flushing its folder", kUndone, FI::kFlush, 2},
      {"refused: the earlier recording can still be undone", kUndoable, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Without a fresh folder, the journal left by one case would decide whether the next one's
    // Start succeeds.
    LqsTest::RemoveHostTree(Host(kFolder));
    MakeFolder(kFolder);
    WriteFile("C:\\Proj\\a.txt", "before the earlier import");
    if (c.earlier != kNone) {
      RecordFinished({"C:\\Proj\\a.txt"}, {"C:\\Proj\\a.txt"});
      if (c.earlier == kUndone) NewGuard()->Undo(true, true);
    }
    // This content differs from both the recorded and the imported one, so a wrongly undone
    // earlier recording would show up in the file.
    WriteFile("C:\\Proj\\a.txt", "work done since");

    GuardPtr guard = NewGuard();
    // The fault is armed after the preparation, so that only Start's own operations are counted,
    // and disarmed before Undo, which has to run without faults.
    if (c.kind != 0) FI::Arm(c.n, c.kind);
    EXPECT_THROW(guard->Start(), LqsPackage2::AutomationError);
    FI::Disarm();
    if (c.kind != 0) {
      // Without this check a Start that failed for some other reason, or never reached the
      // intended step, would pass unnoticed.
      EXPECT_TRUE(FI::Fired());
    }
    EXPECT_NO_THROW(guard->Undo(true, true));
    EXPECT_EQ(guard->LastUndoRestored(), 0);
    EXPECT_EQ(ReadFile("C:\\Proj\\a.txt"), "work done since");
    // The earlier recording must still block a new Start if it could be undone. In the other
    // cases, a successful Start shows that the failed one left no half-written journal in the way.
    if (c.earlier == kUndoable) {
      EXPECT_THROW(NewGuard()->Start(), LqsPackage2::AutomationError);
    } else {
      EXPECT_NO_THROW(NewGuard()->Start());
    }
  }
}

// Start takes a backup file over only when nothing in it can still be
// restored; otherwise the journal and its copies stay as they are.
TEST_F(GuardErrorsTest, StartTakesOverOnlyABackupFileWithNothingLeftToRestore) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool takenOver;
  };
  const std::string a = "C:\\Proj\\a.txt";
  // Takes a genuine header line, line feed included, from an empty recording, so the torn variants
  // below are cut from what the guard really writes. The recording it makes in kJournal is then
  // overwritten by the caller.
  const auto header = [&] {
    GuardPtr guard = Started();
    bool keep = false;
    guard->End(keep);
    const std::string journal = ReadFile(kJournal);
    return journal.substr(0, journal.find('\n') + 1);
  };
  const std::vector<Case> cases = {
      {"finished, never undone", [&] { RecordFinished({a}, {a}); }, false},
      {"finished, undone without deleting its copies (an undo writes them again)",
       [&] {
         RecordFinished({a}, {a});
         // With false as the first argument the undo keeps its copies, so the recording stays
         // undoable and Start must go on refusing it.
         NewGuard()->Undo(false, false);
       },
       false},
      {"finished and undone",
       [&] {
         RecordFinished({a}, {a});
         NewGuard()->Undo(true, true);
       },
       true},
      {"finished with nothing recorded", [&] { RecordFinished({}, {}); }, true},
      {"empty", [&] { WriteFile(kJournal, ""); }, true},
      {"a header torn by a crash",
       [&] {
         const std::string line = header();
         WriteFile(kJournal, line.substr(0, line.size() / 2));
       },
       true},
      {"a header without its line end",
       [&] {
         const std::string line = header();
         // Only the line feed is missing here, yet the file is treated like the half header: a
         // line without its end does not count as written.
         WriteFile(kJournal, line.substr(0, line.size() - 1));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LqsTest::RemoveHostTree(Host(kFolder));
    MakeFolder(kFolder);
    WriteFile(a, "original");
    c.prepare();
    // Both are read after the preparation and before Start, as the state a refused Start must
    // leave untouched.
    const std::string journal = ReadFile(kJournal);
    const std::vector<std::string> copies = Copies();
    GuardPtr next = NewGuard();
    if (c.takenOver) {
      next->Start();
      EXPECT_TRUE(next->IsActive());
      EXPECT_TRUE(Copies().empty());
      bool keep = false;
      next->End(keep);
      continue;
    }
    ExpectAutomationError([&] { next->Start(); }, 58, "LqsGuard.Guard.Start",
                          {kJournal, "holds a finished recording that can still be undone; undo or discard it first"});
    EXPECT_FALSE(next->IsActive());
    EXPECT_EQ(ReadFile(kJournal), journal);
    EXPECT_EQ(Copies(), copies);
    // One of the refused cases has already put "original" back, so the file is overwritten again.
    // Otherwise the last check would pass even if this undo restored nothing.
    WriteFile(a, "imported");
    NewGuard()->Undo(true, true);
    EXPECT_EQ(ReadFile(a), "original");
  }
}

// An import that failed on a file it could not write (immutable, say) after
// the guard had recorded it: the undo does not write that file either, since
// it already holds what was recorded, but writes back the others.
TEST_F(GuardErrorsTest, UndoWritesNoFileThatAlreadyHoldsItsRecordedContent) {
  namespace FI = LqsPackage2::FaultInjection;
  const std::string a = "C:\\Proj\\a.txt";  // never overwritten: cannot be written
  const std::string b = "C:\\Proj\\b.txt";  // overwritten
  const std::string c = "C:\\Proj\\c.txt";  // same bytes, other permissions
  // The first round simulates the unwritable file with a rename fault and runs anywhere; the
  // second uses the real flag and is skipped where it cannot be set.
  for (const bool realFlag : {false, true}) {
    SCOPED_TRACE(realFlag ? "immutable file" : "renames over it refused");
    LqsTest::RemoveHostTree(Host(kFolder));
    WriteFile(a, "original a");
    WriteFile(b, "original b");
    WriteFile(c, "original c");
    ASSERT_EQ(chmod(Host(c).c_str(), 0644), 0);
    RecordFinished({a, b}, {b});
    // c.txt gets a journal of its own, so its undo has its own count and its rename does not
    // disturb the fault armed for the other two.
    RecordFinished({c}, {}, "C:\\Backup\\c.lqb");
    // The mode was 0644 when recorded. The bytes stay the same, so only a comparison that includes
    // permissions finds anything to restore.
    ASSERT_EQ(chmod(Host(c).c_str(), 0600), 0);

    const bool immutable = realFlag && SetImmutable(Host(a), true);
    if (realFlag && !immutable) {
      std::printf("immutable files are not available here (needs root and a file system with the flag)\n");
      continue;
    }
    GuardPtr undoC = NewGuard();
    undoC->SetBackupFile("C:\\Backup\\c.lqb");
    undoC->Undo(true, true);
    EXPECT_EQ(undoC->LastUndoRestored(), 1);  // its permissions differed
    struct stat st {};
    ASSERT_EQ(stat(Host(c).c_str(), &st), 0);
    // The mask drops the file-type bits that stat puts in st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // b is written back first (renamed into place), then a would be.
    if (!immutable) FI::Arm(2, FI::kRename, EPERM, true);
    GuardPtr undo = NewGuard();
    EXPECT_NO_THROW(undo->Undo(true, true));
    FI::Disarm();
    if (!immutable) {
      EXPECT_FALSE(FI::Fired());
    }
    // An immutable file can be neither deleted nor renamed, so the flag has to go before the
    // temporary drives are cleaned up.
    if (immutable) SetImmutable(Host(a), false);
    // Only b.txt counts as restored; a file that already holds its recorded content is not
    // included in the number.
    EXPECT_EQ(undo->LastUndoRestored(), 1);
    EXPECT_EQ(ReadFile(a), "original a");
    EXPECT_EQ(ReadFile(b), "original b");
    EXPECT_EQ(ReadFile(c), "original c");
    // Nothing is left to restore now.
    undo->Undo(true, true);
    EXPECT_EQ(undo->LastUndoRestored(), 0);
  }
}

}  // namespace
