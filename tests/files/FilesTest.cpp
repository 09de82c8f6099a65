/*
 * Checks the Files collection and the rules shared by the kinds of logical file in it: the mapping
 * of type and status texts, adding, reading from a manifest, lookups, pruning and lifetime. Most
 * tests act on the collection and then compare it with the XML elements it is bound to, since the
 * two have to stay in step. A collection is bound once, for create use or for import use, and that
 * choice decides which calls it accepts later. Refusals are therefore tested together with a check
 * that nothing has changed.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/prompt/Prompt.h"
#include "src/files/FileTexts.h"
#include "tests/common/RecordedPrompt.h"
#include "tests/files/FileModelFixture.h"

namespace LqsTest {
namespace {

using namespace LqsPackage2;

TEST(FileTexts, TypeAndStatusTextsMapExactly) {
  struct Case {
    const char* text;
    qsPackageFileType type;
  };
  // The last three rows show that matching is exact. Different letter case, a trailing space or an
  // empty text all fall back to the normal file instead of failing.
  for (const Case& c : std::array<Case, 9>{{{"Normal File", qsPackageFileTypeFile},
                                            {"Reference File", qsPackageFileTypeReferenceFile},
                                            {"Translation Memory", qsPackageFileTypeTm},
                                            {"Termbase", qsPackageFileTypeTb},
                                            {"DTD Setting", qsPackageFileTypeDtd},
                                            {"ZelkDescriptor", qsPackageFileTypeZelkDescriptor},
                                            {"termbase", qsPackageFileTypeFile},
                                            {"Termbase ", qsPackageFileTypeFile},
                                            {"", qsPackageFileTypeFile}}})
    EXPECT_EQ(FileTypeFromText(c.text), c.type) << c.text;

  EXPECT_EQ(StatusText(qsAddFileAsNormal), "Read/Write");
  EXPECT_EQ(StatusText(qsAddFileAsReference), "Read Only");
  EXPECT_EQ(StatusText(qsAddFileAsDontAdd), "Not Included");
  // Values outside the enumeration give an empty text in both directions, above and below the
  // range.
  EXPECT_EQ(StatusText(static_cast<qsAddFileAs>(3)), "");
  EXPECT_EQ(StatusText(static_cast<qsAddFileAs>(-1)), "");
  EXPECT_EQ(StatusFromText("Not Included"), qsAddFileAsDontAdd);
  EXPECT_EQ(StatusFromText("Read Only"), qsAddFileAsReference);
  EXPECT_EQ(StatusFromText("Read/Write"), qsAddFileAsNormal);
  // Texts that are not recognised read as normal, so the empty text of an invalid status would
  // come back as "Read/Write".
  EXPECT_EQ(StatusFromText("read only"), qsAddFileAsNormal);
  EXPECT_EQ(StatusFromText(""), qsAddFileAsNormal);
}

using FilesTest = FileModelTest;

// Adds kinds in an order unlike their enumeration values, so that sorting by kind would be
// noticed.
TEST_F(FilesTest, AddAppendsBoundFilesInCallOrder) {
  const IFilePtr tm = files->Add(qsPackageFileTypeTm);
  const IFilePtr normal = files->Add(qsPackageFileTypeFile);
  const IFilePtr reference = files->Add(qsPackageFileTypeReferenceFile);

  ASSERT_EQ(files->Count(), 3);
  EXPECT_EQ(files->Item(1), tm);
  EXPECT_EQ(files->Item(2), normal);
  EXPECT_EQ(files->Item(3), reference);
  ASSERT_EQ(FileElementCount(), 3);
  for (std::int32_t i = 1; i <= 3; ++i) {
    const IFilePtr file = files->Item(i);
    // Item counts from 1 and FileElement from 0, so the file at i is paired with the element at i
    // - 1.
    EXPECT_EQ(AsInternalFile(file)->XmlLog(), FileElement(i - 1));
    EXPECT_EQ(file->Parent(), files);
    EXPECT_EQ(file->Use(), qsPackageUseCreate);
    EXPECT_EQ(file->RealFiles()->Parent(), file);
    EXPECT_EQ(FileModelTestAccess::Use(file->RealFiles()), qsPackageUseCreate);
    // The folder was set on the collection in SetUp, before these files existed, so each of them
    // must have received it from Add.
    EXPECT_EQ(AsInternalFile(file)->BaseFolder(), kBase);
  }
  // Kinds other than the normal file carry "Read/Write" from the start; the
  // normal file writes "Status" only through its add-as rule.
  EXPECT_EQ(FileElement(0)->GetAttribute("Type"), "Translation Memory");
  EXPECT_EQ(FileElement(0)->GetAttribute("Status"), "Read/Write");
  EXPECT_EQ(FileElement(1)->GetAttribute("Type"), "Normal File");
  EXPECT_FALSE(FileElement(1)->HasAttribute("Status"));
  EXPECT_EQ(FileElement(2)->GetAttribute("Type"), "Reference File");
  EXPECT_EQ(FileElement(2)->GetAttribute("Status"), "Read/Write");

  Enumerator<IFilePtr> items = files->NewEnum();
  IFilePtr item;
  for (const IFilePtr& expected : {tm, normal, reference}) {
    ASSERT_TRUE(items.Next(item));
    EXPECT_EQ(item, expected);
  }
  // Next reports the end by returning false, here on the fourth call for three files.
  EXPECT_FALSE(items.Next(item));

  // With three files the valid indexes are 1 to 3, so 0 and 4 are the nearest values on either
  // side.
  ExpectAutomationError([&] { files->Item(0); }, 9, "LqsPackage2");
  ExpectAutomationError([&] { files->Item(4); }, 9, "LqsPackage2");
}

TEST_F(FilesTest, AddOfEveryKindGivesThatKind) {
  // The kinds have the values 0 to 5. One file is added per pass to an empty collection, so the
  // value also serves as the index of the new element.
  for (std::int32_t type = 0; type <= 5; ++type) {
    const IFilePtr file = files->Add(static_cast<qsPackageFileType>(type));
    EXPECT_EQ(file->FileType(), type);
    EXPECT_EQ(FileElement(type)->GetAttribute("Type"),
              FileTypeText(static_cast<qsPackageFileType>(type)));
  }
}

TEST_F(FilesTest, AddRefusalsChangeNothing) {
  files->Add(qsPackageFileTypeFile);
  // Taken after one successful Add, so a stray element or attribute from a refused call would show
  // up as a difference.
  const std::string before = document->Xml();
  // The values just below and just above the valid kinds. The description of the error has to
  // contain the rejected number.
  for (std::int32_t type : {-1, 6}) {
    ExpectAutomationError([&] { files->Add(static_cast<qsPackageFileType>(type)); }, 5,
                          "LqsPackage2.Files.Add", {std::to_string(type)});
  }
  EXPECT_EQ(files->Count(), 1);
  EXPECT_EQ(document->Xml(), before);

  // Read from a manifest: import use.
  const auto element = ReadContainer("<Container><File Type=\"Termbase\"/></Container>");
  // A collection in import use mirrors an existing manifest, so even a valid kind is refused
  // there.
  const FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, element);
  const std::string readBefore = readDocument->Xml();
  ExpectPackageError([&] { read->Add(qsPackageFileTypeFile); },
                     qsPackageErrorInvalidOperationForUse, "LqsPackage2.Files.Add");
  EXPECT_EQ(read->Count(), 1);
  EXPECT_EQ(readDocument->Xml(), readBefore);

  // Never bound.
  ExpectPackageError([&] { Access::NewFiles()->Add(qsPackageFileTypeFile); },
                     qsPackageErrorInvalidOperationForUse, "LqsPackage2.Files.Add");
}

TEST_F(FilesTest, ReadFromXmlBuildsKindsFromTypeTexts) {
  // Covers a known type, a type in the wrong letter case, a missing Type and an empty one. The
  // middle three give normal files, and no element is skipped, so positions in the collection
  // match those in the manifest.
  const auto element = ReadContainer(
      "<Container>"
      "<File Type=\"Termbase\"><RealFile Path=\"t.tb\" Include=\"True\"/></File>"
      "<File Type=\"termbase\"/>"
      "<File/>"
      "<File Type=\"\"/>"
      "<File Type=\"Reference File\"/>"
      "<File Type=\"ZelkDescriptor\" Name=\"&lt;loc=x&gt;\"/>"
      "</Container>");
  const FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, element);

  // Reading sets import use on the collection, and each file and its physical files take it over.
  EXPECT_EQ(read->Use(), qsPackageUseImport);
  ASSERT_EQ(read->Count(), 6);
  const std::array<qsPackageFileType, 6> kinds{qsPackageFileTypeTb,   qsPackageFileTypeFile,
                                               qsPackageFileTypeFile, qsPackageFileTypeFile,
                                               qsPackageFileTypeReferenceFile,
                                               qsPackageFileTypeZelkDescriptor};
  for (std::int32_t i = 1; i <= 6; ++i) {
    const IFilePtr file = read->Item(i);
    EXPECT_EQ(file->FileType(), kinds[static_cast<std::size_t>(i - 1)]) << i;
    EXPECT_EQ(file->Use(), qsPackageUseImport);
    EXPECT_EQ(file->Parent(), read);
    // Each file is bound to the element it was read from, not to a copy.
    EXPECT_EQ(AsInternalFile(file)->XmlLog(),
              Element(element->GetElementsByTagName("File")->Item(i - 1)));
  }
  EXPECT_EQ(read->Item(1)->RealFiles()->Count(), 1);
  // Without a base folder the full path is just the stored path, t.tb.
  EXPECT_EQ(FileModelTestAccess::Use(read->Item(1)->RealFiles()), qsPackageUseImport);
  // Reading writes nothing: the base folder arrives later from the container.
  EXPECT_EQ(read->Item(1)->RealFiles()->Item(1)->FullFilePath(), "t.tb");
  // The folder reaches the physical files through their logical file: D:\Out and t.tb give
  // D:\Out\t.tb, which is also the termbase's BaseFile.
  Access::SetBaseFolder(read, "D:\\Out");
  EXPECT_EQ(read->Item(1)->RealFiles()->Item(1)->FullFilePath(), "D:\\Out\\t.tb");
  EXPECT_EQ(read->Item(1)->BaseFile(), "D:\\Out\\t.tb");
}

TEST_F(FilesTest, BindingHappensOnce) {
  const FilesPtr read = Access::NewFiles();
  // An empty container is enough to bind the collection, so the calls below are refused although
  // it holds no files.
  Access::ReadFiles(read, ReadContainer("<Container/>"));
  EXPECT_EQ(read->Count(), 0);
  EXPECT_EQ(read->Use(), qsPackageUseImport);

  // This element is created but never inserted into the document. It serves only as a second
  // binding target.
  const auto other = document->CreateElement("Container");
  ExpectPackageError([&] { Access::ReadFiles(read, other); }, qsPackageErrorInvalidOperationForUse,
                     "LqsPackage2.Files.ReadFromXml");
  ExpectPackageError([&] { Access::BindFiles(read, other); }, qsPackageErrorInvalidOperationForUse,
                     "LqsPackage2.Files.XmlLog[Set]");
  ExpectPackageError([&] { Access::BindFiles(files, other); },
                     qsPackageErrorInvalidOperationForUse, "LqsPackage2.Files.XmlLog[Set]");
  // The failed call has not moved the collection out of create use.
  EXPECT_EQ(files->Use(), qsPackageUseCreate);

  // A logical file is bound once too, by either path; the reference file
  // names itself when refusing a second create binding.
  struct Case {
    qsPackageFileType type;
    const char* xmlLogSource;
  };
  for (const Case& c : {Case{qsPackageFileTypeFile, ""},
                        Case{qsPackageFileTypeReferenceFile, "LqsPackage2.ReferenceFile.XmlLog[Set]"},
                        Case{qsPackageFileTypeTm, ""}, Case{qsPackageFileTypeTb, ""},
                        Case{qsPackageFileTypeDtd, ""}, Case{qsPackageFileTypeZelkDescriptor, ""}}) {
    // Add has already bound the file, so both SetXmlLog and ReadFromXml count as a second binding.
    const IInternalFilePtr file = AsInternalFile(files->Add(c.type));
    const auto bound = file->XmlLog();
    ExpectPackageError([&] { file->SetXmlLog(other); }, qsPackageErrorInvalidOperationForUse,
                       c.xmlLogSource);
    ExpectPackageError([&] { file->ReadFromXml(other); }, qsPackageErrorInvalidOperationForUse,
                       "");
    EXPECT_EQ(file->XmlLog(), bound);
    // A file writes Type when it is bound, so a missing Type shows that the refusal came before
    // the first write.
    EXPECT_FALSE(other->HasAttribute("Type"));
  }
}

// What each kind refuses or ignores among the members that are not its own.
TEST_F(FilesTest, MembersOutsideTheirKindRefuseOrAreIgnored) {
  // The two texts are the error sources expected from each kind. They follow no common pattern, so
  // they are listed one by one.
  struct Case {
    qsPackageFileType type;
    const char* fileDataSet;          // "" when the kind takes a record
    const char* referenceFilesGet;    // "" when the kind holds a set
  };
  const auto record = std::make_shared<FakeFileData>("F1", 1, "\\a.doc");
  const auto set = std::make_shared<FakeReferenceSet>("R1", std::vector<std::string>{});
  for (const Case& c :
       {Case{qsPackageFileTypeFile, "", "LqsPackage2.NormalFile.IFile_ReferenceFilesData[Get]"},
        Case{qsPackageFileTypeReferenceFile, "LqsPackage2.ReferenceFile.FileData[Set]", ""},
        Case{qsPackageFileTypeTm, "TranslationMemory.FileData[Set]",
             "LqsPackage2.TranslationMemory.IFile_ReferenceFilesData[Get]"},
        Case{qsPackageFileTypeTb, "LqsPackage2.Termbase.FileData[Set]",
             "LqsPackage2.Termbase.IFile_ReferenceFilesData[Get]"},
        Case{qsPackageFileTypeDtd, "LqsPackage2.DtdSettingsFile.IFile_FileData[Set]",
             "LqsPackage2.DtdSettingsFile.IFile_ReferenceFilesData[Get]"},
        Case{qsPackageFileTypeZelkDescriptor, "LqsPackage2.ZelkDescriptor.FileData[Set]",
             "LqsPackage2.ZelkDescriptor.IFile_ReferenceFilesData[Get]"}}) {
    SCOPED_TRACE(c.type);
    const IFilePtr file = files->Add(c.type);
    if (*c.fileDataSet != '\0') {
      ExpectPackageError([&] { file->SetFileData(record); }, qsPackageErrorInvalidForThisFileType,
                         c.fileDataSet);
      // Reading the record of such a file gives null and no error, unlike the reference-file set
      // below, whose getter raises one.
      EXPECT_EQ(file->FileData(), nullptr);
    }
    if (*c.referenceFilesGet != '\0') {
      // Setting the set is silently accepted, and only reading it fails, so a caller does not
      // learn from the setter that the kind is wrong.
      file->SetReferenceFilesData(set);  // ignored
      ExpectPackageError([&] { file->ReferenceFilesData(); },
                         qsPackageErrorInvalidForThisFileType, c.referenceFilesGet);
    }
    if (c.type != qsPackageFileTypeFile) {
      // Only the normal file has an add-as rule. The other kinds keep reporting normal and keep
      // the "Read/Write" that Add wrote.
      file->SetAddAs(qsAddFileAsDontAdd);  // ignored
      EXPECT_EQ(file->AddAs(), qsAddFileAsNormal);
      EXPECT_FALSE(file->CheckoutAlready());
      EXPECT_EQ(AsInternalFile(file)->XmlLog()->GetAttribute("Status"), "Read/Write");
    }
    // Neither a refused record nor an ignored set may leave a physical file behind.
    EXPECT_EQ(file->RealFiles()->Count(), 0);
  }
}

// BaseFile assignment on files read from a manifest: each kind refuses with
// its own code and source, asks nothing and leaves the manifest as it was.
TEST_F(FilesTest, BaseFileAssignmentRefusedOnReadFilesOfEveryKind) {
  struct Case {
    const char* typeText;
    qsPackageError code;
    const char* source;
  };
  // The manifest below is built from this table in the same order, so cases[i - 1] describes
  // read->Item(i).
  const std::array<Case, 6> cases{{
      {"Normal File", qsPackageErrorInvalidForThisFileType, "NormalFile.BaseFile[Let]"},
      {"Reference File", qsPackageErrorInvalidForThisFileType,
       "LqsPackage2.ReferenceFile.IFile_BaseFile[Let]"},
      {"Translation Memory", qsPackageErrorInvalidOperationForUse,
       "LqsPackage2.TranslationMemory.IFile_BaseFile[Let]"},
      {"Termbase", qsPackageErrorInvalidOperationForUse, "LqsPackage2.Termbase.BaseFile[Let]"},
      {"DTD Setting", qsPackageErrorInvalidOperationForUse, ""},
      {"ZelkDescriptor", qsPackageErrorInvalidOperationForUse,
       "LqsPackage2.ZelkDescriptor.BaseFile[Let]"},
  }};
  std::string xml = "<Container>";
  for (const Case& c : cases)
    xml += std::string("<File Type=\"") + c.typeText + "\" Name=\"old\"/>";
  const FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, ReadContainer(xml + "</Container>"));
  // The base folder is set so that the refusal cannot be put down to a missing folder.
  Access::SetBaseFolder(read, kBase);
  const std::string before = readDocument->Xml();
  // One answer is ready, but the count at the end must stay 0: the refusal has to come before any
  // question.
  RecordedPrompt prompt({PromptAnswer::Ignore});

  for (std::int32_t i = 1; i <= 6; ++i) {
    const Case& c = cases[static_cast<std::size_t>(i - 1)];
    SCOPED_TRACE(c.typeText);
    // A location that would need the prompt, and for the descriptor a local
    // one: the use state is decided first.
    const std::string value = read->Item(i)->FileType() == qsPackageFileTypeZelkDescriptor
                                  ? "<loc=(local)><DBPATH=D:\\TB\\x.mdb>"
                                  : "C:\\Proj\\Pkg\\x.mem";
    ExpectPackageError([&] { read->Item(i)->SetBaseFile(value); }, c.code, c.source);
    EXPECT_EQ(read->Item(i)->RealFiles()->Count(), 0);
  }
  EXPECT_EQ(prompt.Count(), 0U);
  // Compared once after all six refusals, so a write by any kind would be noticed.
  EXPECT_EQ(readDocument->Xml(), before);
}

// Adds helpers that fill files with records. The documents are not written to disk, since these
// lookups compare texts only.
class LookupTest : public FileModelTest {
 protected:
  // The path starts with a backslash and is taken from the base folder: "\sub\a.doc" becomes
  // C:\Proj\Pkg\sub\a.doc.
  IFilePtr AddNormal(const std::string& id, std::int32_t key, const std::string& path) {
    const IFilePtr file = files->Add(qsPackageFileTypeFile);
    file->SetFileData(std::make_shared<FakeFileData>(id, key, path));
    return file;
  }
  // The identifier also names the single path, so "R1" gives "\ref\R1.pdf".
  IFilePtr AddReference(const std::string& id) {
    const IFilePtr file = files->Add(qsPackageFileTypeReferenceFile);
    file->SetReferenceFilesData(
        std::make_shared<FakeReferenceSet>(id, std::vector<std::string>{"\\ref\\" + id + ".pdf"}));
    return file;
  }
};

TEST_F(LookupTest, FileFromBaseComparesUnresolvedPathsWithoutCase) {
  // A reference file first: its BaseFile would fail if it were read.
  AddReference("R1");
  const IFilePtr inside = AddNormal("F1", 1, "\\sub\\a.doc");
  const IFilePtr beside = AddNormal("F2", 2, "\\..\\shared\\b.doc");

  // Letter case is ignored over the whole path, drive and folders included.
  EXPECT_EQ(files->FileFromBase("c:\\proj\\PKG\\SUB\\A.DOC"), inside);
  // A path with ".." is found only in the form in which it is stored. Its resolved form,
  // C:\Proj\shared\b.doc, is not found below, and neither are forward slashes.
  EXPECT_EQ(files->FileFromBase("C:\\Proj\\Pkg\\..\\shared\\b.doc"), beside);
  EXPECT_EQ(files->FileFromBase("C:/Proj/Pkg/sub/a.doc"), nullptr);
  EXPECT_EQ(files->FileFromBase("C:\\Proj\\shared\\b.doc"), nullptr);
  // The reference file does hold this path, but the lookup passes over its kind, so the result is
  // null.
  EXPECT_EQ(files->FileFromBase("C:\\Proj\\Pkg\\ref\\R1.pdf"), nullptr);

  // A file without physical files fails the walk when it is reached.
  files->Add(qsPackageFileTypeFile);
  // The walk stops at the first match, so the empty file at the end is not reached.
  EXPECT_EQ(files->FileFromBase("C:\\Proj\\Pkg\\sub\\a.doc"), inside);
  // Without a match the walk gets to the empty file, and reading its BaseFile fails with error 9
  // instead of the lookup returning null.
  ExpectAutomationError([&] { files->FileFromBase("C:\\nowhere.doc"); }, 9, "LqsPackage2");
}

TEST_F(LookupTest, FileFromReferenceIdAndFileData) {
  // Two normal files share the identifier Doc-1 and differ only in the second key, 7 and 8, so the
  // lookup by record must use both parts.
  const IFilePtr normal = AddNormal("Doc-1", 7, "\\a.doc");
  const IFilePtr first = AddReference("RefA");
  const IFilePtr second = AddReference("RefB");
  const IFilePtr other = AddNormal("Doc-1", 8, "\\b.doc");

  EXPECT_EQ(files->FileFromReferenceId("refb"), second);
  EXPECT_EQ(files->FileFromReferenceId("RefA"), first);
  // Only reference files are searched, so the identifier of a normal file gives null.
  EXPECT_EQ(files->FileFromReferenceId("Doc-1"), nullptr);

  // The identifier is compared without letter case and the key exactly. The path of the record
  // passed in plays no part, so "\x" still finds the file.
  EXPECT_EQ(files->FileFromFileData(std::make_shared<FakeFileData>("DOC-1", 7, "\\x")), normal);
  EXPECT_EQ(files->FileFromFileData(std::make_shared<FakeFileData>("doc-1", 8, "\\x")), other);
  EXPECT_EQ(files->FileFromFileData(std::make_shared<FakeFileData>("Doc-1", 9, "\\x")), nullptr);
  // Key 7 exists and RefA exists, but not on the same normal file, so there is no match.
  EXPECT_EQ(files->FileFromFileData(std::make_shared<FakeFileData>("RefA", 7, "\\x")), nullptr);
}

// Reading a manifest attaches no project records, so a lookup that needs one raises error 91 as
// soon as it meets a file of its kind.
TEST_F(LookupTest, LookupsNeedingRecordsFailOnFilesReadFromAManifest) {
  const FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, ReadContainer("<Container><File Type=\"Normal File\"/>"
                                        "<File Type=\"Reference File\"/></Container>"));
  ExpectAutomationError([&] { read->FileFromReferenceId("R"); }, 91,
                        "LqsPackage2.Files.FileFromReferenceId[Get]", {"reference-file set"});
  ExpectAutomationError(
      [&] { read->FileFromFileData(std::make_shared<FakeFileData>("F", 1, "\\x")); }, 91,
      "LqsPackage2.Files.FileFromFileData[Get]", {"project file record"});
}

TEST_F(FilesTest, RemoveEmptyFilesDropsFilesLeftWithoutPhysicalFiles) {
  // What exists on disk decides the outcome: file one is complete, file two has nothing, and file
  // three lacks only missing.dep.
  WriteFile("C:\\Proj\\Pkg\\one.doc", "1");
  WriteFile("C:\\Proj\\Pkg\\three.doc", "3");
  WriteFile("C:\\Proj\\Pkg\\three.dep", "3");
  const IFilePtr one = files->Add(qsPackageFileTypeFile);
  one->SetFileData(std::make_shared<FakeFileData>("1", 1, "\\one.doc"));
  IFilePtr two = files->Add(qsPackageFileTypeFile);
  two->SetFileData(std::make_shared<FakeFileData>(
      "2", 2, "\\two.doc", std::vector<std::string>{"\\two.dep"}));  // neither exists
  const IFilePtr three = files->Add(qsPackageFileTypeFile);
  three->SetFileData(std::make_shared<FakeFileData>(
      "3", 3, "\\three.doc", std::vector<std::string>{"\\missing.dep", "\\three.dep"}));
  // Held here so that the element can still be examined after it has left the manifest.
  const auto twoElement = AsInternalFile(two)->XmlLog();
  const auto twoRealFileElement = two->RealFiles()->Item(1)->XmlLog();

  Access::RemoveEmptyFiles(files);

  ASSERT_EQ(files->Count(), 2);
  EXPECT_EQ(files->Item(1), one);
  EXPECT_EQ(files->Item(2), three);
  // Three physical files were registered. missing.dep was dropped from the middle, so three.dep
  // moved from position 3 to 2.
  EXPECT_EQ(three->RealFiles()->Count(), 2);
  EXPECT_EQ(three->RealFiles()->Item(2)->Path(), "three.dep");
  // The test still holds the second file: it is detached all the same, and
  // its element has left the manifest with its physical files, so a saved
  // manifest never lists a file the package does not ship.
  EXPECT_EQ(two->Parent(), nullptr);
  EXPECT_EQ(FileElementCount(), 2);
  EXPECT_EQ(twoElement->ParentNode(), nullptr);
  // One element for one.doc and two for three.doc and three.dep; those of the second file went
  // with it.
  EXPECT_EQ(container->GetElementsByTagName("RealFile")->Length(), 3);
  two.reset();
  // Releasing the last pointer to a file that was already detached must not remove anything else
  // from the container.
  EXPECT_EQ(FileElementCount(), 2);
  EXPECT_EQ(FileElement(0)->GetAttribute("Name"), "Display");
}

TEST_F(FilesTest, FileOutlivingItsCollectionKeepsItsElementUntilReleased) {
  WriteFile("C:\\Proj\\Pkg\\a.doc", "a");
  // Not const, because the test later resets this pointer to end the file's life.
  IFilePtr held = files->Add(qsPackageFileTypeFile);
  held->SetFileData(std::make_shared<FakeFileData>("1", 1, "\\a.doc"));
  // Nothing else holds this file, so it goes away together with the collection and takes its
  // element along.
  files->Add(qsPackageFileTypeReferenceFile);
  const auto heldElement = AsInternalFile(held)->XmlLog();
  const auto realFileElement = held->RealFiles()->Item(1)->XmlLog();

  // Releases the only pointer to the collection while the normal file is still held.
  files.reset();

  EXPECT_EQ(held->Parent(), nullptr);
  EXPECT_EQ(FileElementCount(), 1);  // only the held file is left
  EXPECT_EQ(heldElement->ParentNode(), container);
  // The file keeps its own base folder and physical files, so its path can still be read without a
  // collection.
  EXPECT_EQ(held->BaseFile(), "C:\\Proj\\Pkg\\a.doc");
  // The element leaves the container when the file itself is released, not when the collection
  // goes.
  held.reset();
  EXPECT_EQ(FileElementCount(), 0);
  EXPECT_EQ(heldElement->ParentNode(), nullptr);
  // The physical file's element is taken out of its parent as well, not merely carried away inside
  // the file's element.
  EXPECT_EQ(realFileElement->ParentNode(), nullptr);
  EXPECT_EQ(container->FirstChild(), nullptr);
}

}  // namespace
}  // namespace LqsTest
