// A container of an opened package: binding for import, the base folder
// that is the extraction folder, and extraction of file and network
// containers with the guard told of every file about to be overwritten.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/IInternalFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/containers/ExtractFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
using LqsTest::kUseMessage;
using LqsTest::PackageErrorNumber;
using Access = PackageContainerAccess;

// Error number expected wherever a call does not fit the container's present use: rebinding one
// that is bound already, or setting a base folder on or extracting from one opened only for
// inspection.
const int kForUse = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);

// Googletest builds a new fixture object for each test, so the manifest, collection, package and
// project are not shared between tests. Within one test, the first OpenContainer call decides
// whether the collection has a project above it.
class ExtractTest : public LqsTest::ExtractFixture {};

TEST_F(ExtractTest, ReadFromPackageBindsFilesAndTheExtractionFolder) {
  // The braces nest as files, then physical files: two "File" elements, the first with two
  // "RealFile" entries and the second with one. A bare path means Include is "True" and no network
  // path.
  auto element = ContainerElement("Normal", "1031",
                                  {{{"docs\\a.doc"}, {"docs\\b.doc", false}}, {{"..\\TM\\x.mem"}}},
                                  "Normal File");
  // The archive is not read until something is extracted: a missing one
  // binds as well.
  auto container = OpenContainer(element, "C:\\tmp\\missing.lqpc");
  EXPECT_EQ(Access::Use(*container), qsPackageUseImport);
  EXPECT_EQ(Access::XmlLog(*container), element);
  EXPECT_EQ(container->Files()->Use(), qsPackageUseImport);
  // An assertion rather than an expectation, because the Item calls below need both files to
  // exist. Item counts from 1, so Item(2) is the last one.
  ASSERT_EQ(container->Files()->Count(), 2);
  const RealFilesPtr first = container->Files()->Item(1)->RealFiles();
  ASSERT_EQ(first->Count(), 2);
  EXPECT_EQ(first->Item(2)->Path(), "docs\\b.doc");
  // Binding keeps an entry whose Include is "False" at its position in the list. The flag matters
  // later, when a whole group is extracted.
  EXPECT_FALSE(first->Item(2)->Include());

  // Until the host sets it, the base folder is the archive's empty one.
  EXPECT_EQ(container->BaseFolder(), "");
  container->SetBaseFolder("C:\\in");
  EXPECT_EQ(container->BaseFolder(), "C:\\in");
  // `first` was fetched before the base folder was set, yet its paths use the new folder. The full
  // path therefore follows the container's current base folder instead of being fixed at binding
  // time.
  EXPECT_EQ(first->Item(1)->FullFilePath(), "C:\\in\\docs\\a.doc");
  // The path is joined as text and ".." is not resolved, so the result still shows C:\in although
  // it leads to C:\TM\x.mem. Callers cannot take the prefix as proof that a file lies below the
  // base folder.
  EXPECT_EQ(container->Files()->Item(2)->RealFiles()->Item(1)->FullFilePath(),
            "C:\\in\\..\\TM\\x.mem");
  EXPECT_EQ(AsInternalFile(container->Files()->Item(2))->BaseFolder(), "C:\\in");
}

TEST_F(ExtractTest, BindingTwiceIsRefusedAndKeepsTheFirstElement) {
  auto element = ContainerElement("Normal", "1031", {{{"a.doc"}}});
  auto container = OpenContainer(element, "C:\\tmp\\PackageData1.lqpc");
  // Snapshot for the last check, which shows that the refused calls left the manifest untouched.
  // `other` is created from the same document but never appended, so it does not alter the XML by
  // itself.
  const std::string before = manifest_->document->Xml();
  auto other = manifest_->document->CreateElement("Container");
  ExpectAutomationError([&] { Access::ReadFromPackage(*container, "C:\\x.lqpc", other); },
                        kForUse, "", {kUseMessage});
  // All three ways of giving the container an element must refuse once it is bound, since any one
  // of them could otherwise swap the element while the files still came from the first.
  ExpectAutomationError([&] { Access::ReadFromXml(*container, other); }, kForUse, "");
  ExpectAutomationError([&] { Access::SetXmlLog(*container, other); }, kForUse, "");
  EXPECT_EQ(Access::XmlLog(*container), element);
  EXPECT_EQ(Access::Use(*container), qsPackageUseImport);
  EXPECT_EQ(container->Files()->Count(), 1);
  EXPECT_EQ(manifest_->document->Xml(), before);
}

