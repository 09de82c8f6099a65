// Building a package: the package file and its container archives as
// standard ZIP tools see them, the manifest that ships and its copy, the
// package record, the include rule, and the failures a build must report
// without leaving a damaged package file or temporary files behind.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/NonRegularFiles.h"
#include "tests/common/RunCommand.h"
#include "tests/package/PackageFixture.h"

namespace {

using LqsTest::Quote;
using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
using LqsTest::Find;
using LqsTest::PackageErrorNumber;

using Lines = std::vector<std::string>;

// Reads ZIP files the way a receiver's standard tools do: Python's zipfile
// (which also checks every member's CRC) and unzip.
constexpr const char* kZipScript = R"(import io, sys, zipfile
command, path = sys.argv[1], sys.argv[2]
archive = zipfile.ZipFile(path)
if command == 'list':
    if len(sys.argv) > 3:
        archive = zipfile.ZipFile(io.BytesIO(archive.read(sys.argv[3])))
    bad = archive.testzip()
    if bad is not None:
        sys.exit('bad member ' + bad)
    for info in archive.infolist():
        method = 'stored' if info.compress_type == zipfile.ZIP_STORED else 'deflated'
        print(info.filename + ' ' + method)
elif command == 'save':
    with open(sys.argv[4], 'wb') as out:
        out.write(archive.read(sys.argv[3]))
)";

