// The container object: its element-backed properties, the base folder, the
// use-state and container-type refusals, binding and release.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/automation/AutomationError.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/IInternalFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/common/TempDrives.h"
#include "tests/containers/ContainersFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
using LqsTest::kUseMessage;
using LqsTest::Manifest;
using LqsTest::PackageErrorNumber;
using Access = PackageContainerAccess;

// Error number expected when a container's use state does not allow the call. It is distinct from
// error 91, which the unbound-container test expects when there is no element at all.
const int kForUse = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);

// Every test ends with nothing it tracked alive.
class PackageContainerTest : public LqsTest::CountsLiveObjects<::testing::Test> {};
// The same live-object count on top of the temporary drives, for the test that needs a real file
// on disk.
class PackageContainerFilesTest : public LqsTest::CountsLiveObjects<LqsTest::TempDrives> {};

// A network container takes a base folder and a network path but cannot be built into a package
// file. The trailing backslash in the base folder must come back unchanged, because the setter
// stores the text as given.
TEST_F(PackageContainerTest, NetworkContainerKeepsItsBaseFolderAndRefusesToBuild) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto network = collection->Add(qsContainerTypeNetwork);
  live_.TrackTree(network);
  EXPECT_EQ(Access::XmlLog(*network)->GetAttribute("Type"), "Network");

  network->SetBaseFolder("C:\\Proj\\de\\");
  EXPECT_EQ(network->BaseFolder(), "C:\\Proj\\de\\");
  EXPECT_EQ(network->Files()->Parent(), network);

  network->SetNetworkPath("\\\\srv\\share\\de");
  EXPECT_EQ(network->NetworkPath(), "\\\\srv\\share\\de");
  EXPECT_EQ(Access::XmlLog(*network)->GetAttribute("NetworkPath"), "\\\\srv\\share\\de");

  // The refusal has to come before the build writes to the element. The missing Name attribute
  // checked below shows that the failed call left no trace there.
  ExpectAutomationError([&] { Access::BuildContainer(*network, "C:\\w\\PackageData1.lqpc"); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForNetworkContainer),
                        "LqsPackage2.PackageContainer.BuildContainer",
                        {"Unknown Error Code : 40008"});
  EXPECT_FALSE(Access::XmlLog(*network)->HasAttribute("Name"));
}

// The network members do not treat a file container alike: setting the path and publishing raise
// an error, while reading the path gives an empty text and asking about the publish location gives
// false.
TEST_F(PackageContainerTest, FileContainerRefusesNetworkOnlyMembers) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto file = collection->Add(qsContainerTypeFile);
  const int forFile = PackageErrorNumber(qsPackageErrorInvalidOperationForFileContainer);

  ExpectAutomationError([&] { file->SetNetworkPath("\\\\srv\\share"); }, forFile,
                        "LqsPackage2.PackageContainer.NetworkPath[Let]",
                        {"Unknown Error Code : 40007"});
  EXPECT_EQ(file->NetworkPath(), "");
  EXPECT_FALSE(Access::XmlLog(*file)->HasAttribute("NetworkPath"));
  // The project is null on purpose: the type is checked first, so the refusal arrives before a
  // project is needed.
  ExpectAutomationError([&] { Access::PublishToNetwork(*file, nullptr); }, forFile,
                        "LqsPackage2.PackageContainer.PublishToNetwork");
  EXPECT_FALSE(file->HasDifferentPublishLocation(nullptr));
}