TEST_F(ExtractTest, ReadFromXmlOpensOnlyToInspect) {
  auto element = ContainerElement("Network", "1036", {{{"a.doc"}, {"b.doc"}}, {{"c.doc"}}});
  auto container = LqsTest::AddInfoContainer(Collection(), element);
  // OpenContainer registers its containers for the live object count. This one is made another
  // way, so the test registers it itself.
  live_.TrackTree(container);
  EXPECT_EQ(Access::Use(*container), qsPackageUseInfo);
  EXPECT_EQ(container->ContainerType(), qsContainerTypeNetwork);
  EXPECT_EQ(container->LangId(), "1036");
  ASSERT_EQ(container->Files()->Count(), 2);
  EXPECT_EQ(container->Files()->Item(1)->RealFiles()->Count(), 2);
  // Inspection gives access to type, language and files, but both steps that lead to writing on
  // disk are refused: choosing the folder and extracting.
  ExpectAutomationError([&] { container->SetBaseFolder("C:\\in"); }, kForUse, "", {kUseMessage});
  ExpectAutomationError([&] { container->ExtractAll(); }, kForUse, "", {kUseMessage});
}

// Bytes that a text-mode copy or a truncation at NUL would damage.
constexpr char kOldBytes[] = "old\r\n\0\xff content";
// The explicit length keeps the embedded NUL and drops only the terminator, giving 15 bytes. Built
// from the pointer alone, the string would end after "old\r\n", at 5 bytes, and the test would no
// longer notice a cut at NUL.
const std::string kOld(kOldBytes, sizeof kOldBytes - 1);
// At 12 bytes this is shorter than the 15 of kOld, so overwriting in place without truncating
// would leave a visible tail of old bytes.
const std::string kNew = "new content\n";

TEST_F(ExtractTest, FileGroupExtractsIncludedFilesAndSingleFileIgnoresInclude) {
  WriteZip("C:\\t\\PackageData1.lqpc",
           {{"docs/a.doc", "A"}, {"docs/b.doc", "B"}, {"docs/sub/c.doc", "C"}});
  // Manifest paths use backslashes while the stored member names use slashes; extraction has to
  // match the two. All three entries sit in one "File" element, so they form one group.
  auto element = ContainerElement(
      "Normal", "1031", {{{"docs\\a.doc"}, {"docs\\b.doc", false}, {"docs\\sub\\c.doc"}}});
  auto container = OpenContainer(element, "C:\\t\\PackageData1.lqpc");
  container->SetBaseFolder("C:\\in");
  const IFilePtr group = container->Files()->Item(1);

  container->ExtractFileGroup(group);
  EXPECT_EQ(ReadFile("C:\\in\\docs\\a.doc"), "A");
  EXPECT_EQ(ReadFile("C:\\in\\docs\\sub\\c.doc"), "C");
  // This must be checked before the next call, which extracts the same excluded file on purpose.
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\in\\docs\\b.doc")));

  container->ExtractSingleFile(group->RealFiles()->Item(2));
  EXPECT_EQ(ReadFile("C:\\in\\docs\\b.doc"), "B");
  EXPECT_EQ(container->BaseFolder(), "C:\\in");
}

TEST_F(ExtractTest, ExistingFileIsProtectedThenReplacedAndUndoRestoresIt) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"docs/a.doc", kNew}, {"docs/new.doc", "fresh"}});
  // Only a.doc exists beforehand, so one extraction covers both cases: a file the guard must save
  // first and a file that is simply new.
  WriteFile("C:\\in\\docs\\a.doc", kOld);
  auto guard = StartedGuard();
  auto element = ContainerElement("Normal", "1031", {{{"docs\\a.doc"}}, {{"docs\\new.doc"}}});
  auto container = OpenContainer(element, "C:\\t\\PackageData1.lqpc", guard);
  container->SetBaseFolder("C:\\in");

  container->ExtractAll();
  EXPECT_EQ(ReadFile("C:\\in\\docs\\a.doc"), kNew);
  EXPECT_EQ(ReadFile("C:\\in\\docs\\new.doc"), "fresh");

  // The old bytes can come only from the guard's backup, as the extraction has replaced them on
  // disk. Comparing with kOld also shows that the backup kept the NUL and the line ending.
  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\in\\docs\\a.doc"), kOld);
}