// Standard output of a command; the test fails when it does not exit with 0.
std::string OutputOf(const std::string& command) {
  const LqsTest::CommandResult result = LqsTest::RunCommand(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A project file record that runs an action the first time the build asks
// for its identifier (when its container enters it in the package record,
// just before archiving its files): a stand-in for someone changing the
// project folder while the build runs.
class RecordWithSideEffect : public LqsDb::FileData {
 public:
  RecordWithSideEffect(LqsDb::FileDataPtr record, std::function<void()> action)
      : record_(std::move(record)), action_(std::move(action)) {}
  void Arm() { armed_ = true; }
  std::string Identifier() const override {
    if (armed_) {
      armed_ = false;
      action_();
    }
    return record_->Identifier();
  }
  std::int32_t SecondKey() const override { return record_->SecondKey(); }
  std::string DisplayName() const override { return record_->DisplayName(); }
  std::string Path() const override { return record_->Path(); }
  LqsDb::DependentFilesPtr DependentFiles() const override { return record_->DependentFiles(); }
  std::int32_t PackageState() const override { return record_->PackageState(); }

 private:
  LqsDb::FileDataPtr record_;
  std::function<void()> action_;
  mutable bool armed_ = false;
};

class BuildPackageTest : public LqsTest::PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    // The build's temporary archive and work folder go to a folder of this
    // test, so the test can see that nothing is left there.
    MakeFolder("C:\\Temp");
    if (const char* old = std::getenv("TMPDIR")) savedTmpDir_ = old;
    setenv("TMPDIR", Host("C:\\Temp").c_str(), 1);
    WriteFile("C:\\Tools\\zipinfo.py", kZipScript);
    script_ = Host("C:\\Tools\\zipinfo.py");
    workspace_->SetUser("Ann Author", "ann@example.org");
  }

  void TearDown() override {
    if (savedTmpDir_)
      setenv("TMPDIR", savedTmpDir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    PackageTest::TearDown();
  }

  std::shared_ptr<Package> NewPackage() {
    auto package = Package::Create();
    package->SetUserData(workspace_->UserData());
    package->SetSystemDb(workspace_->SystemDb());
    package->CreatePackage(project_);
    package->SetPackageName("Spring drop");
    return package;
  }

  std::shared_ptr<PackageContainer> AddContainer(Package& package, qsContainerType type,
                                                 const std::string& langId,
                                                 const std::string& baseFolder) {
    MakeFolder(baseFolder);
    auto container = package.Containers()->Add(type);
    container->SetLangId(langId);
    container->SetBaseFolder(baseFolder);
    return container;
  }

  // A normal file of the container for a new project file at `relativePath`
  // (beginning with "\") below the container's base folder.
  IFilePtr AddDocument(PackageContainer& container, const std::string& identifier,
                       const std::string& relativePath, const std::string& bytes) {
    WriteFile(container.BaseFolder() + relativePath, bytes);
    LqsDb::ProjectFileSpec definition;
    definition.identifier = identifier;
    definition.displayName = identifier;
    definition.path = relativePath;
    workspace_->AddProjectFile("PRJ-7", definition);
    IFilePtr file = container.Files()->Add(qsPackageFileTypeFile);
    file->SetFileData(workspace_->ProjectFile("PRJ-7", identifier));
    return file;
  }

  // As AddDocument, with a record that runs `action` once armed.
  std::shared_ptr<RecordWithSideEffect> AddDocumentWithSideEffect(
      PackageContainer& container, const std::string& identifier, const std::string& relativePath,
      std::function<void()> action) {
    WriteFile(container.BaseFolder() + relativePath, "text");
    LqsDb::ProjectFileSpec definition;
    definition.identifier = identifier;
    definition.displayName = identifier;
    definition.path = relativePath;
    workspace_->AddProjectFile("PRJ-7", definition);
    auto record = std::make_shared<RecordWithSideEffect>(
        workspace_->ProjectFile("PRJ-7", identifier), std::move(action));
    container.Files()->Add(qsPackageFileTypeFile)->SetFileData(record);
    return record;
  }

  // The paths of the physical files a manifest file lists.
  static Lines ListedPaths(const std::string& hostManifest) {
    auto manifest = LqsXml::Document::Create();
    manifest->Load(LqsPackage2::PathMapping::FromHost(hostManifest));
    Lines paths;
    auto realFiles = manifest->GetElementsByTagName("RealFile");
    for (std::int32_t i = 0; i < realFiles->Length(); ++i)
      paths.push_back(
          std::dynamic_pointer_cast<LqsXml::Element>(realFiles->Item(i))->GetAttribute("Path"));
    return paths;
  }

  // Names and storage of the members of an archive (or of an archive stored
  // inside it), as Python's zipfile lists them.
  Lines ZipMembers(const std::string& windowsPath, const std::string& inner = {}) const {
    return SplitLines(OutputOf("python3 " + Quote(script_) + " list " +
                                 Quote(Host(windowsPath)) +
                                 (inner.empty() ? "" : " " + Quote(inner)) + " 2>&1"));
  }

  // The member names as `unzip -l` lists them.
  Lines UnzipNames(const std::string& windowsPath) const {
    Lines names;
    bool inTable = false;
    for (const std::string& line : SplitLines(OutputOf("unzip -l " + Quote(Host(windowsPath))))) {
      if (line.rfind("---------", 0) == 0) {
        if (inTable) break;
        inTable = true;
        continue;
      }
      // Length, date and time, then the name.
      if (inTable) names.push_back(line.substr(line.find(':') + 6));
    }
    return names;
  }

  // Writes a member of an archive to a file.
  void SaveMember(const std::string& archive, const std::string& member,
                  const std::string& target) const {
    OutputOf("python3 " + Quote(script_) + " save " + Quote(Host(archive)) + " " +
               Quote(member) + " " + Quote(Host(target)));
  }

  // What is in C:\\Out, sorted.
  Lines OutEntries() const {
    Lines entries;
    for (const auto& entry : std::filesystem::directory_iterator(Host("C:\\Out")))
      entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // What the builds left in the temporary folder.
  Lines TempEntries() const {
    Lines entries;
    for (const auto& entry : std::filesystem::directory_iterator(Host("C:\\Temp")))
      entries.push_back(entry.path().filename().string());
    return entries;
  }

  std::optional<std::string> savedTmpDir_;
  std::string script_;
};

TEST_F(BuildPackageTest, TwoFileContainersMakeOnePackageFileThatStandardToolsRead) {
  auto package = NewPackage();
  package->SetSenderName("Sam Sender");
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  auto fr = AddContainer(*package, qsContainerTypeFile, "1036", "C:\\Proj\\fr");
  AddDocument(*de, "DE-1", "\\guide.doc", std::string(20000, 'a'));
  AddDocument(*de, "DE-2", "\\sub\\photo.png", "not really a picture");
  AddDocument(*fr, "FR-1", "\\guide.doc", "bonjour");

  package->BuildPackage("C:\\Out\\new\\p.lqp", "D:\\Copies\\deep\\Contents.xml");

  const Lines packageEntries = {"PackageData1.lqpc stored", "PackageData2.lqpc stored",
                                "Contents.xml deflated", "KORVELPackage.lqpd deflated"};
  EXPECT_EQ(ZipMembers("C:\\Out\\new\\p.lqp"), packageEntries);
  EXPECT_EQ(UnzipNames("C:\\Out\\new\\p.lqp"), (Lines{"PackageData1.lqpc", "PackageData2.lqpc",
                                                     "Contents.xml", "KORVELPackage.lqpd"}));
  // Documents are deflated under their relative paths; compressed formats stored.
  EXPECT_EQ(ZipMembers("C:\\Out\\new\\p.lqp", "PackageData1.lqpc"),
            (Lines{"guide.doc deflated", "sub/photo.png stored"}));
  SaveMember("C:\\Out\\new\\p.lqp", "PackageData1.lqpc", "C:\\Out\\PackageData1.lqpc");
  EXPECT_EQ(UnzipNames("C:\\Out\\PackageData1.lqpc"), (Lines{"guide.doc", "sub/photo.png"}));
  // Seven bytes do not shrink when deflated: stored.
  EXPECT_EQ(ZipMembers("C:\\Out\\new\\p.lqp", "PackageData2.lqpc"), (Lines{"guide.doc stored"}));

  // The copy is the shipped manifest, byte for byte.
  SaveMember("C:\\Out\\new\\p.lqp", "Contents.xml", "C:\\Out\\shipped.xml");
  EXPECT_EQ(ReadFile("D:\\Copies\\deep\\Contents.xml"), ReadFile("C:\\Out\\shipped.xml"));

  auto manifest = Manifest(*package);
  auto first = Find(manifest, "Container", 0);
  auto second = Find(manifest, "Container", 1);
  EXPECT_EQ(first->GetAttribute("Name"), "PackageData1");
  EXPECT_EQ(first->GetAttribute("File"), "PackageData1.lqpc");
  EXPECT_EQ(second->GetAttribute("File"), "PackageData2.lqpc");
  EXPECT_EQ(package->PackageFileName(), "C:\\Out\\new\\p.lqp");

  // The package record: a new request, its values stored, its data shipped.
  const LqsDb::PackageDataPtr record = package->PackageData();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Kind(), LqsDb::kKindRequest);
  EXPECT_EQ(record->PackageName(), "Spring drop");
  EXPECT_EQ(package->PackageId(), record->PackageId());
  EXPECT_EQ(package->ParentProjectId(), record->ParentProjectId());
  EXPECT_EQ(record->ContentsFilePath(), "D:\\Copies\\deep\\Contents.xml");
  EXPECT_EQ(record->SenderName(), "Sam Sender");
  EXPECT_EQ(record->SenderEmail(), "ann@example.org");
  EXPECT_EQ(record->Files()->Count(), 3);
  SaveMember("C:\\Out\\new\\p.lqp", "KORVELPackage.lqpd", "C:\\Out\\data.lqpd");
  EXPECT_EQ(workspace_->SystemDb()->ReadPackageDataFile("C:\\Out\\data.lqpd")->PackageId(),
            record->PackageId());

  EXPECT_EQ(TempEntries(), Lines{});
  EXPECT_EQ(package->Use(), qsPackageUseCreate);
}

TEST_F(BuildPackageTest, BuildingAgainReplacesBothFilesAndAddsAnotherRecord) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "first");
  WriteFile("C:\\Out\\p.lqp", "an older package");
  WriteFile("C:\\Out\\Contents.xml", "an older manifest");

  package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");
  const std::string firstId = package->PackageId();
  package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");

  EXPECT_NE(package->PackageId(), firstId);
  EXPECT_EQ(project_->Packages()->Count(), 2);
  EXPECT_EQ(UnzipNames("C:\\Out\\p.lqp"),
            (Lines{"PackageData1.lqpc", "Contents.xml", "KORVELPackage.lqpd"}));
  SaveMember("C:\\Out\\p.lqp", "Contents.xml", "C:\\Out\\shipped.xml");
  EXPECT_EQ(ReadFile("C:\\Out\\Contents.xml"), ReadFile("C:\\Out\\shipped.xml"));
  EXPECT_EQ(TempEntries(), Lines{});
}

