// The container collection: keyed-collection rules, binding to the manifest,
// adding, clearing, the lookups, pruning and its life.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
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
using Access = PackageContainersAccess;

// Every test ends with nothing it tracked alive.
class PackageContainersTest : public LqsTest::CountsLiveObjects<::testing::Test> {};
// Pruning has to tell which physical files exist, so this variant sits on TempDrives, whose
// WriteFile puts real ones on the drives; the live-object count is the same as above.
class PackageContainersFilesTest : public LqsTest::CountsLiveObjects<LqsTest::TempDrives> {};

// The first container has a key and the second has none, so the second can be reached only by
// position. Positions run from 1 to Count: with two containers, 0 and 3 are both refused with
// error 9, while an unknown key gives error 5.
TEST_F(PackageContainersTest, ItemByKeyAndPositionWithTheCollectionErrors) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto fr = collection->Add(qsContainerTypeFile, "fr");
  auto second = collection->Add(qsContainerTypeNetwork);
  live_.TrackTree(collection);

  EXPECT_EQ(collection->Count(), 2);
  EXPECT_EQ(collection->Item("FR"), fr);  // keys ignore letter case
  EXPECT_EQ(collection->Item(1), fr);
  EXPECT_EQ(collection->Item(2), second);
  ExpectAutomationError([&] { collection->Item("de"); }, 5, "LqsPackage2", {"\"de\""});
  ExpectAutomationError([&] { collection->Item(0); }, 9, "LqsPackage2", {"index 0"});
  ExpectAutomationError([&] { collection->Item(3); }, 9, "LqsPackage2", {"index 3"});

  // The enumerator must yield the containers in the order they were added, with or without a key,
  // and end by Next returning false.
  auto walk = collection->NewEnum();
  std::vector<PackageContainers::ContainerPtr> seen;
  for (PackageContainers::ContainerPtr item; walk.Next(item);) seen.push_back(item);
  EXPECT_EQ(seen, (std::vector<PackageContainers::ContainerPtr>{fr, second}));
}

// Each of the two ways of binding first is followed by both ways of binding again, so all four
// combinations are refused.
TEST_F(PackageContainersTest, BindingASecondTimeIsRefusedAndChangesNothing) {
  Manifest m;
  // A second element, distinct from the one already bound, so that a rebinding that went through
  // would show in XmlLog below.
  auto other = m.document->CreateElement("Containers");
  struct Case {
    const char* name;
    std::shared_ptr<PackageContainers> (*bind)(const Manifest&);
    qsPackageUse use;
  };
  for (const Case& c : {Case{"create", LqsTest::CreateUseCollection, qsPackageUseCreate},
                        Case{"import", LqsTest::ImportUseCollection, qsPackageUseImport}}) {
    SCOPED_TRACE(c.name);
    auto collection = c.bind(m);
    const int number = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);
    ExpectAutomationError([&] { Access::SetXmlLog(*collection, other); }, number, "",
                          {kUseMessage});
    ExpectAutomationError([&] { Access::ReadFromXml(*collection, other); }, number, "",
                          {kUseMessage});
    // Checked after both refused calls: neither the element nor the use may have been replaced
    // before the error was raised.
    EXPECT_EQ(Access::XmlLog(*collection), m.containers);
    EXPECT_EQ(Access::Use(*collection), c.use);
  }
}

TEST_F(PackageContainersTest, NetworkLocationIsWrittenOnlyToTheBoundElement) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  collection->SetNetworkLocation("\\\\server\\share");
  EXPECT_EQ(m.containers->GetAttribute("NetworkPath"), "\\\\server\\share");

  // Without a binding there is no element to write to, so the setter must fail with error 91
  // instead of dropping the value silently.
  auto unbound = Access::Create();
  ExpectAutomationError([&] { unbound->SetNetworkLocation("\\\\server\\share"); }, 91,
                        "LqsPackage2.PackageContainers.NetworkLocation[Let]",
                        {"Object variable not set", "\"Containers\""});
}

