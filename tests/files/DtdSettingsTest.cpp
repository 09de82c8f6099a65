/*
 * Exercises two kinds of logical file: the DTD setting, whose base file is a path, and the
 * ZelkDescriptor, whose base file is a descriptor string that may name a local database. Files
 * added to the fixture's collection accept SetBaseFile, which registers a physical file where
 * there is one. If the location cannot be made relative to the base folder, the DTD setting raises
 * an error and the descriptor asks through the prompt. Files read from a manifest refuse the
 * assignment. A RecordedPrompt has to exist before an assignment that may ask, since it supplies
 * the answers and counts the questions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prompt/Prompt.h"
#include "src/files/DtdSettingsFile.h"
#include "src/files/ZelkDescriptor.h"
#include "tests/common/RecordedPrompt.h"
#include "tests/files/FileModelFixture.h"

namespace LqsPackage2 {
namespace {

using LqsTest::ExpectAutomationError;
using LqsTest::RecordedPrompt;

constexpr const char* kZelkLetSource = "LqsPackage2.ZelkDescriptor.BaseFile[Let]";

class DtdAndDescriptorFiles : public LqsTest::FileModelTest {
 protected:
  // One file of `type` read from a manifest, with the base folder set.
  IFilePtr ReadOne(const std::string& fileXml) {
    // The collection is kept in a member because a file does not keep its collection alive: with a
    // local variable, Parent() would be null after the return. A second call replaces the
    // collection.
    readFiles_ = Access::NewFiles();
    Access::ReadFiles(readFiles_, ReadContainer("<Container>" + fileXml + "</Container>"));
    // Reading alone sets no base folder, so full paths would stay relative, such as ..\TB\x.mdb,
    // until this call.
    Access::SetBaseFolder(readFiles_, kBase);
    return readFiles_->Item(1);
  }

  static std::string Name(const IFilePtr& file) {
    return AsInternalFile(file)->XmlLog()->GetAttribute("Name");
  }

  FilesPtr readFiles_;
};

TEST_F(DtdAndDescriptorFiles, DtdSettingsFileIsRegisteredWithoutPrompt) {
  WriteFile("C:\\Proj\\Dtd\\s.dtd.xml", "d");
  // The answer is there in case a question is asked; the count of 0 at the end shows that neither
  // assignment used it.
  RecordedPrompt prompt({PromptAnswer::Ignore});
  IFilePtr dtd = files->Add(qsPackageFileTypeDtd);
  dtd->SetBaseFile("C:\\Proj\\Dtd\\s.dtd.xml");
  ASSERT_EQ(dtd->RealFiles()->Count(), 1);
  // From C:\Proj\Pkg the stored path goes up one level to C:\Proj and then down into Dtd.
  EXPECT_EQ(dtd->RealFiles()->Item(1)->Path(), "..\\Dtd\\s.dtd.xml");
  EXPECT_TRUE(dtd->RealFiles()->Item(1)->Include());
  // Only the last extension is dropped, so s.dtd.xml gives s.dtd.
  EXPECT_EQ(Name(dtd), "s.dtd");
  // BaseFile joins the base folder and the stored relative path and leaves the ".." unresolved.
  EXPECT_EQ(dtd->BaseFile(), "C:\\Proj\\Pkg\\..\\Dtd\\s.dtd.xml");

  // No relative location: the error of the path routine, and no question.
  IFilePtr other = files->Add(qsPackageFileTypeDtd);
  // The base folder is on C:, so no relative path leads to D:. The failure leaves no physical file
  // registered, hence the count of 0 below.
  ExpectAutomationError([&] { other->SetBaseFile("D:\\s.dtd"); }, 5,
                        "modFileOperations.GetRelativePath", {"D:\\s.dtd"});
  EXPECT_EQ(other->RealFiles()->Count(), 0);
  EXPECT_EQ(prompt.Count(), 0U);
}

TEST_F(DtdAndDescriptorFiles, DtdSettingsFileReadFromManifestRefusesWithEmptySource) {
  IFilePtr dtd = ReadOne(
      "<File Type=\"DTD Setting\" Status=\"Read/Write\" Name=\"old\">"
      "<RealFile Name=\"old\" Path=\"old.dtd\" Include=\"True\"/></File>");
  ASSERT_EQ(dtd->FileType(), qsPackageFileTypeDtd);
  // Taken after reading, so the comparison at the end shows that the refusal left the whole
  // manifest as it was.
  const std::string before = readDocument->Xml();
  LqsTest::ExpectPackageError([&] { dtd->SetBaseFile("C:\\Proj\\Pkg\\new.dtd"); },
                              qsPackageErrorInvalidOperationForUse, "");
  EXPECT_EQ(Name(dtd), "old");
  EXPECT_EQ(readDocument->Xml(), before);
}

TEST_F(DtdAndDescriptorFiles, LocalDescriptorRegistersItsDatabase) {
  const std::string descriptor = "<loc=(local)><DBPATH=C:\\Proj\\TB\\x.mdb><srv=none>";
  RecordedPrompt prompt;
  IFilePtr zelk = files->Add(qsPackageFileTypeZelkDescriptor);
  // Because loc is (local), DBPATH is treated as the path of a physical file and stored relative
  // to the base folder.
  zelk->SetBaseFile(descriptor);
  ASSERT_EQ(zelk->RealFiles()->Count(), 1);
  EXPECT_EQ(zelk->RealFiles()->Item(1)->Path(), "..\\TB\\x.mdb");
  // Missing on disk: registered, not included.
  EXPECT_EQ(zelk->RealFiles()->Item(1)->XmlLog()->GetAttribute("Include"), "False");
  EXPECT_EQ(Name(zelk), descriptor);
  EXPECT_EQ(zelk->BaseFile(), descriptor);
  EXPECT_EQ(prompt.Count(), 0U);
  // Found by its descriptor like any base file.
  EXPECT_EQ(files->FileFromBase("<LOC=(local)><dbpath=C:\\Proj\\TB\\x.mdb><srv=none>"), zelk);
}

TEST_F(DtdAndDescriptorFiles, OtherDescriptorsHaveNoPhysicalFile) {
  // Each text fails the test for a local database in its own way: (LOCAL) differs in letter case,
  // which counts for the value though not for item names, server1 is another location, and the
  // last two hold no loc value of (local).
  for (const std::string descriptor :
       {"<loc=(LOCAL)><DBPATH=C:\\Proj\\TB\\x.mdb>", "<loc=server1><DBPATH=x.mdb>", "", "<loc"}) {
    SCOPED_TRACE(descriptor);
    IFilePtr zelk = files->Add(qsPackageFileTypeZelkDescriptor);
    zelk->SetBaseFile(descriptor);
    EXPECT_EQ(zelk->RealFiles()->Count(), 0);
    EXPECT_EQ(Name(zelk), descriptor);
    EXPECT_EQ(zelk->BaseFile(), descriptor);
  }
  // So pruning before a build drops them all, with their elements.
  Access::RemoveEmptyFiles(files);
  EXPECT_EQ(files->Count(), 0);
  EXPECT_EQ(FileElementCount(), 0);
}

TEST_F(DtdAndDescriptorFiles, DescriptorPromptAnswers) {
  // The database is on D: and the base folder on C:, so no relative path can be stored and the
  // user is asked.
  const std::string descriptor = "<loc=(local)><DBPATH=D:\\TB\\x.mdb>";
  const std::string question = "Could not find the term base at: D:\\TB\\x.mdb.";
  {
    // Retry repeats the attempt and so the same question; Abort then ends the assignment with
    // error 3. That makes two questions for one call.
    RecordedPrompt prompt({PromptAnswer::Retry, PromptAnswer::Abort});
    IFilePtr zelk = files->Add(qsPackageFileTypeZelkDescriptor);
    ExpectAutomationError([&] { zelk->SetBaseFile(descriptor); }, 3, kZelkLetSource,
                          {"Operation was cancelled."});
    ASSERT_EQ(prompt.Count(), 2U);
    EXPECT_EQ(prompt.Questions()[0].message, question);
    EXPECT_EQ(prompt.Questions()[1].message, question);
    EXPECT_EQ(prompt.Questions()[1].title, "LqsPackage2");
    EXPECT_FALSE(AsInternalFile(zelk)->XmlLog()->HasAttribute("Name"));
  }
  {
    // Ignore keeps the descriptor but registers nothing and writes no "Name".
    RecordedPrompt prompt({PromptAnswer::Ignore});
    IFilePtr zelk = files->Add(qsPackageFileTypeZelkDescriptor);
    zelk->SetBaseFile(descriptor);
    EXPECT_EQ(prompt.Count(), 1U);
    EXPECT_EQ(zelk->BaseFile(), descriptor);
    EXPECT_EQ(zelk->RealFiles()->Count(), 0);
    EXPECT_FALSE(AsInternalFile(zelk)->XmlLog()->HasAttribute("Name"));
  }
}

TEST_F(DtdAndDescriptorFiles, DescriptorBeforeAssignmentAndFromManifest) {
  // Reading BaseFile before any assignment is error 91, not an empty string. An empty descriptor
  // that was assigned does read back as empty.
  IFilePtr fresh = files->Add(qsPackageFileTypeZelkDescriptor);
  ExpectAutomationError([&] { (void)fresh->BaseFile(); }, 91,
                        "LqsPackage2.ZelkDescriptor.BaseFile[Get]");

  const std::string descriptor = "<loc=(local)><DBPATH=C:\\Proj\\TB\\x.mdb>";
  IFilePtr read = ReadOne(
      "<File Type=\"ZelkDescriptor\" Status=\"Read/Write\" "
      "Name=\"&lt;loc=(local)&gt;&lt;DBPATH=C:\\Proj\\TB\\x.mdb&gt;\">"
      "<RealFile Name=\"x\" Path=\"..\\TB\\x.mdb\" Include=\"True\"/></File>");
  ASSERT_EQ(read->FileType(), qsPackageFileTypeZelkDescriptor);
  // The descriptor comes back from the Name attribute, whose escaped angle brackets the XML parser
  // has decoded.
  EXPECT_EQ(read->BaseFile(), descriptor);
  EXPECT_EQ(read->RealFiles()->Item(1)->FullFilePath(), "C:\\Proj\\Pkg\\..\\TB\\x.mdb");
  RecordedPrompt prompt;
  LqsTest::ExpectPackageError([&] { read->SetBaseFile("<loc=x>"); },
                              qsPackageErrorInvalidOperationForUse, kZelkLetSource);
  EXPECT_EQ(read->BaseFile(), descriptor);
  EXPECT_EQ(prompt.Count(), 0U);
}

}  // namespace
}  // namespace LqsPackage2
