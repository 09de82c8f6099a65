// The package object: a new package, use states and refusals, the manifest
// that CreatePackage makes, the manifest-backed properties and their
// conversions, and teardown.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/external/ArchiveComponent.h"
#include "src/files/Files.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/package/LiveObjects.h"
#include "tests/package/PackageFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::Describe;
using LqsTest::ExpectAutomationError;
using LqsTest::Find;
using LqsTest::kUseMessage;
using LqsTest::PackageErrorNumber;
using LqsTest::PackageTest;

// The number a call fails with when the package's use state forbids it. The refusal tests compare
// against this one value, so they follow the error enum if its numbers change.
const int kForUse = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);

// An untouched package reports empty texts and null references instead of failing. Its container
// collection is the exception: it exists from the start, empty and already linked to its package.
TEST_F(PackageTest, NewPackageHasChosenNothing) {
  auto package = TrackedPackage();
  EXPECT_EQ(package->Use(), qsPackageUseUnInit);
  EXPECT_EQ(package->PackageFileName(), "");
  EXPECT_EQ(package->IncludeFileTypeString(), "");
  EXPECT_EQ(package->Project(), nullptr);
  EXPECT_EQ(package->PackageData(), nullptr);
  EXPECT_EQ(package->OriginalPackageData(), nullptr);
  EXPECT_EQ(package->SystemDb(), nullptr);
  EXPECT_EQ(package->UserData(), nullptr);
  EXPECT_EQ(package->LqsGuard(), nullptr);
  // The revision comes from the build's macro, while the "5.5." prefix is fixed here and has to be
  // changed together with the product's version.
  EXPECT_EQ(package->PackageDllVersion(), "5.5." + std::to_string(LQS_BUILD_REVISION));

  auto containers = package->Containers();
  ASSERT_NE(containers, nullptr);
  // Asking twice must give the same object. Later tests fetch the collection afresh for each check
  // and rely on seeing the state that CreatePackage gave it.
  EXPECT_EQ(containers, package->Containers());
  EXPECT_EQ(containers->Count(), 0);
  EXPECT_EQ(containers->Parent(), package);
  PackageContainers::ContainerPtr item;
  EXPECT_FALSE(containers->NewEnum().Next(item));
  EXPECT_EQ(PackageContainersAccess::Use(*containers), qsPackageUseUnInit);
}

TEST_F(PackageTest, StoredReferencesAreKeptAsGiven) {
  auto package = TrackedPackage();
  package->SetSystemDb(workspace_->SystemDb());
  package->SetUserData(workspace_->UserData());
  package->SetIncludeFileTypeString(" 3,12 ,x");
  EXPECT_EQ(package->SystemDb(), workspace_->SystemDb());
  EXPECT_EQ(package->UserData(), workspace_->UserData());
  // The filter text is stored without trimming or parsing: the leading blank, the blank before the
  // second comma and the non-number "x" all come back.
  EXPECT_EQ(package->IncludeFileTypeString(), " 3,12 ,x");
  package->SetUserData(nullptr);
  // Null is a valid argument and clears the reference. Storing references does not count as
  // choosing a use, so the state stays uninitialised.
  EXPECT_EQ(package->UserData(), nullptr);
  EXPECT_EQ(package->Use(), qsPackageUseUnInit);
}