TEST_F(PackageContainersTest, AddAppendsOneElementPerContainerWithItsTypeText) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  struct Case {
    std::int32_t type;
    const char* text;
    qsContainerType readBack;
  };
  // Each row gives the number passed to Add, the Type text expected in the manifest and the type
  // the container then reports. The 7 stands for a number outside the two types: Add takes it,
  // still writes the attribute, and the container reads back as a file container.
  const Case cases[] = {{0, "Normal", qsContainerTypeFile},
                        {1, "Network", qsContainerTypeNetwork},
                        {7, "", qsContainerTypeFile}};
  for (const Case& c : cases) collection->Add(static_cast<qsContainerType>(c.type));
  live_.TrackTree(collection);

  const auto elements = m.ContainerElements();
  // Has to stop the test on a mismatch, because the loop below indexes three elements and would
  // read past the end of a shorter vector.
  ASSERT_EQ(elements.size(), 3u);
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].type);
    // Collection positions start at 1 and the vector at 0, so i = 0 pairs Item(1) with
    // elements[0]. This also shows that manifest order follows the order of the Add calls.
    const auto container = collection->Item(i + 1);
    EXPECT_EQ(PackageContainerAccess::XmlLog(*container), elements[static_cast<std::size_t>(i)]);
    EXPECT_EQ(elements[static_cast<std::size_t>(i)]->TagName(), "Container");
    EXPECT_TRUE(elements[static_cast<std::size_t>(i)]->HasAttribute("Type"));
    EXPECT_EQ(elements[static_cast<std::size_t>(i)]->GetAttribute("Type"), cases[i].text);
    EXPECT_EQ(container->ContainerType(), cases[i].readBack);
    EXPECT_EQ(PackageContainerAccess::Use(*container), qsPackageUseCreate);
    EXPECT_EQ(container->Parent(), collection);
  }
}

// Two states are covered, a collection never bound and one bound for import; both give the same
// error and source.
TEST_F(PackageContainersTest, AddIsRefusedOutsideCreateUse) {
  Manifest m;
  const std::string source = "LqsPackage2.PackageContainers.Add";
  const int number = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);
  auto unbound = Access::Create();
  ExpectAutomationError([&] { unbound->Add(qsContainerTypeFile); }, number, source, {kUseMessage});
  auto opened = LqsTest::ImportUseCollection(m);
  ExpectAutomationError([&] { opened->Add(qsContainerTypeFile, "fr"); }, number, source,
                        {kUseMessage});
  // The refusal must come before any work is done: no entry in the collection, and no element left
  // behind in the manifest.
  EXPECT_EQ(opened->Count(), 0);
  EXPECT_TRUE(m.ContainerElements().empty());
}

// "FR" collides with "fr" because keys ignore case, and the message quotes the key as the caller
// wrote it. The second container is of the network type, so the "Normal" found at the end proves
// that the surviving element is the first one.
TEST_F(PackageContainersTest, DuplicateKeyLeavesNoTraceInTheManifest) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  collection->Add(qsContainerTypeFile, "fr");
  ExpectAutomationError([&] { collection->Add(qsContainerTypeNetwork, "FR"); }, 457, "LqsPackage2",
                        {"\"FR\""});
  EXPECT_EQ(collection->Count(), 1);
  const auto elements = m.ContainerElements();
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0]->GetAttribute("Type"), "Normal");
}

// The counterpart of Add: refused in create use and accepted in import use, where the container is
// only entered in the collection and no element is appended.
TEST_F(PackageContainersTest, AddDirectOnlyInImportUseAndWritesNothing) {
  Manifest m;
  auto created = LqsTest::CreateUseCollection(m);
  // The same container is offered to both collections; being refused by the first must not stop
  // the second from taking it.
  auto container = PackageContainerAccess::Create();
  ExpectAutomationError([&] { Access::AddDirect(*created, container, ""); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForUse),
                        "LqsPackage2.PackageContainers.AddDirect", {kUseMessage});
  EXPECT_EQ(created->Count(), 0);

  Manifest opened;
  auto imported = LqsTest::ImportUseCollection(opened);
  Access::AddDirect(*imported, container, "");
  Access::AddDirect(*imported, PackageContainerAccess::Create(), "de");
  EXPECT_EQ(imported->Count(), 2);
  EXPECT_EQ(imported->Item(1), container);
  EXPECT_EQ(container->Parent(), nullptr);  // the caller sets it, not AddDirect
  EXPECT_TRUE(opened.ContainerElements().empty());
}

TEST_F(PackageContainersTest, ClearDetachesEveryContainerAndAHeldOneKeepsWorking) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  // This container has two owners, the collection and the test, while the "de" one below belongs
  // to the collection alone. Clear therefore destroys "de" and leaves one object alive.
  auto held = live_.Track(collection->Add(qsContainerTypeFile, "fr"));
  live_.Track(collection->Add(qsContainerTypeNetwork, "de"));

  collection->Clear();
  EXPECT_EQ(collection->Count(), 0);
  EXPECT_TRUE(m.ContainerElements().empty());
  EXPECT_EQ(live_.Alive(), 1u);  // only the one the test holds

  // Detached from the manifest, but still its own element and parent.
  const auto element = PackageContainerAccess::XmlLog(*held);
  EXPECT_EQ(element->ParentNode(), nullptr);
  held->SetLangId("1036");
  EXPECT_EQ(held->LangId(), "1036");
  EXPECT_EQ(element->GetAttribute("LanguageId"), "1036");
  // Clear leaves the parent link in place, unlike destroying the collection or pruning, after
  // which a held container reports no parent.
  EXPECT_EQ(held->Parent(), collection);

  // The key is free again, and the new container goes to the manifest.
  collection->Add(qsContainerTypeFile, "fr");
  // One element, not two or three: adding after Clear must not bring the detached elements back.
  EXPECT_EQ(m.ContainerElements().size(), 1u);

  held.reset();  // releasing a detached container does not fail
  EXPECT_EQ(live_.Alive(), 0u);
}