TEST_F(BuildPackageTest, NetworkContainerIsPublishedAndLeavesAGapInTheNumbers) {
  auto package = NewPackage();
  auto net = AddContainer(*package, qsContainerTypeNetwork, "1031", "C:\\Proj\\de");
  net->SetNetworkPath("\\\\srv\\share");
  auto file = AddDocument(*net, "DE-1", "\\a.doc", "published");
  auto fr = AddContainer(*package, qsContainerTypeFile, "1036", "C:\\Proj\\fr");
  AddDocument(*fr, "FR-1", "\\b.doc", "packed");

  package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");

  EXPECT_EQ(UnzipNames("C:\\Out\\p.lqp"),
            (Lines{"PackageData2.lqpc", "Contents.xml", "KORVELPackage.lqpd"}));
  EXPECT_EQ(ReadFile("\\\\srv\\share\\a.doc"), "published");
  // The shipped manifest tells the receiver where the network copy lies.
  auto shipped = LqsXml::Document::Create();
  shipped->Load("C:\\Out\\Contents.xml");
  auto containers = shipped->GetElementsByTagName("Container");
  ASSERT_EQ(containers->Length(), 2);
  auto first = std::dynamic_pointer_cast<LqsXml::Element>(containers->Item(0));
  EXPECT_EQ(first->GetAttribute("Type"), "Network");
  EXPECT_FALSE(first->HasAttribute("File"));
  EXPECT_EQ(Find(shipped, "RealFile", 0)->GetAttribute("NetworkPath"), "\\\\srv\\share\\a.doc");
  EXPECT_TRUE(ThreadFileSystem().FileExists("C:\\Proj\\Mappings.lnm"));
}