TEST_F(PackageTest, ManifestBackedMembersFailBeforeAManifestExists) {
  auto package = TrackedPackage();
  struct Case {
    // Serves twice: appended to "LqsPackage2.Package." it is the expected error source, and it
    // must also appear in the message. "Tms" with a get, for example, is reported from
    // "LqsPackage2.Package.IncludeTms[Get]".
    const char* accessor;
    // The manifest tag the message must name, which often differs from the property: PackageType
    // reads "Type", and both ProjectName and SenderName read a "Name". PackageVersion expects
    // "root" because it is an attribute of the root element.
    const char* element;
    std::function<void()> call;
  };
  Package& p = *package;
  const Case cases[] = {
      {"PackageName[Get]", "PackageName", [&] { p.PackageName(); }},
      {"PackageName[Let]", "PackageName", [&] { p.SetPackageName("x"); }},
      {"PackageId[Get]", "PackageId", [&] { p.PackageId(); }},
      {"PackageDescription[Get]", "Description", [&] { p.PackageDescription(); }},
      {"PackageDescription[Let]", "Description", [&] { p.SetPackageDescription("x"); }},
      {"PackageType[Get]", "Type", [&] { p.PackageType(); }},
      {"PackageCreated[Get]", "CreatedOn", [&] { p.PackageCreated(); }},
      {"IncludeTms[Get]", "Tms", [&] { p.IncludeTms(); }},
      {"IncludeTms[Let]", "Tms", [&] { p.SetIncludeTms(1); }},
      {"IncludeTbs[Get]", "Tbs", [&] { p.IncludeTbs(); }},
      {"IncludeTbs[Let]", "Tbs", [&] { p.SetIncludeTbs(1); }},
      {"ProjectName[Get]", "Name", [&] { p.ProjectName(); }},
      {"ProjectRootId[Get]", "RootProjectId", [&] { p.ProjectRootId(); }},
      {"ParentProjectId[Get]", "ParentProjectId", [&] { p.ParentProjectId(); }},
      {"SenderName[Get]", "Name", [&] { p.SenderName(); }},
      {"SenderName[Let]", "Name", [&] { p.SetSenderName("x"); }},
      {"SenderEmail[Get]", "Email", [&] { p.SenderEmail(); }},
      {"SenderEmail[Let]", "Email", [&] { p.SetSenderEmail("x"); }},
      {"SetPackageId", "PackageId", [&] { PackageAccess::SetPackageId(p, "x"); }},
      {"SetParentProjectId", "ParentProjectId", [&] { PackageAccess::SetParentProjectId(p, "x"); }},
      {"PackageVersion[Get]", "root", [&] { p.PackageVersion(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accessor);
    ExpectAutomationError(c.call, 91, std::string("LqsPackage2.Package.") + c.accessor,
                          {"Object variable not set", c.accessor, c.element, "no manifest yet"});
  }
  // A failed read or write must not create a manifest as a side effect, or the later rows would
  // stop failing and the package could look half created.
  EXPECT_EQ(package->Use(), qsPackageUseUnInit);
  EXPECT_EQ(Manifest(*package), nullptr);
}

TEST_F(PackageTest, CreatePackageWritesTheRequestManifestInOrder) {
  // The two readings bracket the creation time. CreatedOn keeps whole seconds, so the lower bound
  // checked below depends on Now() being no finer than a second.
  const Date before = Now();
  auto package = CreatedPackage();
  const Date after = Now();
  const auto document = Manifest(*package);
  ASSERT_NE(document, nullptr);

  const std::string created = Find(document, "CreatedOn")->GetAttribute("Value");
  // Checks the shape of the whole text, with dots instead of colons between the time parts, as in
  // "2024-03-05 09.05.00". The value itself is checked through PackageCreated() below.
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\d [0-2]\d\.[0-5]\d\.[0-5]\d)")))
      << created;
  const std::string version = package->PackageDllVersion();
  // One comparison fixes tags, nesting, order and attributes. A bare tag such as PackageName means
  // the element has no attribute at all, not an empty one. The project name appears unescaped
  // because Describe reads attribute values from the tree, not from the serialised XML. The
  // creation time varies, so the text just read is spliced in.
  EXPECT_EQ(Describe(document->DocumentElement()),
            "KorvelPackage[PackageVersion=" + version +
                "](PackageDetails(PackageName,PackageId,Description,Type[Value=Request],"
                "CreatedOn[Value=" +
                created +
                "],Tms,Tbs),"
                "Project(Name[Value=Alpha & <Omega>],RootProjectId[Value=ROOT-1],"
                "ParentProjectId[Value=PARENT-2]),"
                "Sender(Name,Email),Containers)");

  EXPECT_EQ(package->Use(), qsPackageUseCreate);
  EXPECT_EQ(package->Project(), project_);
  EXPECT_EQ(package->PackageType(), qsPackageTypeRequest);
  EXPECT_GE(package->PackageCreated(), before);
  EXPECT_LE(package->PackageCreated(), after);
  EXPECT_EQ(package->PackageVersion(), version);
  EXPECT_EQ(package->ProjectName(), "Alpha & <Omega>");
  EXPECT_EQ(package->ProjectRootId(), "ROOT-1");
  EXPECT_EQ(package->ParentProjectId(), "PARENT-2");
  // Tms and Tbs are written without a "Value", and a missing number reads as 0.
  EXPECT_EQ(package->IncludeTms(), 0);
  EXPECT_EQ(package->IncludeTbs(), 0);
  EXPECT_EQ(package->PackageName(), "");  // no "Value" yet: the empty text
  EXPECT_EQ(package->SenderName(), "");
  const auto containers = package->Containers();
  EXPECT_EQ(PackageContainersAccess::Use(*containers), qsPackageUseCreate);
  // The collection must hold the very element of this manifest, not a copy, so that containers
  // added later appear in the document.
  EXPECT_EQ(PackageContainersAccess::XmlLog(*containers), Find(document, "Containers"));
}

TEST_F(PackageTest, ReturnManifestDiffersOnlyInItsType) {
  auto request = CreatedPackage();
  auto returned = TrackedPackage();
  // Takes the internal route to a return manifest, which needs no package record. The project has
  // to be stored first, because CreateContents fails with error 91 without one.
  PackageAccess::SetProject(*returned, project_);
  PackageAccess::CreateContents(*returned, true);
  EXPECT_EQ(Find(Manifest(*returned), "Type")->GetAttribute("Value"), "Return");
  EXPECT_EQ(returned->PackageType(), qsPackageTypeReturn);

  // Everything else has the same shape.
  const auto shape = [](const std::shared_ptr<Package>& package) {
    const auto document = Manifest(*package);
    // Strips the two values that may rightly differ: the type, and the creation time, since the
    // packages are made one after the other. This edits the live manifests, so the checks on the
    // type have to come before it.
    Find(document, "Type")->RemoveAttribute("Value");
    Find(document, "CreatedOn")->RemoveAttribute("Value");
    return Describe(document->DocumentElement());
  };
  EXPECT_EQ(shape(returned), shape(request));
}

TEST_F(PackageTest, SenderDefaultsComeFromTheUserData) {
  // The user has to be set in the workspace, and the user data handed to the package, before
  // CreatePackage runs, because that is when the sender's name and address are filled in.
  workspace_->SetUser("Ann Author", "ann@example.org");
  auto withUser = TrackedPackage();
  withUser->SetUserData(workspace_->UserData());
  withUser->CreatePackage(project_);
  EXPECT_EQ(Describe(Find(Manifest(*withUser), "Sender")),
            "Sender(Name[Value=Ann Author],Email[Value=ann@example.org])");
  EXPECT_EQ(withUser->SenderName(), "Ann Author");
  EXPECT_EQ(withUser->SenderEmail(), "ann@example.org");

  // The workspace still has its user here, but this package was never given the user data, so its
  // sender elements stay without values. The package does not look the user up through the
  // project.
  auto withoutUser = CreatedPackage();
  EXPECT_EQ(Describe(Find(Manifest(*withoutUser), "Sender")), "Sender(Name,Email)");
}

TEST_F(PackageTest, SettersWriteTheManifestValues) {
  auto package = CreatedPackage();
  const auto document = Manifest(*package);
  package->SetPackageName("Übersetzung \"1\"");
  package->SetPackageDescription("");
  package->SetSenderName("Bob");
  package->SetSenderEmail("bob@example.org");
  package->SetIncludeTms(-3);
  package->SetIncludeTbs(2147483647);
  PackageAccess::SetPackageId(*package, "PKG-9");
  PackageAccess::SetParentProjectId(*package, "PRJ-7");

  struct Case {
    const char* tag;
    // Position among the elements with that tag, in document order. "Name" occurs twice: index 0
    // is the project's and index 1 the sender's, so Bob is looked for at 1.
    std::int32_t index;
    const char* value;
  };
  for (const Case& c : {Case{"PackageName", 0, "Übersetzung \"1\""}, Case{"Description", 0, ""},
                        Case{"Name", 1, "Bob"}, Case{"Email", 0, "bob@example.org"},
                        Case{"Tms", 0, "-3"}, Case{"Tbs", 0, "2147483647"},
                        Case{"PackageId", 0, "PKG-9"}, Case{"ParentProjectId", 0, "PRJ-7"}}) {
    SCOPED_TRACE(c.tag);
    auto element = Find(document, c.tag, c.index);
    // Tells an empty value from a missing one. The description was set to "", and GetAttribute
    // alone could not show that the attribute was really written.
    EXPECT_TRUE(element->HasAttribute("Value"));
    EXPECT_EQ(element->GetAttribute("Value"), c.value);
  }
  EXPECT_EQ(package->PackageName(), "Übersetzung \"1\"");
  EXPECT_EQ(package->SenderName(), "Bob");
  EXPECT_EQ(package->SenderEmail(), "bob@example.org");
  EXPECT_EQ(package->IncludeTms(), -3);
  EXPECT_EQ(package->IncludeTbs(), 2147483647);
  EXPECT_EQ(package->PackageId(), "PKG-9");
  EXPECT_EQ(package->ParentProjectId(), "PRJ-7");
  EXPECT_EQ(package->ProjectName(), "Alpha & <Omega>");  // the project's "Name" is apart
}

TEST_F(PackageTest, ReadTextsConvertAsAutomationDoes) {
  auto package = CreatedPackage();
  const auto document = Manifest(*package);
  const auto details = Find(document, "PackageDetails");
  // Writes the raw text past the typed setters, so that values they would not produce can be
  // tried. Null removes the attribute, which is a different case from an empty text.
  const auto set = [&](const char* tag, const char* value) {
    auto element = Find(document, tag);
    if (value)
      element->SetAttribute("Value", value);
    else
      element->RemoveAttribute("Value");
  };

  // Blanks around a number are ignored, and halves round to the even neighbour: "2.5" gives 2 and
  // "3.5" gives 4. Text that is no number, is empty or absent, or exceeds 32 bits, such as
  // "99999999999", gives 0 instead of an error.
  struct NumberCase {
    const char* text;
    std::int32_t value;
  };
  for (const NumberCase& c :
       {NumberCase{"word", 0}, NumberCase{" 7 ", 7}, NumberCase{"2.5", 2}, NumberCase{"3.5", 4},
        NumberCase{"-3", -3}, NumberCase{"99999999999", 0}, NumberCase{"", 0},
        NumberCase{nullptr, 0}}) {
    SCOPED_TRACE(c.text ? c.text : "(absent)");
    set("Tms", c.text);
    set("Tbs", c.text);
    EXPECT_EQ(package->IncludeTms(), c.value);
    EXPECT_EQ(package->IncludeTbs(), c.value);
  }

  // The match is exact in letter case: "Return" is a return package, but "return" falls back to
  // Request, as do an empty and an absent value.
  struct TypeCase {
    const char* text;
    qsPackageType type;
  };
  for (const TypeCase& c :
       {TypeCase{"Return", qsPackageTypeReturn}, TypeCase{"return", qsPackageTypeRequest},
        TypeCase{"Update", qsPackageTypeUpdate}, TypeCase{"UPDATE", qsPackageTypeRequest},
        TypeCase{"Request", qsPackageTypeRequest}, TypeCase{"", qsPackageTypeRequest},
        TypeCase{nullptr, qsPackageTypeRequest}}) {
    SCOPED_TRACE(c.text ? c.text : "(absent)");
    set("Type", c.text);
    EXPECT_EQ(package->PackageType(), c.type);
  }

  // Text outside the strict format gives date 0 and raises nothing. "9.05.00" fails for its
  // one-digit hour, "24.00.00" for an hour past 23, and the "T" form for its separators. Null is
  // not among these rows because the trace below takes the text unchecked.
  struct DateCase {
    const char* text;
    Date value;
  };
  for (const DateCase& c : {DateCase{"2024-03-05 09.05.00", DateFromParts(2024, 3, 5, 9, 5, 0)},
                            DateCase{"2024-03-05 16.04.59", DateFromParts(2024, 3, 5, 16, 4, 59)},
                            DateCase{"2024-03-05 9.05.00", 0}, DateCase{"2024-03-05 24.00.00", 0},
                            DateCase{"2024-03-05T09:05:00", 0}, DateCase{"", 0}}) {
    SCOPED_TRACE(c.text);
    set("CreatedOn", c.text);
    EXPECT_EQ(package->PackageCreated(), c.value);
  }
  EXPECT_NE(details, nullptr);
}

TEST_F(PackageTest, MissingElementsFailExceptTheOptionalNumbers) {
  auto package = CreatedPackage();
  const auto document = Manifest(*package);
  // One optional number and one required text are removed, to show the two rules side by side. The
  // removal goes through the parent node because the elements sit below the root.
  for (const char* tag : {"Tms", "PackageName"}) {
    auto element = Find(document, tag);
    element->ParentNode()->RemoveChild(element);
  }
  // Reading a missing number element is tolerated and gives 0, but writing it fails, since there
  // is nothing to hold the value.
  EXPECT_EQ(package->IncludeTms(), 0);
  ExpectAutomationError([&] { package->SetIncludeTms(5); }, 91,
                        "LqsPackage2.Package.IncludeTms[Let]",
                        {"\"Tms\" element of \"PackageDetails\"", "manifest does not have"});
  ExpectAutomationError([&] { package->PackageName(); }, 91, "LqsPackage2.Package.PackageName[Get]",
                        {"\"PackageName\""});
  ExpectAutomationError([&] { package->SetPackageName("x"); }, 91,
                        "LqsPackage2.Package.PackageName[Let]", {"\"PackageName\""});
  // The refused setter must not have added the element again; Find gives null when no element has
  // the tag.
  EXPECT_EQ(Find(document, "PackageName"), nullptr);

  // A missing version attribute reads as empty text, unlike a missing manifest, for which the same
  // property raises error 91.
  document->DocumentElement()->RemoveAttribute("PackageVersion");
  EXPECT_EQ(package->PackageVersion(), "");
}

TEST_F(PackageTest, RefusalsForTheUseStateChangeNothing) {
  auto fresh = TrackedPackage();
  auto created = CreatedPackage();
  // The serialised manifest is the reference for the whole table: the rows share one created
  // package, so a change made by any refused call shows up in the comparison after the loop.
  const std::string manifestBefore = Manifest(*created)->Xml();
  auto record = workspace_->AddPackageRecord("PRJ-7", {});

  struct Case {
    const char* name;
    std::shared_ptr<Package> package;
    std::function<void(Package&)> call;
    // The source the error should carry. ReCreateReturnPackage is expected to report under
    // CreateReturnPackage's name, so renaming that source affects both rows.
    std::string source;
  };
  // A fresh package refuses the calls that need a created or opened one; a created package refuses
  // the import calls and being created or opened again. The row with a null project expects the
  // use error, not 91, so the state has to be checked before the argument.
  const Case cases[] = {
      {"AlreadyImported", fresh, [](Package& p) { p.AlreadyImported(); },
       "LqsPackage2.Package.AlreadyImported"},
      {"BuildPackage", fresh,
       [](Package& p) { p.BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\c.xml"); }, ""},
      {"CreateProjectInstance", fresh, [](Package& p) { p.CreateProjectInstance("C:\\New"); },
       "LqsPackage2.Package.CreateProjectInstance"},
      {"GetAllLanguages", fresh, [](Package& p) { p.GetAllLanguages(); },
       "LqsPackage2.Package.GetAllLanguages"},
      {"GetRequiredLanguages", fresh, [](Package& p) { p.GetRequiredLanguages(); },
       "LqsPackage2.Package.GetRequiredLanguages"},
      {"ImportData", fresh, [](Package& p) { p.ImportData(); }, "LqsPackage2.Package.ImportData"},
      {"AlreadyImported (create)", created, [](Package& p) { p.AlreadyImported(); },
       "LqsPackage2.Package.AlreadyImported"},
      {"ImportData (create)", created, [](Package& p) { p.ImportData(); },
       "LqsPackage2.Package.ImportData"},
      {"CreatePackage", created, [this](Package& p) { p.CreatePackage(project_); }, ""},
      {"CreatePackage without project", created, [](Package& p) { p.CreatePackage(nullptr); }, ""},
      {"CreateReturnPackage", created, [&](Package& p) { p.CreateReturnPackage(record); },
       "LqsPackage2.Package.CreateReturnPackage"},
      {"ReCreateReturnPackage", created, [&](Package& p) { p.ReCreateReturnPackage(record); },
       "LqsPackage2.Package.CreateReturnPackage"},
      {"OpenContentsFile", created, [](Package& p) { p.OpenContentsFile("C:\\In\\Contents.xml"); },
       "LqsPackage2.Package.OpenContentsFile"},
      {"OpenPackage", created, [](Package& p) { p.OpenPackage("C:\\In\\p.lqp", "C:\\In\\b.bak"); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsPackageUse useBefore = c.package->Use();
    ExpectAutomationError([&] { c.call(*c.package); }, kForUse, c.source, {kUseMessage});
    EXPECT_EQ(c.package->Use(), useBefore);
  }
  EXPECT_EQ(Manifest(*created)->Xml(), manifestBefore);
  EXPECT_EQ(created->Project(), project_);
  EXPECT_EQ(Manifest(*fresh), nullptr);
  EXPECT_FALSE(LqsPackage2::ThreadFileSystem().FileExists("C:\\Out\\p.lqp"));
}

TEST_F(PackageTest, UndoAndSaveContentsOutsideImportUse) {
  auto fresh = TrackedPackage();
  auto created = CreatedPackage();
  // Without an opened package there is no guard to undo with.
  ExpectAutomationError([&] { created->UndoContainerExportOperations(); }, 91,
                        "LqsPackage2.Package.UndoContainerExportOperations", {"guard"});
  // Outside import use, saving the manifest is no operation at all.
  created->SaveContentsFile("C:\\Out\\Contents.xml");
  fresh->SaveContentsFile("C:\\Out\\Contents.xml");
  // Looks for the folder, not just the file, so that even preparing the target path would be
  // noticed.
  EXPECT_FALSE(LqsPackage2::ThreadFileSystem().FolderExists("C:\\Out"));
}

// A project whose database fails to read the parent project id: the third
// value CreateContents reads from it.
class ProjectFailingMidway : public LqsDb::Project {
 public:
  explicit ProjectFailingMidway(LqsDb::ProjectPtr real) : real_(std::move(real)) {}
  std::string ProjectId() const override { return real_->ProjectId(); }
  std::string Name() const override { return real_->Name(); }
  std::string RootProjectId() const override { return real_->RootProjectId(); }
  // CreateContents has already read the name and the root id when this throws, so the failure
  // strikes with the manifest partly built. Number, source and text must reach the caller
  // unchanged.
  std::string ParentProjectId() const override {
    throw AutomationError(75, "LqsDb.Project.ParentProjectId", "Path/File access error: disk I/O");
  }
  std::string Folder() const override { return real_->Folder(); }
  std::int32_t SourceLanguageId() const override { return real_->SourceLanguageId(); }
  LqsDb::TargetLanguagesPtr TargetLanguages() const override { return real_->TargetLanguages(); }
  LqsDb::PackageListPtr Packages() const override { return real_->Packages(); }
  LqsDb::ReferenceFilesDataPtr ReferenceFilesData() const override {
    return real_->ReferenceFilesData();
  }
  LqsDb::DtdSettingsPtr DtdSettings() const override { return real_->DtdSettings(); }
  std::string MappingsFileName() const override { return real_->MappingsFileName(); }
  void SetMappingsFileName(const std::string& fileName) override {
    real_->SetMappingsFileName(fileName);
  }

 private:
  LqsDb::ProjectPtr real_;
};

TEST_F(PackageTest, FailedCreatePackageLeavesNoManifestAndCanBeRepeated) {
  workspace_->SetUser("Ann Author", "ann@example.org");
  struct Case {
    const char* name;
    LqsDb::ProjectPtr project;
    std::int32_t number;
    const char* source;
    const char* description;
  };
  const Case cases[] = {
      {"no project", nullptr, 91, "LqsPackage2.Package.CreateContents",
       "Object variable not set: the package has no project"},
      {"database error", std::make_shared<ProjectFailingMidway>(project_), 75,
       "LqsDb.Project.ParentProjectId", "Path/File access error: disk I/O"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto package = TrackedPackage();
    package->SetUserData(workspace_->UserData());
    ExpectAutomationError([&] { package->CreatePackage(c.project); }, c.number, c.source,
                          {c.description});
    EXPECT_EQ(package->Use(), qsPackageUseUnInit);
    EXPECT_EQ(package->Project(), c.project);  // kept as stored before the failure
    EXPECT_EQ(Manifest(*package), nullptr);
    // The collection must be unbound as well. If it stayed tied to the abandoned manifest, the
    // second attempt below would be refused, as a bound collection accepts no other manifest.
    EXPECT_EQ(PackageContainersAccess::Use(*package->Containers()), qsPackageUseUnInit);
    EXPECT_EQ(PackageContainersAccess::XmlLog(*package->Containers()), nullptr);
    ExpectAutomationError([&] { package->PackageName(); }, 91,
                          "LqsPackage2.Package.PackageName[Get]", {"no manifest yet"});

    package->CreatePackage(project_);
    EXPECT_EQ(package->Use(), qsPackageUseCreate);
    EXPECT_EQ(package->Project(), project_);
    EXPECT_EQ(package->ProjectName(), "Alpha & <Omega>");
    // The user data stored before the failure is still there and supplies the sender, so the
    // caller need not set up the package again.
    EXPECT_EQ(package->SenderName(), "Ann Author");
  }
}

TEST_F(PackageTest, SecondManifestIsRefusedByTheBoundCollection) {
  auto package = CreatedPackage();
  const auto document = Manifest(*package);
  package->SetPackageName("first");
  const std::string before = document->Xml();
  // Asks for a return manifest on a request package, so a call that wrongly went through would
  // also show as a changed type.
  ExpectAutomationError([&] { PackageAccess::CreateContents(*package, true); }, kForUse, "",
                        {kUseMessage});
  // Compares the pointer and then the text: the manifest must be neither replaced nor edited in
  // place.
  EXPECT_EQ(Manifest(*package), document);
  EXPECT_EQ(document->Xml(), before);
  EXPECT_EQ(package->PackageType(), qsPackageTypeRequest);
  EXPECT_EQ(package->PackageName(), "first");
}

TEST_F(PackageTest, ReleaseDetachesContainersAndLeavesNothingAlive) {
  auto package = CreatedPackage();
  // Holding the document and the element keeps them alive past the package, so that the state its
  // release leaves behind can be inspected.
  const auto document = Manifest(*package);
  const auto containersElement = Find(document, "Containers");
  auto held = package->Containers()->Add(qsContainerTypeFile, "de");
  package->Containers()->Add(qsContainerTypeNetwork)->Files()->Add(qsPackageFileTypeTb);
  // Has to follow both Add calls, since containers and files that do not exist yet cannot be
  // counted.
  live_.TrackTree(package);

  package.reset();
  EXPECT_EQ(live_.Alive(), 2u);  // the container the test still holds, and its Files
  // Releasing the package takes the Containers element out of the manifest, even though the
  // document itself lives on.
  EXPECT_EQ(containersElement->ParentNode(), nullptr);
  EXPECT_EQ(Describe(document->DocumentElement()).find("Containers"), std::string::npos);
  // The link to the parent must not own it or dangle: a container that outlives its package
  // answers null.
  EXPECT_EQ(held->Parent(), nullptr);
  held->SetLangId("1031");  // still usable on its own element
  held.reset();
  EXPECT_EQ(live_.Alive(), 0u);

  // A collection the host keeps outlives its package and then has no parent.
  auto other = CreatedPackage();
  auto kept = other->Containers();
  other.reset();
  EXPECT_EQ(kept->Parent(), nullptr);
  EXPECT_EQ(kept->Count(), 0);
}

TEST_F(PackageTest, ReleaseDeletesOnlyAnOpenedPackagesTemporaryFolder) {
  // The folder an opened package was unpacked into, with read-only content.
  WriteFile("C:\\Tmp\\opened\\sub\\a.doc", "a");
  WriteFile("C:\\Tmp\\opened\\Contents.xml", "<KorvelPackage/>");
  FileSystem& fs = ThreadFileSystem();
  // Read-only files are set up at two depths, because the clean-up must get past that attribute in
  // subfolders too.
  fs.SetReadOnly("C:\\Tmp\\opened\\sub\\a.doc", true);
  fs.SetReadOnly("C:\\Tmp\\opened\\Contents.xml", true);

  auto opened = TrackedPackage();
  auto archive = ArchiveComponent::Archive::Create();
  archive->SetExtractionFolder("C:\\Tmp\\opened");
  // Stands in for opening a real package: an archive with an extraction folder is what release
  // acts on. The parent folder C:\Tmp has to survive.
  PackageAccess::SetArchive(*opened, archive);
  opened.reset();
  EXPECT_FALSE(fs.FolderExists("C:\\Tmp\\opened"));
  EXPECT_TRUE(fs.FolderExists("C:\\Tmp"));

  // A created package's archive (a build's) has no extraction folder.
  WriteFile("C:\\Tmp\\kept\\a.doc", "a");
  auto created = CreatedPackage();
  auto buildArchive = ArchiveComponent::Archive::Create();
  // A base folder holds the caller's source files for a build, so release must leave it and its
  // content alone.
  buildArchive->SetBaseFolder("C:\\Tmp\\kept");
  PackageAccess::SetArchive(*created, buildArchive);
  created.reset();
  EXPECT_TRUE(fs.FileExists("C:\\Tmp\\kept\\a.doc"));
}

TEST_F(PackageTest, FindReplyPackageReturnsTheFirstReplyToTheRequest) {
  using LqsPackage2::LqsDb::PackageRecordSpec;
  auto package = CreatedPackage();
  // Adds a record to the fixture's project. The order of the calls below matters, because the
  // search returns the first match.
  const auto add = [&](const char* id, std::int32_t kind, const char* requestId) {
    PackageRecordSpec definition;
    definition.packageId = id;
    definition.kind = kind;
    definition.requestId = requestId;
    return workspace_->AddPackageRecord("PRJ-7", definition);
  };
  auto request = add("REQ-1", LqsDb::kKindRequest, "");
  auto unanswered = add("REQ-2", LqsDb::kKindRequest, "");
  add("IN-1", LqsDb::kKindReceivedReply, "REQ-1");  // not a reply made here
  add("REP-1", LqsDb::kKindReply, "req-1");         // letter case does not matter
  add("REP-2", LqsDb::kKindReply, "REQ-1");

  // IN-1 comes first and names the right request but is of the wrong kind, so it is passed over.
  // REP-1 matches despite its lower-case "req-1" and wins over the later REP-2. The records were
  // added after the package was bound to the project, and are still found.
  auto reply = package->FindReplyPackage(request);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->PackageId(), "REP-1");
  // A request without a reply is a normal result and gives null, whereas a package without a
  // project, as below, raises error 91.
  EXPECT_EQ(package->FindReplyPackage(unanswered), nullptr);

  ExpectAutomationError([&] { Package::Create()->FindReplyPackage(request); }, 91,
                        "LqsPackage2.Package.FindReplyPackage", {"no project"});
}

}  // namespace