TEST_F(PackageContainersTest, DestructionClearsParentsReleasesContainersAndDetachesItsElement) {
  Manifest m;
  auto collection = live_.Track(LqsTest::CreateUseCollection(m));
  auto held = live_.Track(collection->Add(qsContainerTypeFile));
  live_.Track(collection->Add(qsContainerTypeFile));

  // The collection goes first while one of its containers is still held. Of the three tracked
  // objects only that container may survive, which also shows that its parent link does not keep
  // the collection alive.
  collection.reset();
  EXPECT_EQ(live_.Alive(), 1u);
  EXPECT_EQ(held->Parent(), nullptr);
  EXPECT_EQ(m.containers->ParentNode(), nullptr);
  // The root has nothing left below it: the whole containers element was taken out, not just
  // emptied.
  EXPECT_EQ(m.root->FirstChild(), nullptr);
  held.reset();
  EXPECT_EQ(live_.Alive(), 0u);
}

// The second argument selects the kind, true for network and false for file containers, and
// languages are compared as numbers. Looking for 1033 among files skips the network container,
// passes 1031 and matches "01033", which a comparison of texts would miss.
TEST_F(PackageContainersTest, GetContainerFromLangIdComparesNumbersOfTheWantedKind) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  auto network = collection->Add(qsContainerTypeNetwork);  // no language: never read
  auto german = collection->Add(qsContainerTypeFile);
  german->SetLangId("1031");
  auto english = collection->Add(qsContainerTypeFile);
  english->SetLangId("01033");
  live_.TrackTree(collection);

  EXPECT_EQ(collection->GetContainerFromLangId(1033, false), english);
  EXPECT_EQ(collection->GetContainerFromLangId(1031, false), german);
  EXPECT_EQ(collection->GetContainerFromLangId(1036, false), nullptr);

  // A network lookup considers only the network container, which has no
  // language yet and so is not the one looked for.
  EXPECT_EQ(collection->GetContainerFromLangId(1033, true), nullptr);
  network->SetLangId("1033");
  // Two containers now have the language 1033, and only the kind asked for decides which one is
  // returned.
  EXPECT_EQ(collection->GetContainerFromLangId(1033, true), network);

  // A file container without a language (one made for a project-level
  // resource) is passed over wherever it stands.
  auto noLanguage = collection->Add(qsContainerTypeFile);
  // Added after the one without a language, so finding 1036 requires the lookup to get past that
  // container first.
  auto french = collection->Add(qsContainerTypeFile);
  french->SetLangId("1036");
  EXPECT_EQ(collection->GetContainerFromLangId(1036, false), french);
  EXPECT_EQ(collection->GetContainerFromLangId(1040, false), nullptr);

  // A language text that is there but is no number is still a mismatch.
  noLanguage->SetLangId("de");
  // The container with "de" stands before the French one, so the lookup fails on it with error 13
  // before it reaches the match for 1036.
  ExpectAutomationError([&] { collection->GetContainerFromLangId(1036, false); }, 13, "LqsPackage2",
                        {"Type mismatch"});
}

TEST_F(PackageContainersTest, GetContainerFromBaseFolderComparesWholeTextsWithoutCase) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  // Placed before the plain folder on purpose: a lookup that ignored the trailing backslash would
  // return this container instead.
  auto trailing = collection->Add(qsContainerTypeFile);
  trailing->SetBaseFolder("c:\\proj\\de\\");
  auto network = collection->Add(qsContainerTypeNetwork);
  network->SetBaseFolder("c:\\proj\\de");
  auto plain = collection->Add(qsContainerTypeFile);
  plain->SetBaseFolder("c:\\proj\\de");
  live_.TrackTree(collection);

  EXPECT_EQ(collection->GetContainerFromBaseFolder("C:\\PROJ\\DE", false), plain);
  EXPECT_EQ(collection->GetContainerFromBaseFolder("C:\\PROJ\\DE", true), network);
  // A parent folder is no match, although every base folder here begins with it; the result is
  // null and not an error.
  EXPECT_EQ(collection->GetContainerFromBaseFolder("C:\\PROJ", false), nullptr);

  // A container opened only to inspect has no base folder: the lookup ends there.
  Manifest read;
  auto opened = LqsTest::ImportUseCollection(read);
  LqsTest::AddInfoContainer(opened, read.AppendContainerElement("Normal", "1031"));
  ExpectAutomationError([&] { opened->GetContainerFromBaseFolder("C:\\PROJ\\DE", false); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForUse), "",
                        {kUseMessage});
}

