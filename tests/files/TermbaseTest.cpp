/*
 * Checks how a termbase entry takes a base file and records it in the manifest. The tests add or
 * read an entry through the fixture's file collection, assign a path, then compare the registered
 * file, the XML attributes and the recorded questions. A path on the base folder's drive is
 * registered as a relative one; a path on another drive or a share goes through the prompt first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prompt/Prompt.h"
#include "src/files/Termbase.h"
#include "tests/common/RecordedPrompt.h"
#include "tests/files/FileModelFixture.h"

namespace LqsPackage2 {
namespace {

using LqsTest::ExpectAutomationError;
using LqsTest::RecordedPrompt;

constexpr const char* kTbLetSource = "LqsPackage2.Termbase.BaseFile[Let]";

using TermbaseTest = LqsTest::FileModelTest;

TEST_F(TermbaseTest, RegistersOneFileRelativeToTheBaseFolder) {
  struct Case {
    const char* target;
    bool present;
    const char* path;
    const char* include;
  };
  // Directly in the base folder the path is the file name alone.
  for (const Case& c : {Case{"C:\\Proj\\Pkg\\t.tbx", true, "t.tbx", "True"},
                        Case{"C:\\Proj\\Pkg\\sub\\t.tbx", true, "sub\\t.tbx", "True"},
                        Case{"C:\\Terms\\t.tbx", false, "..\\..\\Terms\\t.tbx", "False"}}) {
    SCOPED_TRACE(c.target);
    // Only the first two targets are put on disk. The third is registered all the same, and its
    // absence shows only as Include "False".
    if (c.present) WriteFile(c.target, "tb");
    RecordedPrompt prompt;
    IFilePtr tb = files->Add(qsPackageFileTypeTb);
    tb->SetBaseFile(c.target);

    ASSERT_EQ(tb->RealFiles()->Count(), 1);
    const RealFilePtr real = tb->RealFiles()->Item(1);
    EXPECT_EQ(real->Path(), c.path);
    EXPECT_EQ(real->XmlLog()->GetAttribute("Include"), c.include);
    EXPECT_EQ(AsInternalFile(tb)->XmlLog()->GetAttribute("Name"), "t");
    // Base folder and relative path are joined without collapsing the dots, so the third case
    // reads back as C:\Proj\Pkg\..\..\Terms\t.tbx.
    EXPECT_EQ(tb->BaseFile(), std::string("C:\\Proj\\Pkg\\") + c.path);
    EXPECT_EQ(prompt.Count(), 0U);
  }
}

TEST_F(TermbaseTest, PromptNamesTheTermbase) {
  {
    // A share has no path relative to a folder on C:, so Retry meets the same obstacle and asks
    // again; Abort then raises error 3.
    RecordedPrompt prompt({PromptAnswer::Retry, PromptAnswer::Abort});
    IFilePtr tb = files->Add(qsPackageFileTypeTb);
    ExpectAutomationError([&] { tb->SetBaseFile("\\\\srv\\share\\t.tbx"); }, 3, kTbLetSource,
                          {"Operation was cancelled."});
    ASSERT_EQ(prompt.Count(), 2U);
    EXPECT_EQ(prompt.Questions()[1].message,
              "Could not find the term base at: \\\\srv\\share\\t.tbx.");
    EXPECT_EQ(prompt.Questions()[1].title, "LqsPackage2");
  }
  {
    RecordedPrompt prompt({PromptAnswer::Ignore});
    IFilePtr tb = files->Add(qsPackageFileTypeTb);
    tb->SetBaseFile("D:\\t.tbx");
    EXPECT_EQ(prompt.Count(), 1U);
    // Ignore lets the assignment return normally, but with nothing registered and no Name written.
    EXPECT_EQ(tb->RealFiles()->Count(), 0);
    EXPECT_FALSE(AsInternalFile(tb)->XmlLog()->HasAttribute("Name"));
  }
}

TEST_F(TermbaseTest, ReadFromManifestKeepsItsFilesAndRefusesAssignment) {
  RecordedPrompt prompt;
  const auto element = ReadContainer(
      "<Container><File Type=\"Termbase\" Status=\"Read/Write\" Name=\"t\">"
      "<RealFile Name=\"t\" Path=\"t.tbx\" Include=\"False\"/></File></Container>");
  FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, element);
  Access::SetBaseFolder(read, "D:\\Elsewhere");
  IFilePtr tb = read->Item(1);
  ASSERT_EQ(tb->FileType(), qsPackageFileTypeTb);
  EXPECT_EQ(tb->BaseFile(), "D:\\Elsewhere\\t.tbx");
  EXPECT_TRUE(tb->RealFiles()->Item(1)->Include() == false);

  const std::string before = readDocument->Xml();
  // This path lies inside the base folder and would need no question, so the refusal comes from
  // the entry having been read rather than created.
  LqsTest::ExpectPackageError([&] { tb->SetBaseFile("D:\\Elsewhere\\u.tbx"); },
                              qsPackageErrorInvalidOperationForUse, kTbLetSource);
  EXPECT_EQ(readDocument->Xml(), before);
  EXPECT_EQ(prompt.Count(), 0U);
}

}  // namespace
}  // namespace LqsPackage2
