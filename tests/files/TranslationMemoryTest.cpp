/*
 * Exercises the translation memory entry, then the members that four resource kinds have in
 * common. Assigning a base file registers it and four companions both in the entry's collection
 * and in the manifest XML, and the two must stay in step. Where no relative location exists, the
 * prompt decides between raising, computing again and leaving the entry empty. Entries read from
 * XML text sit in a collection of their own and refuse assignment before any question is asked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/prompt/Prompt.h"
#include "src/external/LqsXml.h"
#include "src/files/TranslationMemory.h"
#include "tests/common/RecordedPrompt.h"
#include "tests/files/FileModelFixture.h"

namespace LqsPackage2 {
namespace {

using LqsTest::ExpectAutomationError;
using LqsTest::RecordedPrompt;

// The package error as the number an AutomationError carries, for the checks that expect an empty
// source and so go through ExpectAutomationError.
const std::int32_t kInvalidForUse =
    modPackageErrors::PackageErrorNumber(qsPackageErrorInvalidOperationForUse);
constexpr const char* kTmLetSource = "LqsPackage2.TranslationMemory.IFile_BaseFile[Let]";

class TranslationMemoryTest : public LqsTest::FileModelTest {
 protected:
  // Collects the paths in registration order. Item counts from 1, hence the inclusive upper bound.
  static std::vector<std::string> Paths(const IFile& file) {
    std::vector<std::string> paths;
    const RealFilesPtr reals = file.RealFiles();
    for (std::int32_t i = 1; i <= reals->Count(); ++i) paths.push_back(reals->Item(i)->Path());
    return paths;
  }

  // Reads the attribute from the XML element rather than the Include property, so the tests see
  // what the manifest will say.
  static std::vector<std::string> Includes(const IFile& file) {
    std::vector<std::string> includes;
    const RealFilesPtr reals = file.RealFiles();
    for (std::int32_t i = 1; i <= reals->Count(); ++i)
      includes.push_back(reals->Item(i)->XmlLog()->GetAttribute("Include"));
    return includes;
  }
};

TEST_F(TranslationMemoryTest, RegistersBaseFileAndFourCompanions) {
  // Of the five names only x.mem and x.zvb exist, which puts "True" at the first and third place
  // of the expected list.
  WriteFile("C:\\Proj\\TM\\x.mem", "m");
  WriteFile("C:\\Proj\\TM\\x.zvb", "b");
  RecordedPrompt prompt;
  IFilePtr tm = files->Add(qsPackageFileTypeTm);

  tm->SetBaseFile("C:\\Proj\\TM\\x.mem");

  EXPECT_EQ(Paths(*tm), (std::vector<std::string>{"..\\TM\\x.mem", "..\\TM\\x.zva", "..\\TM\\x.zvb",
                                                  "..\\TM\\x.zvc", "..\\TM\\x.zvd"}));
  // Companions missing on disk are registered all the same, not included.
  EXPECT_EQ(Includes(*tm), (std::vector<std::string>{"True", "False", "True", "False", "False"}));
  const auto element = AsInternalFile(tm)->XmlLog();
  EXPECT_EQ(element->GetAttribute("Type"), "Translation Memory");
  EXPECT_EQ(element->GetAttribute("Status"), "Read/Write");
  EXPECT_EQ(element->GetAttribute("Name"), "x");
  EXPECT_EQ(tm->BaseFile(), "C:\\Proj\\Pkg\\..\\TM\\x.mem");
  // Keys are the relative paths as computed, with their leading backslash.
  EXPECT_EQ(tm->RealFiles()->Item("\\..\\tm\\X.ZVD")->Path(), "..\\TM\\x.zvd");
  EXPECT_EQ(prompt.Count(), 0U);
}

TEST_F(TranslationMemoryTest, SecondAssignmentAppendsAndStopsAtADuplicate) {
  IFilePtr tm = files->Add(qsPackageFileTypeTm);
  tm->SetBaseFile("C:\\Proj\\TM\\x.mem");
  tm->SetBaseFile("C:\\Proj\\Pkg\\y.mem");
  // Each assignment adds five entries whether or not the files exist, so the second one starts at
  // item 6.
  EXPECT_EQ(tm->RealFiles()->Count(), 10);
  EXPECT_EQ(tm->RealFiles()->Item(6)->Path(), "y.mem");
  EXPECT_EQ(AsInternalFile(tm)->XmlLog()->GetAttribute("Name"), "y");

  // The same base file again fails on its first physical file; the name the
  // last good assignment wrote stays.
  ExpectAutomationError([&] { tm->SetBaseFile("C:\\Proj\\TM\\X.mem"); }, 457, "LqsPackage2",
                        {"\\..\\TM\\X.mem"});
  // Keys compare without regard to case, so X.mem collides with the x.mem registered first.
  // Because the base file comes first, the failure happens before any companion is added, and
  // collection and XML both stay at ten.
  EXPECT_EQ(tm->RealFiles()->Count(), 10);
  EXPECT_EQ(AsInternalFile(tm)->XmlLog()->ChildNodes()->Length(), 10);
  EXPECT_EQ(AsInternalFile(tm)->XmlLog()->GetAttribute("Name"), "y");
}

// Base folder on C:, memory on D: - no relative location exists.
struct PromptCase {
  const char* name;
  // Given to the recorded prompt in this order, one for each question.
  std::vector<PromptAnswer> answers;
  bool raises;
  // How many questions the answers should lead to: a Retry costs one more, since the location is
  // still unreachable.
  std::size_t questions;
};

class TranslationMemoryPrompt : public TranslationMemoryTest,
                                public ::testing::WithParamInterface<PromptCase> {};

TEST_P(TranslationMemoryPrompt, AnswerDecides) {
  const PromptCase& c = GetParam();
  RecordedPrompt prompt(c.answers);
  IFilePtr tm = files->Add(qsPackageFileTypeTm);
  // Taken after Add, so the entry's own File element is part of the baseline and only changes made
  // by the assignment would show.
  const std::string before = document->Xml();

  // The flag catches both mistakes: an Abort that fails to raise and an Ignore that raises.
  bool raised = false;
  try {
    tm->SetBaseFile("D:\\TM\\x.mem");
  } catch (const AutomationError& e) {
    raised = true;
    EXPECT_EQ(e.Number(), 3);
    EXPECT_EQ(e.Source(), kTmLetSource);
    EXPECT_EQ(e.Description(), "Operation was cancelled.");
  }
  EXPECT_EQ(raised, c.raises);

  ASSERT_EQ(prompt.Count(), c.questions);
  for (const RecordedPrompt::Question& question : prompt.Questions()) {
    EXPECT_EQ(question.message, "Could not find the translation memory at: D:\\TM\\x.mem.");
    EXPECT_EQ(question.title, "LqsPackage2");
  }
  // Nothing registered, no "Name": the manifest is as it was.
  EXPECT_EQ(tm->RealFiles()->Count(), 0);
  EXPECT_EQ(document->Xml(), before);
}

// The name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, TranslationMemoryPrompt,
    ::testing::Values(PromptCase{"Abort", {PromptAnswer::Abort}, true, 1},
                      PromptCase{
                          "RetryThenAbort", {PromptAnswer::Retry, PromptAnswer::Abort}, true, 2},
                      PromptCase{"Ignore", {PromptAnswer::Ignore}, false, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TranslationMemoryTest, IgnoredMemoryHasNoBaseFile) {
  RecordedPrompt prompt({PromptAnswer::Ignore});
  IFilePtr tm = files->Add(qsPackageFileTypeTm);
  tm->SetBaseFile("\\\\srv\\share\\x.mem");
  EXPECT_EQ(AsInternalFile(tm)->XmlLog()->HasAttribute("Name"), false);
  EXPECT_EQ(tm->RealFiles()->Count(), 0);
  // With no physical file registered there is no first item to build the path from, and reading it
  // raises error 9, subscript out of range.
  ExpectAutomationError([&] { (void)tm->BaseFile(); }, 9, "LqsPackage2");
}

TEST_F(TranslationMemoryTest, RetryComputesTheLocationAgain) {
  IFilePtr tm = files->Add(qsPackageFileTypeTm);
  // Counts the questions. The handler holds this variable and the entry by reference, so it must
  // be removed before they go out of scope.
  int asked = 0;
  // The user fixes the situation (here: the container moves to D:) and retries.
  SetPromptHandler([&](const std::string&, const std::string&) {
    ++asked;
    AsInternalFile(tm)->SetBaseFolder("D:\\Pkg");
    return PromptAnswer::Retry;
  });
  // From C:\Proj\Pkg there is no way to D:\TM, so the handler runs once. With the base now D:\Pkg,
  // the second computation gives ..\TM\x.mem and needs no further question.
  tm->SetBaseFile("D:\\TM\\x.mem");
  SetPromptHandler({});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(tm->BaseFile(), "D:\\Pkg\\..\\TM\\x.mem");
  // Five and not more: the attempt before the retry registered nothing.
  EXPECT_EQ(tm->RealFiles()->Count(), 5);
}

TEST_F(TranslationMemoryTest, PruningDropsMissingCompanionsAndIgnoredMemories) {
  WriteFile("C:\\Proj\\TM\\x.mem", "m");
  IFilePtr tm = files->Add(qsPackageFileTypeTm);
  tm->SetBaseFile("C:\\Proj\\TM\\x.mem");
  {
    // This second entry stays in the collection but has no physical files, which is what pruning
    // looks for.
    RecordedPrompt prompt({PromptAnswer::Ignore});
    files->Add(qsPackageFileTypeTm)->SetBaseFile("D:\\TM\\gone.mem");
  }
  ASSERT_EQ(files->Count(), 2);

  Access::RemoveEmptyFiles(files);

  ASSERT_EQ(files->Count(), 1);
  // The surviving entry is the same object, not a rebuilt one, so pointers held by callers stay
  // good.
  EXPECT_EQ(files->Item(1), tm);
  EXPECT_EQ(Paths(*tm), std::vector<std::string>{"..\\TM\\x.mem"});
  EXPECT_EQ(FileElementCount(), 1);
  // The XML must lose the same elements as the collection: four companions from the first entry
  // and the whole second entry.
  EXPECT_EQ(container->GetElementsByTagName("RealFile")->Length(), 1);
}

TEST_F(TranslationMemoryTest, RefusedOutsideCreateUseWithoutAsking) {
  // If a question were asked, Ignore would let the assignment return without an error and the
  // expected refusal would be missed.
  RecordedPrompt prompt({PromptAnswer::Ignore});
  const auto element = ReadContainer(
      "<Container><File Type=\"Translation Memory\" Status=\"Read/Write\" Name=\"x\">"
      "<RealFile Name=\"x\" Path=\"..\\TM\\x.mem\" Include=\"True\"/></File></Container>");
  FilesPtr read = Access::NewFiles();
  Access::ReadFiles(read, element);
  Access::SetBaseFolder(read, kBase);
  IFilePtr readTm = read->Item(1);
  ASSERT_EQ(readTm->FileType(), qsPackageFileTypeTm);
  EXPECT_EQ(readTm->Use(), qsPackageUseImport);
  EXPECT_EQ(readTm->BaseFile(), "C:\\Proj\\Pkg\\..\\TM\\x.mem");
  const std::string before = readDocument->Xml();

  // The second file was created on its own and never added to a collection; it is refused just
  // like the one read from a manifest.
  for (const IFilePtr& file : {readTm, IFilePtr(TranslationMemory::Create())}) {
    // Also a location that would need the prompt: the use state comes first.
    LqsTest::ExpectPackageError([&] { file->SetBaseFile("D:\\TM\\y.mem"); },
                                qsPackageErrorInvalidOperationForUse, kTmLetSource);
  }
  EXPECT_EQ(prompt.Count(), 0U);
  EXPECT_EQ(readDocument->Xml(), before);
  EXPECT_EQ(readTm->RealFiles()->Count(), 1);
}

// The members every resource kind answers alike, with their own texts.
struct KindCase {
  // One row for each resource kind. The expected error sources are spelled out because they don't
  // follow one pattern: some carry the IFile_ prefix and one lacks the package name.
  const char* name;
  qsPackageFileType type;
  const char* typeText;
  const char* fileDataSetSource;
  const char* referenceFilesDataGetSource;
};

class ResourceKinds : public TranslationMemoryTest,
                      public ::testing::WithParamInterface<KindCase> {};

TEST_P(ResourceKinds, CommonMembers) {
  const KindCase& c = GetParam();
  IFilePtr file = files->Add(c.type);
  const LqsXml::ElementPtr element = AsInternalFile(file)->XmlLog();

  EXPECT_EQ(file->FileType(), c.type);
  EXPECT_EQ(element->GetAttribute("Type"), c.typeText);
  EXPECT_EQ(element->GetAttribute("Status"), "Read/Write");
  EXPECT_EQ(file->Use(), qsPackageUseCreate);
  EXPECT_FALSE(file->CheckoutAlready());
  // The two data members are mirror images: FileData reads as null but refuses to be set, while
  // ReferenceFilesData ignores being set but refuses to be read.
  EXPECT_EQ(file->FileData(), nullptr);

  file->SetAddAs(qsAddFileAsDontAdd);  // ignored
  EXPECT_EQ(file->AddAs(), qsAddFileAsNormal);
  EXPECT_EQ(element->GetAttribute("Status"), "Read/Write");
  file->SetReferenceFilesData(nullptr);  // ignored, no error

  LqsTest::ExpectPackageError([&] { file->SetFileData(nullptr); },
                              qsPackageErrorInvalidForThisFileType, c.fileDataSetSource);
  LqsTest::ExpectPackageError([&] { (void)file->ReferenceFilesData(); },
                              qsPackageErrorInvalidForThisFileType, c.referenceFilesDataGetSource);
  // A second binding is refused with an empty source.
  ExpectAutomationError([&] { AsInternalFile(file)->SetXmlLog(element); }, kInvalidForUse, "");
  // The entry was bound to its element when it was added, so even the very same element is turned
  // away.
  ExpectAutomationError([&] { AsInternalFile(file)->ReadFromXml(element); }, kInvalidForUse, "");
}

// A new resource kind joins these checks by adding a row with its type text and its exact error
// sources.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResourceKinds,
    ::testing::Values(KindCase{"TranslationMemory", qsPackageFileTypeTm, "Translation Memory",
                               "TranslationMemory.FileData[Set]",
                               "LqsPackage2.TranslationMemory.IFile_ReferenceFilesData[Get]"},
                      KindCase{"Termbase", qsPackageFileTypeTb, "Termbase",
                               "LqsPackage2.Termbase.FileData[Set]",
                               "LqsPackage2.Termbase.IFile_ReferenceFilesData[Get]"},
                      KindCase{"DtdSettingsFile", qsPackageFileTypeDtd, "DTD Setting",
                               "LqsPackage2.DtdSettingsFile.IFile_FileData[Set]",
                               "LqsPackage2.DtdSettingsFile.IFile_ReferenceFilesData[Get]"},
                      KindCase{"ZelkDescriptor", qsPackageFileTypeZelkDescriptor, "ZelkDescriptor",
                               "LqsPackage2.ZelkDescriptor.FileData[Set]",
                               "LqsPackage2.ZelkDescriptor.IFile_ReferenceFilesData[Get]"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace LqsPackage2