TEST_F(ExtractTest, ExistingFileWithoutAGuardIsNotOverwritten) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"a.doc", kNew}});
  WriteFile("C:\\in\\a.doc", kOld);
  auto container =
      OpenContainer(ContainerElement("Normal", "1031", {{{"a.doc"}}}), "C:\\t\\PackageData1.lqpc");
  container->SetBaseFolder("C:\\in");
  // A guard is required only when a file would be overwritten; other tests extract into empty
  // places without one. The refusal has to come before the write, which the unchanged content
  // confirms.
  ExpectAutomationError([&] { container->ExtractAll(); }, 91,
                        "LqsPackage2.PackageContainer.ExtractSingleFile", {"C:\\in\\a.doc"});
  EXPECT_EQ(ReadFile("C:\\in\\a.doc"), kOld);
}

TEST_F(ExtractTest, AContainerNeedsAFullBaseFolderToExtractInto) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"a.doc", kNew}});
  auto container =
      OpenContainer(ContainerElement("Normal", "1031", {{{"a.doc"}}}), "C:\\t\\PackageData1.lqpc");
  const RealFilePtr file = container->Files()->Item(1)->RealFiles()->Item(1);
  ExpectAutomationError([&] { container->ExtractAll(); }, 76,
                        "LqsPackage2.PackageContainer.ExtractSingleFile",
                        {"no base folder", "\"a.doc\""});
  // A new location does not replace the base folder, because the member is first unpacked into a
  // temporary folder below it.
  ExpectAutomationError([&] { container->ExtractSingleFile(file, "D:\\a.doc"); }, 76,
                        "LqsPackage2.PackageContainer.ExtractSingleFile", {"no base folder"});
  // A relative folder is refused separately from a missing one, with a message that quotes it,
  // since it would otherwise depend on the current directory.
  container->SetBaseFolder("in");
  ExpectAutomationError([&] { container->ExtractAll(); }, 76,
                        "LqsPackage2.PackageContainer.ExtractSingleFile",
                        {"\"in\"", "no full path on a drive or share"});
  EXPECT_FALSE(std::filesystem::exists(Host("D:\\a.doc")));
}

TEST_F(ExtractTest, ABaseFolderAtADriveRootHoldsItsMembers) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"docs/a.doc", kNew}});
  auto container = OpenContainer(ContainerElement("Normal", "1031", {{{"docs\\a.doc"}}}),
                                 "C:\\t\\PackageData1.lqpc");
  container->SetBaseFolder("D:\\");
  container->ExtractAll();
  EXPECT_EQ(ReadFile("D:\\docs\\a.doc"), kNew);
}

TEST_F(ExtractTest, NewLocationGoesThroughTheTemporaryFolder) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"docs/a.doc", kNew}});
  // The target exists already, so this also shows that a new location may be overwritten. Writing
  // it creates D:\out as well, which the copy needs: it does not make the folder itself.
  WriteFile("D:\\out\\a.doc", kOld);
  auto guard = StartedGuard();
  auto container = OpenContainer(ContainerElement("Normal", "1031", {{{"docs\\a.doc"}}}),
                                 "C:\\t\\PackageData1.lqpc", guard);
  container->SetBaseFolder("C:\\in");

  container->ExtractSingleFile(container->Files()->Item(1)->RealFiles()->Item(1), "D:\\out\\a.doc");
  EXPECT_EQ(ReadFile("D:\\out\\a.doc"), kNew);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\in\\KORVEL Temp")));
  // The member's own subfolder must not appear below the base folder either, which shows that the
  // unpacking took place elsewhere.
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\in\\docs")));
  EXPECT_EQ(container->BaseFolder(), "C:\\in");

  // The file at the host's new location is the host's business: it is not
  // recorded, so undo leaves the new content.
  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("D:\\out\\a.doc"), kNew);
}