TEST_F(PackageContainersTest, GetLanguageIdsListsEachLanguageOnceInFirstOrder) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  // The repeated 1031 adds no second entry and does not move the first one, so the result is 1031
  // and then 1036.
  for (const char* id : {"1031", "", "1036", "1031"})
    collection->Add(qsContainerTypeFile)->SetLangId(id);
  live_.TrackTree(collection);

  const auto ids = Access::GetLanguageIds(*collection);
  ASSERT_EQ(ids->Count(), 2);
  EXPECT_EQ(ids->Item(1), "1031");
  EXPECT_EQ(ids->Item(2), "1036");
  // Each language is also its own key: the text "1036" finds the entry by key, where the number 2
  // finds it by position.
  EXPECT_EQ(ids->Item("1036"), "1036");

  Manifest read;
  auto opened = LqsTest::ImportUseCollection(read);
  // A container without an element contributes no language and must not make the listing fail for
  // the one after it.
  Access::AddDirect(*opened, PackageContainerAccess::Create(), "");  // no element at all
  LqsTest::AddInfoContainer(opened, read.AppendContainerElement("Normal", "1033"));
  const auto openedIds = Access::GetLanguageIds(*opened);
  ASSERT_EQ(openedIds->Count(), 1);
  EXPECT_EQ(openedIds->Item(1), "1033");
}

TEST_F(PackageContainersFilesTest, RemoveEmptyContainersDropsContainersLeftWithoutFiles) {
  Manifest m;
  auto collection = LqsTest::CreateUseCollection(m);
  // The only physical file written; all four containers refer to it, so what sets them apart is
  // their language and, later, what they include.
  WriteFile("C:\\Proj\\tm\\a.mem", "memory");
  std::vector<std::shared_ptr<PackageContainer>> containers;
  for (const char* lang : {"1031", "1036", "1040", "1049"}) {
    auto container = collection->Add(qsContainerTypeFile);
    container->SetLangId(lang);
    container->SetBaseFolder("C:\\Proj");
    container->Files()->Add(qsPackageFileTypeTm)->SetBaseFile("C:\\Proj\\tm\\a.mem");
    containers.push_back(container);
  }
  live_.TrackTree(collection);
  // The second and fourth containers ship nothing: every physical file is
  // excluded. The test keeps holding the fourth, as a host may.
  for (std::size_t c : {1u, 3u}) {
    auto files = containers[c]->Files()->Item(1)->RealFiles();
    for (std::int32_t i = 1; i <= files->Count(); ++i) files->Item(i)->SetInclude(false);
  }
  // Taken before pruning, since the second container can no longer be asked for its element once
  // it is gone from the collection.
  const auto secondElement = PackageContainerAccess::XmlLog(*containers[1]);
  const auto held = containers[3];
  const auto heldElement = PackageContainerAccess::XmlLog(*held);
  // Drops the test's other references, leaving the second container to the collection alone, while
  // `held` keeps the fourth alive through the pruning.
  containers.clear();

  Access::RemoveEmptyContainers(*collection);
  // The survivors close up: 1040 moves from position 3 to 2, and the manifest keeps the same order
  // as the collection.
  ASSERT_EQ(collection->Count(), 2);
  EXPECT_EQ(collection->Item(1)->LangId(), "1031");
  EXPECT_EQ(collection->Item(2)->LangId(), "1040");
  const auto elements = m.ContainerElements();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0]->GetAttribute("LanguageId"), "1031");
  EXPECT_EQ(elements[1]->GetAttribute("LanguageId"), "1040");
  EXPECT_EQ(secondElement->ParentNode(), nullptr);
  // What stays is what ships: the base file, not its missing companions.
  EXPECT_EQ(collection->Item(1)->Files()->Item(1)->RealFiles()->Count(), 1);

  // A pruned container that is still held is out of the manifest and out of
  // the collection all the same, and keeps working on its own element.
  EXPECT_EQ(heldElement->ParentNode(), nullptr);
  EXPECT_EQ(held->Parent(), nullptr);
  // Its one file group had every physical file excluded, so the group itself is removed too and
  // not just the container around it.
  EXPECT_EQ(held->Files()->Count(), 0);
  EXPECT_EQ(held->LangId(), "1049");
}

}  // namespace
