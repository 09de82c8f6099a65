/*
 * Checks what a file in a package does with the data assigned to it: the physical files it creates
 * from the record's paths, the Status text it writes into the manifest, and the AddAs answer read
 * back from that text. Tests take a file from the inherited files collection, assign a fake record
 * or reference set, and compare the public interface with the XML element behind it. Create use is
 * the precondition for assigning data: an unbound file and one read from a manifest both refuse
 * it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/files/NormalFile.h"
#include "tests/files/FileModelFixture.h"

namespace LqsTest {
namespace {

using namespace LqsPackage2;

class NormalFileTest : public FileModelTest {
 protected:
  // Every call replaces the shared record, so a test that still needs the data of an earlier file
  // must copy the pointer before calling again.
  IFilePtr AddWith(std::int32_t state, std::vector<std::string> dependents = {}) {
    const IFilePtr file = files->Add(qsPackageFileTypeFile);
    record = std::make_shared<FakeFileData>("Doc-1", 4, "\\src\\a.doc", std::move(dependents),
                                            state, "a (German)");
    file->SetFileData(record);
    return file;
  }
  static LqsXml::ElementPtr ElementOf(const IFilePtr& file) {
    return AsInternalFile(file)->XmlLog();
  }

  std::shared_ptr<FakeFileData> record;
};

TEST_F(NormalFileTest, FileDataAddsMainAndDependentFilesAndNamesTheFile) {
  WriteFile("C:\\Proj\\Pkg\\src\\a.doc", "a");
  WriteFile("C:\\Proj\\Pkg\\src\\a.ini", "i");
  // The record's own path becomes item 1 and the dependents follow in their order, so a.ini is 2
  // and pic.png is 3. Just the first two are on disk, which is why item 3 gets Include "False".
  const IFilePtr file = AddWith(0, {"\\src\\a.ini", "\\..\\shared\\pic.png"});

  EXPECT_EQ(file->FileData(), record);
  const RealFilesPtr reals = file->RealFiles();
  ASSERT_EQ(reals->Count(), 3);
  EXPECT_EQ(reals->Item("\\SRC\\A.DOC"), reals->Item(1));
  EXPECT_EQ(reals->Item("\\src\\a.ini"), reals->Item(2));
  EXPECT_EQ(reals->Item("\\..\\shared\\pic.png"), reals->Item(3));
  EXPECT_EQ(reals->Item(3)->XmlLog()->GetAttribute("Include"), "False");
  EXPECT_EQ(file->BaseFile(), "C:\\Proj\\Pkg\\src\\a.doc");
  EXPECT_EQ(file->BaseFile(), reals->Item(1)->FullFilePath());
  const auto element = ElementOf(file);
  EXPECT_EQ(element->GetAttribute("Name"), "a (German)");
  EXPECT_EQ(element->GetAttribute("Status"), "Read/Write");
  EXPECT_EQ(element->GetAttribute("Type"), "Normal File");
}

TEST_F(NormalFileTest, BaseFileKeepsDotDotSegments) {
  const IFilePtr file = files->Add(qsPackageFileTypeFile);
  file->SetFileData(std::make_shared<FakeFileData>("Doc-2", 1, "\\..\\TM\\x.doc"));
  // The base folder and the path are joined as text; resolving the two dots would give
  // C:\Proj\TM\x.doc instead.
  EXPECT_EQ(file->BaseFile(), "C:\\Proj\\Pkg\\..\\TM\\x.doc");
}

TEST_F(NormalFileTest, CheckOutStateDecidesTheStatus) {
  struct Case {
    std::int32_t state;
    bool checkedOut;
    const char* status;
  };
  // States 0 and 3 leave the file free, while 1 and 2 count as checked out. So does -1, which lies
  // outside the run of the others.
  for (const Case& c : {Case{0, false, "Read/Write"}, Case{3, false, "Read/Write"},
                        Case{1, true, "Read Only"}, Case{2, true, "Read Only"},
                        Case{-1, true, "Read Only"}}) {
    SCOPED_TRACE(c.state);
    const IFilePtr file = AddWith(c.state);
    EXPECT_EQ(file->CheckoutAlready(), c.checkedOut);
    EXPECT_EQ(ElementOf(file)->GetAttribute("Status"), c.status);
    EXPECT_EQ(file->AddAs(), c.checkedOut ? qsAddFileAsReference : qsAddFileAsNormal);
  }
}

TEST_F(NormalFileTest, AddAsRule) {
  const IFilePtr out = AddWith(2);
  const auto outRecord = record;
  const IFilePtr in = AddWith(0);

  // The checkout wins over the request: with state 2, asking for normal still writes "Read Only",
  // which reads back as reference.
  out->SetAddAs(qsAddFileAsNormal);
  EXPECT_EQ(ElementOf(out)->GetAttribute("Status"), "Read Only");
  EXPECT_EQ(out->AddAs(), qsAddFileAsReference);

  for (const IFilePtr& file : {out, in}) {
    file->SetAddAs(qsAddFileAsDontAdd);
    EXPECT_EQ(ElementOf(file)->GetAttribute("Status"), "Not Included");
    EXPECT_EQ(file->AddAs(), qsAddFileAsDontAdd);
    file->SetAddAs(qsAddFileAsReference);
    EXPECT_EQ(file->AddAs(), qsAddFileAsReference);
    // A value that is none of the three used here clears the Status text, and a Status that
    // matches nothing reads back as normal, even for the checked-out file.
    file->SetAddAs(static_cast<qsAddFileAs>(7));
    EXPECT_EQ(ElementOf(file)->GetAttribute("Status"), "");
    EXPECT_EQ(file->AddAs(), qsAddFileAsNormal);
  }

  in->SetAddAs(qsAddFileAsNormal);
  EXPECT_EQ(ElementOf(in)->GetAttribute("Status"), "Read/Write");
  // The state is read on every assignment.
  record->SetPackageState(1);
  in->SetAddAs(qsAddFileAsNormal);
  EXPECT_EQ(in->AddAs(), qsAddFileAsReference);
  // No assignment comes between this change and the next check: CheckoutAlready asks the record at
  // the time of the call, and 3 counts as free.
  outRecord->SetPackageState(3);
  EXPECT_FALSE(out->CheckoutAlready());
}

TEST_F(NormalFileTest, DuplicateDependentStopsTheAssignmentHalfWay) {
  const IFilePtr file = files->Add(qsPackageFileTypeFile);
  // Paths are added one by one: \a.doc and \b.doc go in, then \A.DOC meets the first key, since
  // case is ignored, and raises 457 before \c.doc is reached. Nothing is rolled back, so the
  // record and two physical files stay, but Name and Status, written after the paths, are still
  // absent.
  const auto bad = std::make_shared<FakeFileData>(
      "Doc-3", 1, "\\a.doc", std::vector<std::string>{"\\b.doc", "\\A.DOC", "\\c.doc"}, 0);
  ExpectAutomationError([&] { file->SetFileData(bad); }, 457, "LqsPackage2", {"\\A.DOC"});
  EXPECT_EQ(file->FileData(), bad);
  EXPECT_EQ(file->RealFiles()->Count(), 2);
  const auto element = ElementOf(file);
  EXPECT_EQ(element->GetElementsByTagName("RealFile")->Length(), 2);
  EXPECT_FALSE(element->HasAttribute("Name"));
  EXPECT_FALSE(element->HasAttribute("Status"));
}

TEST_F(NormalFileTest, RefusalsOfTheNormalFile) {
  const IFilePtr file = AddWith(0);
  ExpectPackageError([&] { file->SetBaseFile("C:\\x.doc"); },
                     qsPackageErrorInvalidForThisFileType, "NormalFile.BaseFile[Let]");
  // Handing a reference set to a normal file is ignored without an error, so the count stays at
  // the one main file; reading the set back, however, is refused.
  file->SetReferenceFilesData(
      std::make_shared<FakeReferenceSet>("R", std::vector<std::string>{"\\r.pdf"}));
  EXPECT_EQ(file->RealFiles()->Count(), 1);
  ExpectPackageError([&] { file->ReferenceFilesData(); }, qsPackageErrorInvalidForThisFileType,
                     "LqsPackage2.NormalFile.IFile_ReferenceFilesData[Get]");

  // Unbound: FileData needs create use.
  const IFilePtr loose = NormalFile::Create();
  ExpectPackageError([&] { loose->SetFileData(record); }, qsPackageErrorInvalidOperationForUse,
                     "");
  EXPECT_EQ(loose->FileData(), nullptr);
}

TEST_F(NormalFileTest, FileReadFromAManifestHasNoRecord) {
  const FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, ReadContainer("<Container><File Type=\"Normal File\" Status=\"Read Only\">"
                                        "<RealFile Include=\"True\" Path=\"a.doc\"/></File>"
                                        "<File Type=\"Normal File\" Status=\"bogus\"/></Container>"));
  const IFilePtr file = read->Item(1);
  EXPECT_EQ(file->FileData(), nullptr);
  // With no record to ask, the answer comes from the Status text alone; "bogus" matches nothing
  // and falls back to normal.
  EXPECT_EQ(file->AddAs(), qsAddFileAsReference);
  EXPECT_EQ(read->Item(2)->AddAs(), qsAddFileAsNormal);
  ExpectPackageError([&] { file->SetFileData(record = std::make_shared<FakeFileData>("F", 1, "\\b")); },
                     qsPackageErrorInvalidOperationForUse, "");
  EXPECT_EQ(file->FileData(), nullptr);
  EXPECT_EQ(file->RealFiles()->Count(), 1);
  ExpectAutomationError([&] { file->CheckoutAlready(); }, 91,
                        "LqsPackage2.NormalFile.IFile_CheckoutAlready[Get]",
                        {"project file record"});
  // SetAddAs asks for the checkout state first, even when the file is to be left out. The error
  // therefore names CheckoutAlready and arises before Status is written, so "Read Only" survives.
  ExpectAutomationError([&] { file->SetAddAs(qsAddFileAsDontAdd); }, 91,
                        "LqsPackage2.NormalFile.IFile_CheckoutAlready[Get]");
  EXPECT_EQ(AsInternalFile(file)->XmlLog()->GetAttribute("Status"), "Read Only");
}

using ReferenceFileTest = FileModelTest;

TEST_F(ReferenceFileTest, SetAddsOnePhysicalFilePerEntry) {
  WriteFile("C:\\Proj\\Pkg\\ref\\guide.pdf", "g");
  const IFilePtr file = files->Add(qsPackageFileTypeReferenceFile);
  const auto set = std::make_shared<FakeReferenceSet>(
      "Ref-1", std::vector<std::string>{"\\ref\\guide.pdf", "\\..\\glossary.xls"});
  file->SetReferenceFilesData(set);

  EXPECT_EQ(file->ReferenceFilesData(), set);
  const RealFilesPtr reals = file->RealFiles();
  ASSERT_EQ(reals->Count(), 2);
  EXPECT_EQ(reals->Item(1)->Path(), "ref\\guide.pdf");
  EXPECT_TRUE(reals->Item(1)->Include());
  EXPECT_EQ(reals->Item("\\..\\GLOSSARY.xls")->Path(), "..\\glossary.xls");
  const auto element = AsInternalFile(file)->XmlLog();
  EXPECT_EQ(element->GetAttribute("Type"), "Reference File");
  EXPECT_EQ(element->GetAttribute("Status"), "Read/Write");
  EXPECT_FALSE(element->HasAttribute("Name"));
  // No project record lies behind a reference file, so unlike a normal file without one it answers
  // false here instead of raising 91.
  EXPECT_FALSE(file->CheckoutAlready());
  EXPECT_EQ(file->AddAs(), qsAddFileAsNormal);
  EXPECT_EQ(file->FileData(), nullptr);

  ExpectPackageError([&] { file->BaseFile(); }, qsPackageErrorInvalidForThisFileType,
                     "LqsPackage2.ReferenceFile.IFile_BaseFile[Get]");
  ExpectPackageError([&] { file->SetBaseFile("C:\\x"); }, qsPackageErrorInvalidForThisFileType,
                     "LqsPackage2.ReferenceFile.IFile_BaseFile[Let]");

  // A second set adds its paths and replaces the stored set.
  const auto more =
      std::make_shared<FakeReferenceSet>("Ref-2", std::vector<std::string>{"\\ref\\more.pdf"});
  // reals was taken before this call and still sees the new entry, 2 + 1 = 3, so the file goes on
  // using the same collection object.
  file->SetReferenceFilesData(more);
  EXPECT_EQ(file->ReferenceFilesData(), more);
  EXPECT_EQ(reals->Count(), 3);
}

TEST_F(ReferenceFileTest, EmptySetLeavesAFileThatIsPrunedBeforeSaving) {
  const IFilePtr file = files->Add(qsPackageFileTypeReferenceFile);
  const auto empty = std::make_shared<FakeReferenceSet>("", std::vector<std::string>{});
  file->SetReferenceFilesData(empty);
  EXPECT_EQ(file->ReferenceFilesData(), empty);
  EXPECT_EQ(file->RealFiles()->Count(), 0);
  // Having no physical file is what gets a file dropped. The client's pointer keeps the object
  // alive, but its Parent is cleared.
  Access::RemoveEmptyFiles(files);
  EXPECT_EQ(files->Count(), 0);
  EXPECT_EQ(file->Parent(), nullptr);
}

TEST_F(ReferenceFileTest, SetRefusedOutsideCreateUse) {
  const FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, ReadContainer("<Container><File Type=\"Reference File\"/></Container>"));
  const IFilePtr file = read->Item(1);
  const auto set = std::make_shared<FakeReferenceSet>("R", std::vector<std::string>{"\\r.pdf"});
  ExpectPackageError([&] { file->SetReferenceFilesData(set); },
                     qsPackageErrorInvalidOperationForUse,
                     "LqsPackage2.ReferenceFile.IFile_ReferenceFilesData[Set]");
  EXPECT_EQ(file->ReferenceFilesData(), nullptr);
  EXPECT_EQ(file->RealFiles()->Count(), 0);
}

}  // namespace
}  // namespace LqsTest
