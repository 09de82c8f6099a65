#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/files/DeferredLooks.h"
#include "tests/files/FileModelFixture.h"

namespace LqsTest {
namespace {

using namespace LqsPackage2;

// A "File" element below the container, with its RealFiles bound in create
// use and the base folder C:\Pkg.
class RealFilesTest : public FileModelTest {
 protected:
  // Binding has to come before the first Add, which an unbound collection refuses, and so does the
  // base folder, because Add writes Include from whether the file exists there.
  void SetUp() override {
    FileModelTest::SetUp();
    MakeFolder("C:\\Pkg");
    fileElement = Element(container->AppendChild(document->CreateElement("File")));
    reals = Access::NewRealFiles();
    Access::BindRealFiles(reals, fileElement);
    Access::SetBaseFolder(reals, "C:\\Pkg");
  }

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (std::int32_t i = 1; i <= reals->Count(); ++i) paths.push_back(reals->Item(i)->Path());
    return paths;
  }

  // Counts elements in the manifest rather than entries in the collection, so a test can see an
  // element that was left behind or taken out too early.
  std::int32_t RealFileElementCount() const {
    return fileElement->GetElementsByTagName("RealFile")->Length();
  }

  LqsXml::ElementPtr fileElement;
  RealFilesPtr reals;
};

TEST_F(RealFilesTest, AddRecordsNamePathAndIncludeFromExistence) {
  WriteFile("C:\\Pkg\\sub\\a.doc", "a");
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    const std::string path = exists ? "\\sub\\a.doc" : "\\sub\\gone.txt";
    const RealFilePtr file = Access::Add(reals, path);
    const auto element = file->XmlLog();
    EXPECT_EQ(element->ParentNode(), fileElement);
    EXPECT_EQ(element->GetAttribute("Name"), exists ? "a" : "gone");
    EXPECT_EQ(element->GetAttribute("Path"), exists ? "sub\\a.doc" : "sub\\gone.txt");
    EXPECT_EQ(element->GetAttribute("Include"), exists ? "True" : "False");
    EXPECT_EQ(file->FileName(), exists ? "a.doc" : "gone.txt");
    EXPECT_EQ(file->FullFilePath(), exists ? "C:\\Pkg\\sub\\a.doc" : "C:\\Pkg\\sub\\gone.txt");
    EXPECT_EQ(file->Exists(), exists);
    EXPECT_EQ(file->Include(), exists);
    EXPECT_EQ(file->Use(), qsPackageUseCreate);
    EXPECT_EQ(file->Parent(), reals);
    EXPECT_FALSE(element->HasAttribute("NetworkPath"));
  }
  // Keys are the paths as given, found without regard to case.
  EXPECT_EQ(reals->Item("\\SUB\\A.DOC"), reals->Item(1));
  EXPECT_EQ(reals->Item(std::string("\\sub\\GONE.TXT")), reals->Item(2));
  // The stored form without the leading backslash is no key and raises 5; an index past the two
  // entries raises 9.
  ExpectAutomationError([&] { reals->Item("sub\\a.doc"); }, 5, "LqsPackage2");
  ExpectAutomationError([&] { reals->Item(3); }, 9, "LqsPackage2");
}

// Files made while looks are deferred get the Include of their file on disk
// once the looks are taken, as one made alone gets it at once; a file
// dropped before that is not looked at; a scope left without Take takes
// the looks as it ends.
TEST_F(RealFilesTest, DeferredLooksGiveEachFileTheIncludeOfItsFileOnDisk) {
  WriteFile("C:\\Pkg\\here.txt", "a");
  RealFilePtr here, gone;
  {
    DeferredLooks looks;
    EXPECT_EQ(DeferredLooks::Current(), &looks);
    here = Access::Add(reals, "\\here.txt");
    gone = Access::Add(reals, "\\gone.txt");
    // A second file for a path already there is dropped at once.
    ExpectAutomationError([&] { Access::Add(reals, "\\HERE.txt"); }, 457, "LqsPackage2");
    // Until the looks are taken the text is the one every new file starts
    // with; Include itself looks at the disk.
    EXPECT_EQ(gone->XmlLog()->GetAttribute("Include"), "True");
    EXPECT_FALSE(gone->Include());
    looks.Take();
    EXPECT_EQ(here->XmlLog()->GetAttribute("Include"), "True");
    EXPECT_EQ(gone->XmlLog()->GetAttribute("Include"), "False");
    // Scopes nest; the inner one's files are looked at when it ends.
    {
      DeferredLooks inner;
      EXPECT_EQ(DeferredLooks::Current(), &inner);
      Access::Add(reals, "\\inner.txt");
    }
    EXPECT_EQ(DeferredLooks::Current(), &looks);
    EXPECT_EQ(reals->Item(3)->XmlLog()->GetAttribute("Include"), "False");
    Access::Add(reals, "\\late.txt");
  }
  EXPECT_EQ(DeferredLooks::Current(), nullptr);
  EXPECT_EQ(reals->Item(4)->XmlLog()->GetAttribute("Include"), "False");
  // Without a scope the look is taken at once again.
  EXPECT_EQ(Access::Add(reals, "\\alone.txt")->XmlLog()->GetAttribute("Include"), "False");
}