// However a call to a new location ends, the container has its own folder
// again and the temporary folder is gone, so that what comes next lands
// where it belongs.
TEST_F(ExtractTest, AFailedCopyToANewLocationGivesTheContainerItsFolderBack) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"docs/a.doc", kNew}});
  auto container = OpenContainer(ContainerElement("Normal", "1031", {{{"docs\\a.doc"}}}),
                                 "C:\\t\\PackageData1.lqpc");
  container->SetBaseFolder("C:\\in");
  const RealFilePtr file = container->Files()->Item(1)->RealFiles()->Item(1);

  // The folder of the new location does not exist: the copy fails.
  ExpectAutomationError([&] { container->ExtractSingleFile(file, "D:\\missing\\a.doc"); }, 76,
                        "FileSystem.CopyFile", {"D:\\missing\\a.doc"});
  EXPECT_EQ(container->BaseFolder(), "C:\\in");
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\in\\KORVEL Temp")));

  // The same container and file are used again after the failure, so anything left over from the
  // failed call would show here.
  container->ExtractSingleFile(file, "D:\\a.doc");
  EXPECT_EQ(ReadFile("D:\\a.doc"), kNew);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\in\\KORVEL Temp")));
  // This writes to C:\in\docs only if the base folder was restored; had it still named the
  // temporary folder, the file would land there.
  container->ExtractAll();
  EXPECT_EQ(ReadFile("C:\\in\\docs\\a.doc"), kNew);
  EXPECT_EQ(container->BaseFolder(), "C:\\in");
}

// A base folder on a drive that does not exist has no folder above it to
// make anything in, whether the member goes there or to a new location.
TEST_F(ExtractTest, ABaseFolderOnAMissingDriveIsABadFileName) {
  WriteZip("C:\\t\\PackageData1.lqpc", {{"a.doc", kNew}});
  auto container =
      OpenContainer(ContainerElement("Normal", "1031", {{{"a.doc"}}}), "C:\\t\\PackageData1.lqpc");
  container->SetBaseFolder("Q:\\in");
  const RealFilePtr file = container->Files()->Item(1)->RealFiles()->Item(1);
  ExpectAutomationError([&] { container->ExtractAll(); }, 52,
                        "LqsPackage2.PackageContainer.ExtractSingleFile", {"Q:\\in"});
  ExpectAutomationError([&] { container->ExtractSingleFile(file, "D:\\a.doc"); }, 52,
                        "LqsPackage2.PackageContainer.ExtractSingleFile", {"Q:\\in"});
  // The failed calls leave the setting as the host made it, and the second one stops before the
  // copy, so nothing reaches D: although that drive exists.
  EXPECT_EQ(container->BaseFolder(), "Q:\\in");
  EXPECT_FALSE(std::filesystem::exists(Host("D:\\a.doc")));
}

TEST_F(ExtractTest, ParentFolderPartsStayInsideTheProjectFolder) {
  auto project = Project();
  WriteZip("C:\\t\\PackageData1.lqpc", {{"../TM/x.mem", "memory"}});
  auto container = OpenContainer(ContainerElement("Normal", "1031", {{{"..\\TM\\x.mem"}}}, "Translation Memory"),
                                 "C:\\t\\PackageData1.lqpc", nullptr, project);
  // The target folder C:\p\de joined with ..\TM\x.mem gives C:\p\TM\x.mem. That leaves the base
  // folder but stays below the project folder C:\p, which is allowed because the container is
  // bound to the project.
  container->SetBaseFolder("C:\\p\\de");
  container->ExtractAll();
  EXPECT_EQ(ReadFile("C:\\p\\TM\\x.mem"), "memory");
}

// The project's mappings, one "network (count)" line each.
std::vector<std::string> MappingLines(const LqsDb::ProjectPtr& project) {
  // A fresh mappings object is opened on the project, so the lines show what extraction stored and
  // not what some earlier object still holds in memory.
  auto mappings = clsNetworkMappings::Create();
  mappings->SetProject(project);
  std::vector<std::string> lines;
  for (std::int32_t i = 1; i <= mappings->Count(); ++i)
    lines.push_back(mappings->Item(i)->NetworkPath() + " (" +
                    std::to_string(mappings->Item(i)->ReferenceCount()) + ")");
  mappings->Close();
  return lines;
}