TEST_F(BuildPackageTest, ExcludedFilesAndEmptiedContainersArePrunedButTheirArchiveShips) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  auto fr = AddContainer(*package, qsContainerTypeFile, "1036", "C:\\Proj\\fr");
  AddDocument(*de, "DE-1", "\\keep.xlsx", "sheet");
  const IFilePtr dropped = AddDocument(*de, "DE-2", "\\drop.txt", "text");
  AddDocument(*fr, "FR-1", "\\only.txt", "texte");
  package->SetIncludeFileTypeString("7");

  // The host still holds the emptied container and the dropped file: pruning
  // takes them out of the collections and the manifest all the same.
  package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");

  EXPECT_EQ(fr->Parent(), nullptr);
  EXPECT_EQ(dropped->Parent(), nullptr);

  EXPECT_EQ(package->PackageData()->IncludeFileTypes(), "7");
  EXPECT_EQ(package->Containers()->Count(), 1);
  EXPECT_EQ(de->Files()->Count(), 1);
  auto shipped = LqsXml::Document::Create();
  shipped->Load("C:\\Out\\Contents.xml");
  EXPECT_EQ(shipped->GetElementsByTagName("Container")->Length(), 1);
  ASSERT_EQ(shipped->GetElementsByTagName("RealFile")->Length(), 1);
  EXPECT_EQ(Find(shipped, "RealFile")->GetAttribute("Path"), "keep.xlsx");
  // The emptied container's archive was built and packed all the same.
  EXPECT_EQ(UnzipNames("C:\\Out\\p.lqp"), (Lines{"PackageData1.lqpc", "PackageData2.lqpc",
                                                 "Contents.xml", "KORVELPackage.lqpd"}));
  EXPECT_EQ(ZipMembers("C:\\Out\\p.lqp", "PackageData1.lqpc"), (Lines{"keep.xlsx stored"}));
  EXPECT_EQ(ZipMembers("C:\\Out\\p.lqp", "PackageData2.lqpc"), Lines{});
}

TEST_F(BuildPackageTest, IncludeRuleMatchesWholeIdsAndLeavesMissingFilesAlone) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  const std::vector<std::string> names = {"sheet.xlsx", "notes.txt", "slides.pptx", "gone.txt"};
  std::vector<RealFilePtr> files;
  for (const std::string& name : names)
    files.push_back(AddDocument(*de, name, "\\" + name, "x")->RealFiles()->Item(1));
  // A file of another kind is never touched by the rule.
  auto tm = de->Files()->Add(qsPackageFileTypeTm);
  WriteFile("C:\\Proj\\de\\tm.mem", "memory");
  tm->SetBaseFile("C:\\Proj\\de\\tm.mem");
  tm->RealFiles()->Item(1)->SetInclude(false);
  // Deleted after it was added: its flag stays "True".
  ASSERT_TRUE(std::filesystem::remove(Host("C:\\Proj\\de\\gone.txt")));

  auto flags = [&] {
    std::string text;
    for (const RealFilePtr& file : files) text += file->XmlLog()->GetAttribute("Include") + " ";
    return text + tm->RealFiles()->Item(1)->XmlLog()->GetAttribute("Include");
  };
  struct Case {
    const char* list;
    const char* flags;
  };
  const Case cases[] = {
      {"7", "True False False True False"},     // 7: Office Open XML spreadsheets
      {"11,21", "False False True True False"},  // 1 (plain text) is not in 11,21
      {"1", "False True False True False"},
      {"", "True True True True False"},  // no restriction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    package->SetIncludeFileTypeString(c.list);
    package->ApplyIncludeFromFileTypes();
    EXPECT_EQ(flags(), c.flags);
  }
}

TEST_F(BuildPackageTest, DeletedFileIsLeftOutWithoutFailingTheBuild) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "stays");
  AddDocument(*de, "DE-2", "\\b.doc", "goes");
  ASSERT_TRUE(std::filesystem::remove(Host("C:\\Proj\\de\\b.doc")));

  package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");

  EXPECT_EQ(ZipMembers("C:\\Out\\p.lqp", "PackageData1.lqpc"), (Lines{"a.doc stored"}));  // too small to shrink
  EXPECT_EQ(de->Files()->Count(), 1);
}