TEST_F(RealFilesTest, PathsKeepEverythingButOneLeadingBackslash) {
  // The file name is that of the path as given, also where the stored form,
  // one backslash shorter, would read as another name.
  const struct {
    const char* given;
    const char* stored;
    const char* fileName;
  } cases[] = {
      {"\\\\x\\y.doc", "\\x\\y.doc", ""},      // a share root, stored as a relative path
      {"\\C:x.doc", "C:x.doc", "C:x.doc"},     // a drive once the backslash goes
      {"plain.doc", "plain.doc", "plain.doc"},
      {"\\sub\\b.doc", "sub\\b.doc", "b.doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const RealFilePtr file = Access::Add(reals, c.given);
    EXPECT_EQ(file->Path(), c.stored);
    EXPECT_EQ(file->FileName(), c.fileName);
  }
  // The documented example: a file beside the base folder stays unresolved.
  WriteFile("C:\\Proj\\TM\\x.mem", "tm");
  const RealFilePtr beside = Access::Add(reals, "\\..\\Proj\\TM\\x.mem");
  // The file was added under C:\Pkg, yet its full path follows the folder set here, so the folder
  // is not fixed at Add.
  Access::SetBaseFolder(reals, kBase);
  EXPECT_EQ(beside->FullFilePath(), "C:\\Proj\\Pkg\\..\\Proj\\TM\\x.mem");
  const RealFilePtr tm = Access::Add(reals, "\\..\\TM\\x.mem");
  EXPECT_EQ(tm->Path(), "..\\TM\\x.mem");
  EXPECT_EQ(tm->FullFilePath(), "C:\\Proj\\Pkg\\..\\TM\\x.mem");
  // The unresolved path still reaches the file on disk: two dots after C:\Proj\Pkg lead to
  // C:\Proj, and TM\x.mem was written there.
  EXPECT_TRUE(tm->Exists());
  EXPECT_TRUE(tm->Include());
}

TEST_F(RealFilesTest, DuplicateKeyLeavesNoTrace) {
  Access::Add(reals, "\\sub\\a.doc");
  const std::string before = document->Xml();
  ExpectAutomationError([&] { Access::Add(reals, "\\sub\\A.doc"); }, 457, "LqsPackage2",
                        {"\\sub\\A.doc"});
  EXPECT_EQ(reals->Count(), 1);
  EXPECT_EQ(RealFileElementCount(), 1);
  EXPECT_EQ(document->Xml(), before);
}

TEST_F(RealFilesTest, BindingRefusals) {
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  const auto other = document->CreateElement("RealFile");
  ExpectPackageError([&] { file->SetXmlLog(other); }, qsPackageErrorInvalidOperationForUse,
                     "LqsPackage2.RealFile.XmlLog[Set]");
  ExpectPackageError([&] { Access::ReadRealFile(file, other); },
                     qsPackageErrorInvalidOperationForUse, "LqsPackage2.RealFile.ReadFromXml");
  ExpectPackageError([&] { Access::BindRealFiles(reals, other); },
                     qsPackageErrorInvalidOperationForUse, "");
  ExpectPackageError([&] { Access::ReadRealFiles(reals, other); },
                     qsPackageErrorInvalidOperationForUse, "LqsPackage2.RealFiles.ReadFromXml");
  // The refused calls must leave the old binding in place and write nothing into the other
  // element.
  EXPECT_EQ(file->XmlLog()->ParentNode(), fileElement);
  EXPECT_FALSE(other->HasAttribute("Include"));

  // Adding needs create use.
  const RealFilesPtr unbound = Access::NewRealFiles();
  ExpectPackageError([&] { Access::Add(unbound, "\\a.doc"); },
                     qsPackageErrorInvalidOperationForUse, "");
  const RealFilesPtr read = Access::NewRealFiles();
  // Reading even an empty File element puts the collection into import use, which closes it to
  // Add.
  Access::ReadRealFiles(read, document->CreateElement("File"));
  ExpectPackageError([&] { Access::Add(read, "\\a.doc"); },
                     qsPackageErrorInvalidOperationForUse, "");
  EXPECT_EQ(read->Count(), 0);
}

TEST_F(RealFilesTest, IncludeFollowsTheDiskOnlyWhileCreating) {
  WriteFile("C:\\Pkg\\a.doc", "a");
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  std::filesystem::remove(Host("C:\\Pkg\\a.doc"));
  // Include was written once, at Add, and deleting the file leaves it alone. While creating, the
  // getter wants both the text "True" and an existing file, so it turns false.
  EXPECT_EQ(file->XmlLog()->GetAttribute("Include"), "True");
  EXPECT_FALSE(file->Include());

  // The same attribute in an opened package decides alone.
  const RealFilesPtr read = Access::NewRealFiles();
  Access::ReadRealFiles(read, fileElement);
  Access::SetBaseFolder(read, "C:\\Pkg");
  EXPECT_TRUE(read->Item(1)->Include());
}

TEST_F(RealFilesTest, ADecisionHoldsUntilForgottenAndKeepsTheLookOfAnIncludedFile) {
  WriteFile("C:\\Pkg\\a.doc", "a");
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  // The figures cannot come from the one-byte file on disk, so finding 123 and 456 later proves
  // that the facts handed over were kept.
  const FileSystem::FileFacts facts{123, 456, 0100644};

  Access::DecideInclude(file, facts);
  std::filesystem::remove(Host("C:\\Pkg\\a.doc"));
  EXPECT_TRUE(file->Include());  // deleted after the decision: still in
  ASSERT_NE(Access::DecidedFacts(file), nullptr);
  EXPECT_EQ(Access::DecidedFacts(file)->size, 123u);
  EXPECT_EQ(Access::DecidedFacts(file)->modified, 456);
  EXPECT_EQ(Access::DecidedFacts(file)->mode, 0100644u);

  // Not found by the build's look: out, with nothing kept, though the
  // element says "True".
  Access::DecideInclude(file, std::nullopt);
  EXPECT_FALSE(file->Include());
  EXPECT_EQ(Access::DecidedFacts(file), nullptr);

  WriteFile("C:\\Pkg\\a.doc", "a");
  EXPECT_FALSE(file->Include());
  Access::ForgetIncludeDecision(file);
  EXPECT_TRUE(file->Include());  // the disk and the element again
  EXPECT_EQ(Access::DecidedFacts(file), nullptr);

  // An excluded file keeps no look either.
  file->SetInclude(false);
  // The file exists and facts are handed over, yet the element's "False" outweighs both.
  Access::DecideInclude(file, facts);
  EXPECT_FALSE(file->Include());
  EXPECT_EQ(Access::DecidedFacts(file), nullptr);
}

TEST_F(RealFilesTest, IncludeTextsReadFromAManifest) {
  struct Case {
    const char* text;
    bool expected;
    bool fails;
  };
  // Case does not matter and the numbers -1 and 0 pass as true and false, but the whole text has
  // to match: "Truee" fails, as do "yes" and an empty text.
  for (const Case& c : {Case{"True", true, false}, Case{"false", false, false},
                        Case{"TRUE", true, false}, Case{"-1", true, false}, Case{"0", false, false},
                        Case{"", false, true}, Case{"yes", false, true},
                        Case{"Truee", false, true}}) {
    SCOPED_TRACE(c.text);
    const auto element = ReadContainer(std::string("<Container><File><RealFile Include=\"") +
                                       c.text + "\" Path=\"x.doc\"/></File></Container>");
    const RealFilesPtr read = Access::NewRealFiles();
    // Reading takes even a bad text without complaint; error 13 arises when Include is asked for,
    // and its message carries the path.
    Access::ReadRealFiles(read, Element(element->FirstChild()));
    if (c.fails)
      ExpectAutomationError([&] { read->Item(1)->Include(); }, 13, "LqsPackage2",
                            {"Type mismatch", "\"x.doc\""});
    else
      EXPECT_EQ(read->Item(1)->Include(), c.expected);
  }
}

TEST_F(RealFilesTest, ForceIncludeWritesTrueOnEveryAssignment) {
  const RealFilePtr file = Access::Add(reals, "\\missing.doc");
  const auto element = file->XmlLog();
  ASSERT_EQ(element->GetAttribute("Include"), "False");
  // The assignment itself writes "True", even when the value is false. The flag decides what a
  // later SetInclude(false) does: with it off the element turns "False", with it on the text stays
  // "True".
  file->SetForceInclude(false);
  EXPECT_EQ(element->GetAttribute("Include"), "True");
  EXPECT_FALSE(file->ForceInclude());
  file->SetInclude(false);
  EXPECT_EQ(element->GetAttribute("Include"), "False");

  file->SetForceInclude(true);
  EXPECT_TRUE(file->ForceInclude());
  file->SetInclude(false);
  EXPECT_EQ(element->GetAttribute("Include"), "True");
  // Still not included: the file is missing while the package is created.
  EXPECT_FALSE(file->Include());

  file->SetInfoOnly(true);
  EXPECT_TRUE(file->InfoOnly());
}

TEST_F(RealFilesTest, NetworkLocationAddsAndRemovesTheAttribute) {
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  Access::SetNetworkLocation(file, "\\\\srv\\share\\pub\\a.doc");
  EXPECT_EQ(file->XmlLog()->GetAttribute("NetworkPath"), "\\\\srv\\share\\pub\\a.doc");
  EXPECT_EQ(file->NetworkLocation(), "\\\\srv\\share\\pub\\a.doc");
  Access::SetNetworkLocation(file, "");
  EXPECT_FALSE(file->XmlLog()->HasAttribute("NetworkPath"));
  EXPECT_EQ(file->NetworkLocation(), "");
  Access::SetNetworkLocation(file, "");  // nothing left to remove
  EXPECT_EQ(file->NetworkLocation(), "");
}

TEST_F(RealFilesTest, RemoveExcludedKeepsIncludedInOrder) {
  WriteFile("C:\\Pkg\\1.doc", "1");
  WriteFile("C:\\Pkg\\4.doc", "4");
  WriteFile("C:\\Pkg\\3.doc", "3");
  // Two reasons for exclusion are mixed here: 2.doc was never written, and 3.doc exists but is
  // switched off below. Both must go.
  for (const char* path : {"\\1.doc", "\\2.doc", "\\3.doc", "\\4.doc"}) Access::Add(reals, path);
  reals->Item(3)->SetInclude(false);
  RealFilePtr held = reals->Item(2);

  Access::RemoveExcluded(reals);

  EXPECT_EQ(Paths(), (std::vector<std::string>{"1.doc", "4.doc"}));
  EXPECT_EQ(RealFileElementCount(), 2);
  EXPECT_EQ(reals->Item("\\4.doc"), reals->Item(2));
  // A dropped file a client still holds is detached and out of the manifest
  // already; releasing it later changes nothing more.
  EXPECT_EQ(held->Parent(), nullptr);
  EXPECT_EQ(held->XmlLog()->ParentNode(), nullptr);
  EXPECT_EQ(held->Path(), "2.doc");
  EXPECT_EQ(held->FullFilePath(), "C:\\Pkg\\2.doc");
  held.reset();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"1.doc", "4.doc"}));
  EXPECT_EQ(RealFileElementCount(), 2);
}