TEST_F(ExtractTest, NetworkFilesGoWhereTheirMappingSaysAndCountDown) {
  auto project = Project();
  {
    // The mappings are stored and closed in a scope of their own, before the container is opened,
    // so extraction has to find them through the project.
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    struct Row {
      const char* local;
      const char* network;
      std::int32_t count;
    };
    // The counts cover an ordinary decrement (2 to 1), one that passes below zero (0 to -1) and
    // the smallest 32-bit value, which must stay as it is because subtracting 1 would overflow.
    for (const Row& row : {Row{"C:\\p\\de\\a.doc", "\\\\srv\\share\\de\\A.DOC", 2},
                           Row{"C:\\p\\de\\b.doc", "\\\\srv\\share\\de\\b.doc", 0},
                           Row{"C:\\p\\de\\c.doc", "\\\\srv\\share\\de\\c.doc",
                               std::numeric_limits<std::int32_t>::min()}}) {
      auto mapping = mappings->Add();
      mapping->SetLocalPath(row.local);
      mapping->SetNetworkPath(row.network);
      mapping->SetReferenceCount(row.count);
    }
    mappings->Close();
  }
  for (const char* name : {"a.doc", "b.doc", "c.doc"})
    WriteFile(std::string("\\\\srv\\share\\de\\") + name, std::string("network ") + name);
  // Only a.doc has an older local copy, so it is the one file here that needs the guard.
  WriteFile("C:\\p\\de\\a.doc", kOld);
  auto guard = StartedGuard();
  // The first location differs in case from its mapping (SRV\Share and a.doc against srv\share and
  // A.DOC), so the lookup must ignore case. No base folder is set: the local paths in the mappings
  // decide where the copies go.
  auto element = ContainerElement(
      "Network", "1031",
      {{{"a.doc", true, "\\\\SRV\\Share\\de\\a.doc"},
        {"b.doc", true, "\\\\srv\\share\\de\\b.doc"},
        {"c.doc", true, "\\\\srv\\share\\de\\c.doc"}}});
  auto container = OpenContainer(element, "", guard, project);

  container->ExtractAll();
  EXPECT_EQ(ReadFile("C:\\p\\de\\a.doc"), "network a.doc");
  EXPECT_EQ(ReadFile("C:\\p\\de\\b.doc"), "network b.doc");
  EXPECT_EQ(ReadFile("C:\\p\\de\\c.doc"), "network c.doc");
  // The mapping keeps its own spelling, A.DOC, after being found through the manifest's different
  // one; only the count changes.
  EXPECT_EQ(MappingLines(project),
            (std::vector<std::string>{"\\\\srv\\share\\de\\A.DOC (1)",
                                      "\\\\srv\\share\\de\\b.doc (-1)",
                                      "\\\\srv\\share\\de\\c.doc (-2147483648)"}));

  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\p\\de\\a.doc"), kOld);
}

TEST_F(ExtractTest, NetworkFileWithoutMappingIsNotCopiedButTheMappingsAreWritten) {
  auto project = Project();
  WriteFile("\\\\srv\\share\\de\\a.doc", "network");
  // The second file was for information only: never published, it has no
  // network location.
  auto container = OpenContainer(
      ContainerElement("Network", "1031",
                       {{{"a.doc", true, "\\\\srv\\share\\de\\a.doc"}, {"info.doc", true}}}),
      "", nullptr, project);
  // Neither a location without a mapping nor a file without a location is an error here:
  // ExtractAll passes over both and still completes.
  container->ExtractAll();
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\p\\de\\a.doc")));
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\p\\de\\info.doc")));
  // Extraction gives the project a mappings file name as well as writing the file, which lies in
  // the project folder C:\p.
  EXPECT_EQ(project->MappingsFileName(), "Mappings.lnm");
  EXPECT_TRUE(std::filesystem::exists(Host("C:\\p\\Mappings.lnm")));
}

TEST_F(ExtractTest, NetworkFileToANewLocationLeavesTheMappingsAlone) {
  // A mappings file that would fail to load if it were read.
  auto project = Project("Mappings.lnm");
  WriteFile("C:\\p\\Mappings.lnm", "not a mappings document");
  WriteFile("\\\\srv\\share\\de\\a.doc", "network");
  auto container = OpenContainer(
      ContainerElement("Network", "1031", {{{"a.doc", true, "\\\\srv\\share\\de\\a.doc"}}}), "",
      nullptr, project);
  container->ExtractSingleFile(container->Files()->Item(1)->RealFiles()->Item(1), "D:\\out.doc");
  EXPECT_EQ(ReadFile("D:\\out.doc"), "network");
  // Unchanged text shows that the mappings were not written, and the extraction succeeding at all
  // shows that they were not loaded.
  EXPECT_EQ(ReadFile("C:\\p\\Mappings.lnm"), "not a mappings document");
}

}  // namespace