// Only the exact text "Network" reads as a network container. Another letter case, another word or
// an empty text falls back to the file type instead of failing, so a caller cannot detect an
// unknown type text from the result.
TEST_F(PackageContainerTest, TypeTextIsReadExactly) {
  Manifest m;
  auto opened = LqsTest::ImportUseCollection(m);
  struct Case {
    const char* text;
    qsContainerType type;
  };
  for (const Case& c : {Case{"Network", qsContainerTypeNetwork},
                        Case{"network", qsContainerTypeFile}, Case{"Normal", qsContainerTypeFile},
                        Case{"", qsContainerTypeFile}, Case{"NETWORK", qsContainerTypeFile}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(
        LqsTest::AddInfoContainer(opened, m.AppendContainerElement(c.text, ""))->ContainerType(),
        c.type);
  }
}

// Calls each listed member on containers that were opened only to inspect, and expects the
// use-state error. Comparing the manifest text before and after shows that no refused call wrote
// anything on its way out.
TEST_F(PackageContainerTest, MembersRefuseOutsideTheirUseState) {
  Manifest m;
  auto opened = LqsTest::ImportUseCollection(m);
  auto info = LqsTest::AddInfoContainer(opened, m.AppendContainerElement("Network", "1031"));
  // BuildContainer needs a file container here. On a network container the type refusal could hide
  // the use-state refusal, so the other rows use the network one and this row does not.
  auto infoFile = LqsTest::AddInfoContainer(opened, m.AppendContainerElement("Normal", "1031"));
  const std::string before = m.document->Xml();
  EXPECT_EQ(Access::Use(*info), qsPackageUseInfo);

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string source;
  };
  // The lambdas capture by reference, so the containers and the manifest must outlive the table.
  // Several pass a null argument, which works because the use state is checked before the argument
  // is looked at.
  const Case cases[] = {
      {"BaseFolder get", [&] { info->BaseFolder(); }, ""},
      {"BaseFolder let", [&] { info->SetBaseFolder("C:\\x"); }, ""},
      {"NetworkPath let", [&] { info->SetNetworkPath("\\\\srv\\x"); },
       "LqsPackage2.PackageContainer.NetworkPath[Let]"},
      {"BuildContainer", [&] { Access::BuildContainer(*infoFile, "C:\\w\\PackageData1.lqpc"); },
       "LqsPackage2.PackageContainer.BuildContainer"},
      {"PublishToNetwork", [&] { Access::PublishToNetwork(*info, nullptr); },
       "LqsPackage2.PackageContainer.PublishToNetwork"},
      {"HasDifferentPublishLocation", [&] { info->HasDifferentPublishLocation(nullptr); },
       "LqsPackage2.PackageContainer.HasDifferentPublishLocation"},
      {"ExtractAll", [&] { info->ExtractAll(); }, ""},
      {"ExtractFileGroup", [&] { info->ExtractFileGroup(nullptr); }, ""},
      {"ExtractSingleFile", [&] { info->ExtractSingleFile(nullptr, "D:\\out\\a.doc"); }, ""},
      {"XmlLog set", [&] { Access::SetXmlLog(*info, m.document->CreateElement("Container")); }, ""},
      {"ReadFromXml", [&] { Access::ReadFromXml(*info, m.document->CreateElement("Container")); },
       ""},
      {"ReadFromPackage",
       [&] { Access::ReadFromPackage(*info, "C:\\t\\PackageData1.lqpc", m.containers); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAutomationError(c.call, kForUse, c.source, {kUseMessage});
  }
  EXPECT_EQ(m.document->Xml(), before);
  EXPECT_EQ(Access::Use(*info), qsPackageUseInfo);
}

// Once a container is bound in create use, its element is fixed. A second binding must fail before
// it replaces anything, otherwise the first element would stay in the manifest with no container
// behind it.
TEST_F(PackageContainerTest, SecondCreateBindingKeepsTheFirstElement) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto container = collection->Add(qsContainerTypeFile);
  const auto first = Access::XmlLog(*container);
  ExpectAutomationError(
      [&] { Access::SetXmlLog(*container, m.document->CreateElement("Container")); }, kForUse, "",
      {kUseMessage});
  // The handles are compared, not the content, so an equal-looking copy of the element would fail
  // here.
  EXPECT_EQ(Access::XmlLog(*container), first);
  EXPECT_EQ(container->Files()->Use(), qsPackageUseCreate);
}

// A freshly created container has no element yet. Members that read or write the element fail with
// 91 and name themselves in the error source, with the [Get] or [Let] suffix telling reading from
// writing.
TEST_F(PackageContainerTest, UnboundContainerHasNoElementToReadOrWrite) {
  auto container = Access::Create();
  EXPECT_EQ(Access::Use(*container), qsPackageUseUnInit);
  ExpectAutomationError([&] { container->LangId(); }, 91,
                        "LqsPackage2.PackageContainer.LangId[Get]", {"Object variable not set"});
  ExpectAutomationError([&] { container->SetLangId("1031"); }, 91,
                        "LqsPackage2.PackageContainer.LangId[Let]");
  ExpectAutomationError([&] { container->ContainerType(); }, 91,
                        "LqsPackage2.PackageContainer.ContainerType[Get]");
  ExpectAutomationError([&] { container->Name(); }, 91, "LqsPackage2.PackageContainer.Name[Get]");
  EXPECT_EQ(container->NetworkPath(), "");  // optional: never fails
  // The base folder depends on the use state rather than on the element, so an unbound container
  // answers with the use-state error and not with 91.
  ExpectAutomationError([&] { container->BaseFolder(); }, kForUse, "", {kUseMessage});
}

// Setting the base folder reaches files that were added before the call, and the files collection
// remembers it for those added after. Both directions are needed because callers may set the
// folder at either moment.
TEST_F(PackageContainerFilesTest, BaseFolderIsPushedDownToFilesAndEveryFile) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto container = collection->Add(qsContainerTypeFile);
  auto tm = container->Files()->Add(qsPackageFileTypeTm);
  auto tb = container->Files()->Add(qsPackageFileTypeTb);
  live_.TrackTree(container);

  container->SetBaseFolder("C:\\Proj\\de");
  EXPECT_EQ(AsInternalFile(tm)->BaseFolder(), "C:\\Proj\\de");
  EXPECT_EQ(AsInternalFile(tb)->BaseFolder(), "C:\\Proj\\de");
  // A file added later takes the collection's folder.
  auto later = container->Files()->Add(qsPackageFileTypeDtd);
  EXPECT_EQ(AsInternalFile(later)->BaseFolder(), "C:\\Proj\\de");

  WriteFile("C:\\Proj\\de\\tm\\a.mem", "memory");
  tm->SetBaseFile("C:\\Proj\\de\\tm\\a.mem");
  // The physical file follows the new base by its relative part: C:\Proj\de\tm\a.mem under
  // C:\Proj\de leaves tm\a.mem, which becomes D:\Elsewhere\tm\a.mem. Nothing was written on D:, so
  // the new path does not depend on a file being there.
  container->SetBaseFolder("D:\\Elsewhere");
  EXPECT_EQ(tm->RealFiles()->Item(1)->FullFilePath(), "D:\\Elsewhere\\tm\\a.mem");
}

// Releasing the last reference to a container takes its element out of the manifest. A files
// collection that someone still holds survives it, with its parent cleared so that it does not
// point to a container that is gone.
TEST_F(PackageContainerTest, ReleaseRemovesTheElementAndDetachesHeldFiles) {
  Manifest m;
  auto element = m.document->CreateElement("Container");
  m.containers->AppendChild(element);
  auto container = live_.Track(Access::Create());
  Access::SetXmlLog(*container, element);
  auto files = live_.Track(container->Files());
  // The test keeps no reference to this file, only the files collection does. The final count of
  // zero therefore also shows that the file goes when the collection goes.
  live_.Track(files->Add(qsPackageFileTypeTb));

  // This is the only strong reference left. If the files collection owned its parent, the
  // container would stay alive and the element would remain in the manifest.
  container.reset();
  EXPECT_EQ(element->ParentNode(), nullptr);
  EXPECT_TRUE(m.ContainerElements().empty());
  EXPECT_EQ(files->Parent(), nullptr);
  files.reset();
  EXPECT_EQ(live_.Alive(), 0u);
}

}  // namespace