TEST_F(RealFilesTest, ReadFromManifestStartsWithoutMemoryState) {
  const auto element = ReadContainer(
      "<Container><File>"
      "<RealFile Include=\"True\" Name=\"a\" Path=\"sub\\a.doc\"/>"
      "<RealFile Include=\"False\" Name=\"b\" Path=\"b.doc\" NetworkPath=\"\\\\srv\\share\\b.doc\"/>"
      "</File></Container>");
  const RealFilesPtr read = Access::NewRealFiles();
  Access::ReadRealFiles(read, Element(element->FirstChild()));
  ASSERT_EQ(read->Count(), 2);
  EXPECT_EQ(Access::Use(read), qsPackageUseImport);
  const RealFilePtr first = read->Item(1);
  EXPECT_EQ(first->Use(), qsPackageUseImport);
  // The manifest's Name and Path are not turned back into a file name; FileName is known for files
  // given to Add.
  EXPECT_EQ(first->FileName(), "");
  EXPECT_FALSE(first->Locked());
  EXPECT_FALSE(first->ForceInclude());
  EXPECT_FALSE(first->InfoOnly());
  EXPECT_EQ(first->Parent(), read);
  EXPECT_EQ(first->FullFilePath(), "sub\\a.doc");
  Access::SetBaseFolder(read, "D:\\X");
  EXPECT_EQ(first->FullFilePath(), "D:\\X\\sub\\a.doc");
  EXPECT_EQ(read->Item(2)->NetworkLocation(), "\\\\srv\\share\\b.doc");
  EXPECT_FALSE(read->Item(2)->Include());
  // Read files have no keys.
  ExpectAutomationError([&] { read->Item("sub\\a.doc"); }, 5, "LqsPackage2");
}