TEST_F(BuildPackageTest, UnreadableSourceFailsNamingItAndLeavesNothingBehind) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "fine");
  AddDocument(*de, "DE-2", "\\pipe.doc", "replaced below");
  // A FIFO exists as a file but cannot be archived, even by root.
  const std::string pipe = Host("C:\\Proj\\de\\pipe.doc");
  ASSERT_TRUE(std::filesystem::remove(pipe));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);

  ExpectAutomationError([&] { package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml"); },
                        75, "ArchiveComponent.Archive.Add", {"C:\\Proj\\de\\pipe.doc"});
  EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\Out\\p.lqp"));
  EXPECT_EQ(TempEntries(), Lines{});
  EXPECT_EQ(package->PackageFileName(), "C:\\Out\\p.lqp");
}

TEST_F(BuildPackageTest, ReadOnlyPackageFileFailsWith70AndStaysAsItWas) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "text");
  WriteFile("C:\\Out\\p.lqp", "the package sent yesterday");
  WriteFile("C:\\Out\\Contents.xml", "the manifest sent yesterday");
  ThreadFileSystem().SetReadOnly("C:\\Out\\p.lqp", true);

  ExpectAutomationError([&] { package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml"); },
                        70, "LqsPackage2.Package.BuildPackage", {"C:\\Out\\p.lqp"});
  EXPECT_EQ(ReadFile("C:\\Out\\p.lqp"), "the package sent yesterday");
  // The copy still describes the package beside it, and nothing staged is left.
  EXPECT_EQ(ReadFile("C:\\Out\\Contents.xml"), "the manifest sent yesterday");
  EXPECT_EQ(OutEntries(), (Lines{"Contents.xml", "p.lqp"}));
  EXPECT_EQ(TempEntries(), Lines{});
}

// What a build killed part way leaves beside its targets, each file in
// progress and what its writer put beside it, goes; the targets and every
// name that only looks alike stay.
TEST_F(BuildPackageTest, RemoveBuildLeftoversTakesOnlyWhatABuildOfTheseTargetsLeft) {
  const Lines leftovers = {".p.lqp.AbC123", ".p.lqp.AbC123.0123456789ab", "..p.lqp.AbC123.XyZ789",
                           ".Contents.xml.QwErTy", "..Contents.xml.QwErTy.aSdFgH"};
  const Lines kept = {".Contents.xml.QwErT", ".p.lqp.AbC123.xyz789", ".p.lqp.backup.txt",
                      ".p.lqp.AbC12",        ".q.lqp.AbC123",        "Contents.xml",
                      "p.lqp",               "p.lqp.AbC123"};
  for (const Lines* names : {&leftovers, &kept})
    for (const std::string& name : *names) WriteFile("C:\\Out\\" + name, "x");
  std::filesystem::create_directory(Host("C:\\Out\\.p.lqp.Folder"));

  Package::RemoveBuildLeftovers("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");
  Lines expected = kept;
  expected.push_back(".p.lqp.Folder");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(OutEntries(), expected);
  // Paths without a mapping have nothing beside them.
  Package::RemoveBuildLeftovers("Q:\\p.lqp", "");
}

// A manifest copy that cannot be replaced (read-only, or held by an append
// stream) is found before the package file is: both stay as they were.
TEST_F(BuildPackageTest, ManifestCopyThatCannotBeReplacedFailsWith70BeforeThePackageIs) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "text");
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "read-only");
    WriteFile("C:\\Out\\p.lqp", "the package sent yesterday");
    WriteFile("C:\\Out\\Contents.xml", "the manifest sent yesterday");
    TextStreamPtr lock;
    if (locked)
      lock = ThreadFileSystem().OpenTextFileForAppending("C:\\Out\\Contents.xml");
    else
      ThreadFileSystem().SetReadOnly("C:\\Out\\Contents.xml", true);

    ExpectAutomationError(
        [&] { package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml"); }, 70,
        "LqsPackage2.Package.BuildPackage",
        {"C:\\Out\\Contents.xml", locked ? "locked" : "read-only"});
    if (lock) lock->Close();
    ThreadFileSystem().SetReadOnly("C:\\Out\\Contents.xml", false);
    EXPECT_EQ(ReadFile("C:\\Out\\p.lqp"), "the package sent yesterday");
    EXPECT_EQ(ReadFile("C:\\Out\\Contents.xml"), "the manifest sent yesterday");
    EXPECT_EQ(OutEntries(), (Lines{"Contents.xml", "p.lqp"}));
    EXPECT_EQ(TempEntries(), Lines{});
  }
}