TEST_F(RealFilesTest, GatheredFilesKeepTheirOwnParent) {
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  {
    const RealFilesPtr all = Access::NewRealFiles();
    // AddRealFile just lists the file: the parent stays reals, and this collection, never bound,
    // stays without a use.
    Access::AddRealFile(all, file);
    Access::AddRealFile(all, file);  // no key, so twice is allowed
    EXPECT_EQ(all->Count(), 2);
    EXPECT_EQ(all->Parent(), nullptr);
    EXPECT_EQ(Access::Use(all), qsPackageUseUnInit);
    EXPECT_EQ(file->Parent(), reals);
  }
  // The gathering collection is gone by now. It was not the file's parent, so its end must neither
  // detach the file nor take out the element.
  EXPECT_EQ(file->Parent(), reals);
  EXPECT_EQ(file->XmlLog()->ParentNode(), fileElement);
}

TEST_F(RealFilesTest, ReleasingTheCollectionDetachesAndRemovesElements) {
  const RealFilePtr held = Access::Add(reals, "\\held.doc");
  const auto dropped = Access::Add(reals, "\\dropped.doc")->XmlLog();
  const RealFilePtr gathered = Access::Add(reals, "\\gathered.doc");
  const RealFilesPtr all = Access::NewRealFiles();
  Access::AddRealFile(all, gathered);
  // Files do not own their parent, so this one release ends the collection. Of three elements two
  // stay, for held and gathered, which still have holders; the element of dropped goes with its
  // file. RemoveExcluded differs: it takes the element out at once, held or not.
  reals.reset();
  EXPECT_EQ(held->Parent(), nullptr);
  EXPECT_EQ(dropped->ParentNode(), nullptr);
  EXPECT_EQ(RealFileElementCount(), 2);
  // A file outliving its collection keeps the folder it had there.
  EXPECT_EQ(held->FullFilePath(), "C:\\Pkg\\held.doc");
  EXPECT_EQ(all->Item(1)->FullFilePath(), "C:\\Pkg\\gathered.doc");
}

// --- Locks ---

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  // The iterator opens a descriptor of its own, but it is counted in each call alike and drops out
  // when two counts are compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST_F(RealFilesTest, LockHoldsOneStreamAndLeavesTheContent) {
  WriteFile("C:\\Pkg\\a.doc", "content");
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  const std::size_t before = OpenDescriptorCount();
  file->SetLocked(true);
  file->SetLocked(true);
  EXPECT_TRUE(file->Locked());
  EXPECT_EQ(OpenDescriptorCount(), before + 1);

  // A second holder in this process is refused quietly.
  const RealFilesPtr others = Access::NewRealFiles();
  // A separate File element gives a second collection in which the same path is no duplicate key.
  Access::BindRealFiles(others, document->CreateElement("File"));
  Access::SetBaseFolder(others, "C:\\Pkg");
  const RealFilePtr second = Access::Add(others, "\\a.doc");
  second->SetLocked(true);
  EXPECT_FALSE(second->Locked());

  file->SetLocked(false);
  EXPECT_FALSE(file->Locked());
  EXPECT_EQ(OpenDescriptorCount(), before);
  second->SetLocked(true);
  EXPECT_TRUE(second->Locked());
  second->SetLocked(false);
  EXPECT_EQ(ReadFile("C:\\Pkg\\a.doc"), "content");
}