// A full disk, stood in for by a file-size limit (the kernel refuses the
// write the same way): builds into C:\Out and returns the error raised.
std::optional<AutomationError> BuildWithFileSizeLimit(Package& package, rlim_t limit) {
  rlimit saved{};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = limit;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::optional<AutomationError> error;
  try {
    package.BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");
  } catch (const AutomationError& e) {
    error = e;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  return error;
}

std::string Noise(std::size_t size) {
  std::string noise(size, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  return noise;
}

// The disk fills while a container archive is written: 61, and the package
// file sent before stays as it was.
TEST_F(BuildPackageTest, FullDiskFailsWith61AndKeepsThePackageFile) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\big.bin", Noise(256 * 1024));
  WriteFile("C:\\Out\\p.lqp", "the package sent yesterday");

  const std::optional<AutomationError> error = BuildWithFileSizeLimit(*package, 64 * 1024);

  ASSERT_TRUE(error.has_value()) << "the build must not succeed on a full disk";
  EXPECT_EQ(error->Number(), 61) << error->Source() << ": " << error->Description();
  EXPECT_NE(error->Description().find("Disk full"), std::string::npos) << error->Description();
  EXPECT_EQ(ReadFile("C:\\Out\\p.lqp"), "the package sent yesterday");
  EXPECT_EQ(TempEntries(), Lines{});
}

// The first container's archive fails while it is written, and the second
// container has a file that cannot be archived at all: the first failure is
// the one reported, as the archives come in the package.
TEST_F(BuildPackageTest, FailureOfAnEarlierContainerArchiveIsReportedBeforeALaterOne) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  auto fr = AddContainer(*package, qsContainerTypeFile, "1036", "C:\\Proj\\fr");
  AddDocument(*de, "DE-1", "\\big.bin", Noise(256 * 1024));
  AddDocument(*fr, "FR-1", "\\pipe.doc", "replaced below");
  const std::string pipe = Host("C:\\Proj\\fr\\pipe.doc");
  ASSERT_TRUE(std::filesystem::remove(pipe));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  WriteFile("C:\\Out\\p.lqp", "the package sent yesterday");

  const std::optional<AutomationError> error = BuildWithFileSizeLimit(*package, 64 * 1024);

  ASSERT_TRUE(error.has_value()) << "the build must not succeed on a full disk";
  EXPECT_EQ(error->Number(), 61) << error->Source() << ": " << error->Description();
  EXPECT_EQ(ReadFile("C:\\Out\\p.lqp"), "the package sent yesterday");
  EXPECT_EQ(TempEntries(), Lines{});
}

// The disk fills only when the package file itself is written, after every
// container archive: the manifest copy sent with the old package stays too.
TEST_F(BuildPackageTest, FullDiskAtThePackageFileKeepsTheOldPackageAndItsManifestCopy) {
  // A first build, unlimited, shows how large the container archive and the
  // package file are; the limit lies between the two.
  auto probe = NewPackage();
  auto probeDe = AddContainer(*probe, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*probeDe, "DE-1", "\\big.bin", Noise(256 * 1024));
  probe->BuildPackage("C:\\Probe\\p.lqp", "C:\\Probe\\Contents.xml");
  SaveMember("C:\\Probe\\p.lqp", "PackageData1.lqpc", "C:\\Probe\\PackageData1.lqpc");
  const auto containerSize = std::filesystem::file_size(Host("C:\\Probe\\PackageData1.lqpc"));
  const auto packageSize = std::filesystem::file_size(Host("C:\\Probe\\p.lqp"));
  ASSERT_GT(packageSize, containerSize + 512);

  auto package = NewPackage();
  package->Containers()->Add(qsContainerTypeFile)->SetLangId("1031");
  package->Containers()->Item(1)->SetBaseFolder("C:\\Proj\\de");
  package->Containers()->Item(1)->Files()->Add(qsPackageFileTypeFile)->SetFileData(
      workspace_->ProjectFile("PRJ-7", "DE-1"));
  WriteFile("C:\\Out\\p.lqp", "the package sent yesterday");
  WriteFile("C:\\Out\\Contents.xml", "the manifest sent yesterday");

  const std::optional<AutomationError> error =
      BuildWithFileSizeLimit(*package, (containerSize + packageSize) / 2);

  ASSERT_TRUE(error.has_value()) << "the build must not succeed on a full disk";
  EXPECT_EQ(error->Number(), 61) << error->Source() << ": " << error->Description();
  EXPECT_EQ(ReadFile("C:\\Out\\p.lqp"), "the package sent yesterday");
  EXPECT_EQ(ReadFile("C:\\Out\\Contents.xml"), "the manifest sent yesterday");
  EXPECT_EQ(OutEntries(), (Lines{"Contents.xml", "p.lqp"}));
  EXPECT_EQ(TempEntries(), Lines{});
}