TEST_F(RealFilesTest, DestroyingALockedFileReleasesTheLock) {
  WriteFile("C:\\Pkg\\a.doc", "a");
  RealFilePtr first = Access::Add(reals, "\\a.doc");
  first->SetLocked(true);
  ASSERT_TRUE(first->Locked());
  // Both the collection and the local pointer hold the file, so both have to let go before it is
  // destroyed. A lock left over would make the second SetLocked fail quietly.
  reals.reset();
  first.reset();

  const RealFilesPtr again = Access::NewRealFiles();
  Access::BindRealFiles(again, document->CreateElement("File"));
  Access::SetBaseFolder(again, "C:\\Pkg");
  const RealFilePtr second = Access::Add(again, "\\a.doc");
  second->SetLocked(true);
  EXPECT_TRUE(second->Locked());
}

TEST_F(RealFilesTest, LockOnAMissingFileRaisesFileNotFound) {
  const RealFilePtr file = Access::Add(reals, "\\missing.doc");
  // A missing file raises an error, unlike a lock held elsewhere, which just leaves Locked false.
  ExpectAutomationError([&] { file->SetLocked(true); }, 53, "FileSystem.OpenTextFileForAppending",
                        {"C:\\Pkg\\missing.doc"});
  EXPECT_FALSE(file->Locked());
}

// A child process takes a write lock on the file and holds it until told to
// let go; meanwhile the parent's Locked stays false, without an error. The
// kinds: the library's own, and the POSIX record locks other programs take.
enum class ChildLock { OpenFileDescription, ProcessRecord, WholeFile };

// Runs in the child and never returns. It reports y or n through ready once the lock was tried,
// then waits on release; _exit skips exit handlers and the flushing of buffers copied from the
// parent.
void HoldLockInChild(const std::string& hostPath, ChildLock kind, int ready, int release) {
  const int descriptor = open(hostPath.c_str(), O_WRONLY | O_APPEND);
  bool locked = descriptor >= 0;
  if (locked && kind != ChildLock::WholeFile) {
    // The empty braces zero start and length, and a length of 0 covers the file to its end however
    // it grows. An open file description lock also demands that l_pid be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    locked = fcntl(descriptor, kind == ChildLock::OpenFileDescription ? F_OFD_SETLK : F_SETLK,
                   &lock) == 0;
  } else if (locked) {
    locked = flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  }
  const char answer = locked ? 'y' : 'n';
  if (write(ready, &answer, 1) != 1) _exit(2);
  char go = 0;
  // A closed pipe gives 0, which counts as a release too, so the child does not hang if the parent
  // goes away.
  if (read(release, &go, 1) < 0) _exit(3);
  _exit(0);
}

TEST_F(RealFilesTest, LockHeldByAnotherProcessLeavesLockedFalse) {
  WriteFile("C:\\Pkg\\a.doc", "a");
  const RealFilePtr file = Access::Add(reals, "\\a.doc");
  for (const ChildLock kind :
       {ChildLock::OpenFileDescription, ChildLock::ProcessRecord, ChildLock::WholeFile}) {
    SCOPED_TRACE(static_cast<int>(kind));
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child drops the ends it does not use. If it kept release[1], its own copy would keep
      // the pipe open and the read would never see the end.
      close(ready[0]);
      close(release[1]);
      HoldLockInChild(Host("C:\\Pkg\\a.doc"), kind, ready[1], release[0]);
    }
    // Without this close, a child that died before answering would leave the read below waiting
    // for ever; now it gets 0 and the test fails.
    close(ready[1]);
    close(release[0]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    EXPECT_NO_THROW(file->SetLocked(true));
    EXPECT_FALSE(file->Locked());

    const char go = 'g';
    EXPECT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    // Locks go with the process that held them, so waiting for its end has to come before the next
    // attempt.
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(release[1]);

    file->SetLocked(true);
    EXPECT_TRUE(file->Locked());
    // The next child needs a free file, or it would answer n.
    file->SetLocked(false);
  }
}

}  // namespace
}  // namespace LqsTest