// Both targets are replaced by rename; something that is not a regular file
// at either is refused before the build changes anything: no package
// record, no file written, the thing left as it was.
TEST_F(BuildPackageTest, TargetsThatAreNotRegularFilesAreRefusedBeforeAnything) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "text");
  MakeFolder("C:\\Out");
  for (const char* target : {"C:\\Out\\p.lqp", "C:\\Out\\Contents.xml"}) {
    for (const LqsTest::NonRegularFile& kind : LqsTest::NonRegularFiles()) {
      SCOPED_TRACE(std::string(target) + ": " + kind.name);
      std::filesystem::remove_all(Host(target));
      LqsTest::MakeNonRegularFile(kind.name, Host(target), Host("D:\\elsewhere"));
      const std::string before = LqsTest::Kind(Host(target));

      ExpectAutomationError(
          [&] { package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml"); }, 75,
          "LqsPackage2.Package.BuildPackage", {target, kind.described});
      EXPECT_EQ(LqsTest::Kind(Host(target)), before);
      EXPECT_EQ(OutEntries(), Lines{ThreadFileSystem().GetFileName(target)});
      EXPECT_EQ(project_->Packages()->Count(), 0);
      EXPECT_EQ(package->PackageFileName(), "");
      EXPECT_EQ(TempEntries(), Lines{});
      std::filesystem::remove_all(Host(target));
    }
  }
}

// Whether a physical file ships is decided once: a document deleted after
// its container archive was written stays listed in the manifest, as the
// archive holds it; one deleted before its archive is written fails the
// build, naming it, rather than leaving a manifest and archives that
// disagree.
TEST_F(BuildPackageTest, ADocumentDeletedDuringTheBuildNeverSplitsManifestAndArchive) {
  {
    auto package = NewPackage();
    auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
    auto fr = AddContainer(*package, qsContainerTypeFile, "1036", "C:\\Proj\\fr");
    AddDocument(*de, "DE-1", "\\archived.doc", "in the first archive");
    auto record = AddDocumentWithSideEffect(*fr, "FR-1", "\\b.doc", [&] {
      std::filesystem::remove(Host("C:\\Proj\\de\\archived.doc"));
    });
    record->Arm();

    package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");

    EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\Proj\\de\\archived.doc"));
    EXPECT_EQ(ZipMembers("C:\\Out\\p.lqp", "PackageData1.lqpc"), (Lines{"archived.doc stored"}));
    EXPECT_EQ(ListedPaths(Host("C:\\Out\\Contents.xml")), (Lines{"archived.doc", "b.doc"}));
    EXPECT_EQ(de->Files()->Count(), 1);
  }
  {
    auto package = NewPackage();
    auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de2");
    auto record = AddDocumentWithSideEffect(*de, "DE-2", "\\first.doc", [&] {
      std::filesystem::remove(Host("C:\\Proj\\de2\\second.doc"));
    });
    AddDocument(*de, "DE-3", "\\second.doc", "deleted before it is archived");
    WriteFile("C:\\Out\\Contents.xml", "the manifest sent yesterday");
    record->Arm();

    // The build's own look at the file found it, so the archive finds it
    // gone when it reads it.
    ExpectAutomationError(
        [&] { package->BuildPackage("C:\\Out\\p2.lqp", "C:\\Out\\Contents.xml"); }, 53,
        "ArchiveComponent.Archive.Close", {"C:\\Proj\\de2\\second.doc"});
    EXPECT_FALSE(ThreadFileSystem().FileExists("C:\\Out\\p2.lqp"));
    EXPECT_EQ(ReadFile("C:\\Out\\Contents.xml"), "the manifest sent yesterday");
  }
  EXPECT_EQ(TempEntries(), Lines{});
}

// A target that is no full path on a mapped root is named in the error
// before the build registers anything; a host path is told for what it is.
TEST_F(BuildPackageTest, TargetsThatCannotBeMappedAreRefusedNamingThem) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  AddDocument(*de, "DE-1", "\\a.doc", "text");
  const struct {
    const char* package;
    const char* contents;
    std::vector<std::string> fragments;
  } cases[] = {
      {"/srv/out/a.lqp", "C:\\Out\\Contents.xml", {"\"/srv/out/a.lqp\"", "host path", "Z:\\"}},
      {"C:\\Out\\p.lqp", "Contents.xml", {"\"Contents.xml\"", "not a full path"}},
      {"Q:\\Out\\p.lqp", "C:\\Out\\Contents.xml", {"\"Q:\\Out\\p.lqp\"", "mapped drive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    try {
      package->BuildPackage(c.package, c.contents);
      ADD_FAILURE() << "the build went ahead";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.Number(), 52) << error.what();
      EXPECT_EQ(error.Source(), "LqsPackage2.Package.BuildPackage") << error.what();
      for (const std::string& fragment : c.fragments)
        EXPECT_NE(error.Description().find(fragment), std::string::npos) << error.Description();
    }
  }
  EXPECT_EQ(project_->Packages()->Count(), 0);
  EXPECT_FALSE(ThreadFileSystem().FolderExists("C:\\Out"));
  EXPECT_EQ(TempEntries(), Lines{});
}

TEST_F(BuildPackageTest, OnlyACreatedPackageBuilds) {
  auto fresh = Package::Create();
  ExpectAutomationError([&] { fresh->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml"); },
                        PackageErrorNumber(qsPackageErrorInvalidOperationForUse), "",
                        {LqsTest::kUseMessage});
  EXPECT_EQ(fresh->PackageFileName(), "");
  EXPECT_FALSE(ThreadFileSystem().FolderExists("C:\\Out"));
  EXPECT_EQ(TempEntries(), Lines{});
}

// Every archive of a package, the package file and each container archive
// in it, passes the integrity tests of unzip, Python's zipfile and bsdtar:
// members deflated whole, in blocks, stored by type and stored because they
// would not shrink, in containers built one after another on one pool.
TEST_F(BuildPackageTest, PackageAndEachContainerPassTheStandardToolsTests) {
  auto package = NewPackage();
  auto de = AddContainer(*package, qsContainerTypeFile, "1031", "C:\\Proj\\de");
  auto fr = AddContainer(*package, qsContainerTypeFile, "1036", "C:\\Proj\\fr");
  std::string text;
  std::mt19937 random(3);
  while (text.size() < (5u << 20)) text += "segment " + std::to_string(random() % 50000) + " ";
  AddDocument(*de, "DE-1", "\\big.txt", text);
  AddDocument(*de, "DE-2", "\\sub\\small.txt", text.substr(0, 40000));
  AddDocument(*de, "DE-3", "\\noise.dat", Noise(90000));
  AddDocument(*fr, "FR-1", "\\photo.png", Noise(3000));
  AddDocument(*fr, "FR-2", "\\guide.doc", text.substr(100, 300000));
  AddDocument(*fr, "FR-3", "\\empty.txt", "");

  package->BuildPackage("C:\\Out\\p.lqp", "C:\\Out\\Contents.xml");

  const auto expectSound = [&](const std::string& archive) {
    SCOPED_TRACE(archive);
    const std::string host = Host(archive);
    OutputOf("unzip -tq " + Quote(host));
    OutputOf("bsdtar -xOf " + Quote(host) + " >/dev/null");
    LqsTest::ExpectSevenZipPasses(host);
    return ZipMembers(archive);  // after zipfile's testzip()
  };
  EXPECT_EQ(expectSound("C:\\Out\\p.lqp"),
            (Lines{"PackageData1.lqpc stored", "PackageData2.lqpc stored",
                   "Contents.xml deflated", "KORVELPackage.lqpd deflated"}));
  MakeFolder("C:\\Check");
  SaveMember("C:\\Out\\p.lqp", "PackageData1.lqpc", "C:\\Check\\1.lqpc");
  SaveMember("C:\\Out\\p.lqp", "PackageData2.lqpc", "C:\\Check\\2.lqpc");
  EXPECT_EQ(expectSound("C:\\Check\\1.lqpc"),
            (Lines{"big.txt deflated", "sub/small.txt deflated", "noise.dat stored"}));
  EXPECT_EQ(expectSound("C:\\Check\\2.lqpc"),
            (Lines{"photo.png stored", "guide.doc deflated", "empty.txt stored"}));
  SaveMember("C:\\Check\\1.lqpc", "big.txt", "C:\\Check\\big.txt");
  EXPECT_TRUE(ReadFile("C:\\Check\\big.txt") == text);
  EXPECT_EQ(OutEntries(), (Lines{"Contents.xml", "p.lqp"}));
  EXPECT_EQ(TempEntries(), Lines{});
}

}  // namespace
