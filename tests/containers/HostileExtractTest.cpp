// Extraction from hostile packages: member paths and network locations that
// would write or read outside the folders the workspace names, links on the
// way, link members and damaged data. Each is refused with an error naming
// the member, and nothing on disk changes, least of all a canary outside the
// roots.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/containers/ExtractFixture.h"

namespace {

using namespace LqsPackage2;
namespace fs = std::filesystem;

constexpr const char* kSource = "LqsPackage2.PackageContainer.ExtractSingleFile";
constexpr const char* kArchiveSource = "ArchiveComponent.Archive.Extract";

class HostileExtractTest : public LqsTest::ExtractFixture {
 protected:
  void SetUp() override {
    ExtractFixture::SetUp();
    WriteFile("C:\\canary.txt", "canary");
    WriteFile("D:\\outside\\canary.txt", "canary");
    MakeFolder("C:\\p\\de");
  }

  // Everything below the fixture's root but the helper script: files with
  // their bytes, links with their targets, folders.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> disk;
    for (auto it = fs::recursive_directory_iterator(HostRoot()); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string name = fs::relative(it->path(), HostRoot()).string();
      if (name == "zip.py") continue;
      if (it->is_symlink())
        disk[name] = "-> " + fs::read_symlink(it->path()).string();
      else if (it->is_directory())
        disk[name] = "/";
      else
        disk[name] = std::string(std::istreambuf_iterator<char>(std::ifstream(it->path(), std::ios::binary).rdbuf()),
                                 std::istreambuf_iterator<char>());
    }
    return disk;
  }

  // A file container with one physical file over an archive of the given
  // members, its base folder C:\p\de; with the project when `bound`.
  std::shared_ptr<PackageContainer> Container(const std::string& path,
                                              const std::vector<LqsTest::MemberSpec>& members,
                                              bool bound, const std::string& build = "") {
    WriteZip("C:\\t\\PackageData1.lqpc", members, build);
    auto container = OpenContainer(ContainerElement("Normal", "1031", {{{path}}}),
                                   "C:\\t\\PackageData1.lqpc", nullptr, bound ? Project() : nullptr);
    container->SetBaseFolder("C:\\p\\de");
    return container;
  }

  static RealFilePtr OnlyFile(const std::shared_ptr<PackageContainer>& container) {
    return container->Files()->Item(1)->RealFiles()->Item(1);
  }
};

// A root that is itself a link is where the workspace keeps that folder:
// members go through it, and through links that stay inside it, but not
// through one that leads out of where it really lies.
TEST_F(HostileExtractTest, ARootThatIsALinkIsFollowedAndStillBoundsTheMembers) {
  fs::remove(Host("C:\\p\\de"));
  MakeFolder("D:\\real\\de\\inner");
  fs::create_directory_symlink(Host("D:\\real\\de"), Host("C:\\p\\de"));
  fs::create_directory_symlink(Host("D:\\real\\de\\inner"), Host("D:\\real\\de\\docs"));
  fs::create_directory_symlink(Host("D:\\outside"), Host("D:\\real\\de\\out"));
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    auto container = Container("docs\\a.doc", {{"docs/a.doc", "through two links"}}, bound);
    container->ExtractAll();
    EXPECT_EQ(ReadFile("D:\\real\\de\\inner\\a.doc"), "through two links");
    fs::remove(Host("D:\\real\\de\\inner\\a.doc"));

    auto outward = Container("out\\canary.txt", {{"out/canary.txt", "evil"}}, bound);
    LqsTest::ExpectAutomationError([&] { outward->ExtractAll(); }, 75, kSource,
                                   {"\"out\\canary.txt\"", "passes through a link", "nothing was written"});
    EXPECT_EQ(ReadFile("D:\\outside\\canary.txt"), "canary");
    // The next round is a package of its own: a refused member refuses
    // every container of its package.
    container.reset();
    outward.reset();
    collection_.reset();
    package_.reset();
    project_.reset();
    workspace_.reset();
  }
}

TEST_F(HostileExtractTest, MembersLeadingOutOfTheirRootsAreRefused) {
  struct Case {
    const char* label;
    std::string path;  // in the manifest
    std::string name;  // stored in the archive
    bool bound;        // with the project (C:\p and C:\p\de are roots)
    std::string setup;  // a link to plant: "link target" as Windows paths
    std::string source;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"parent parts out of the project", "..\\..\\canary.txt", "../../canary.txt", true, "", kSource,
       "outside the container's base folder"},
      {"parent parts out of the base folder", "..\\TM\\x.mem", "../TM/x.mem", false, "", kSource,
       "outside the container's base folder"},
      {"parent parts above the drive", "..\\..\\..\\..\\..\\canary.txt", "../../../../../canary.txt",
       true, "", kSource, "above the root"},
      {"drive letter", "C:\\canary.txt", "C:/canary.txt", true, "", kSource, "names a drive"},
      {"drive-relative", "C:canary.txt", "C:canary.txt", true, "", kSource, "names a drive"},
      {"absolute", "\\canary.txt", "canary.txt", true, "", kSource, "absolute"},
      {"absolute with slashes", "/etc/canary.txt", "etc/canary.txt", true, "", kSource, "absolute"},
      {"share", "\\\\srv\\share\\canary.txt", "srv/share/canary.txt", true, "", kSource,
       "names a share"},
      {"no path: would select every member", "", "a.doc", true, "", kSource, "has no path"},
      {"a folder, not a file", "docs\\", "docs/a.doc", true, "", kSource, "empty part"},
      // Found without regard to case, the member's own name decides: it
      // leads to C:\p\DE, which is no root without the project.
      {"stored name differs in case", "..\\de\\a.doc", "../DE/a.doc", false, "", kSource,
       "outside the container's base folder"},
      {"a folder link leading out", "docs\\a.doc", "docs/a.doc", true, "C:\\p\\de\\docs D:\\outside",
       kSource, "passes through a link"},
      {"a file link leading out", "a.doc", "a.doc", true, "C:\\p\\de\\a.doc D:\\outside\\canary.txt",
       kSource, "is a link"},
      {"a file link leading in", "a.doc", "a.doc", true, "C:\\p\\de\\a.doc C:\\p\\b.doc", kSource,
       "is a link"},
      {"a dangling link", "docs\\a.doc", "docs/a.doc", true, "C:\\p\\de\\docs D:\\nowhere", kSource,
       "passes through a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.setup.empty()) {
      const auto space = c.setup.find(' ');
      fs::create_symlink(Host(c.setup.substr(space + 1)), Host(c.setup.substr(0, space)));
    }
    auto container = Container(c.path, {{c.name, "evil"}}, c.bound);
    const auto before = Disk();
    LqsTest::ExpectAutomationError([&] { container->ExtractAll(); }, 75, c.source,
                                   {"\"" + c.path + "\"", c.why, "nothing was written"});
    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(ReadFile("C:\\canary.txt"), "canary");
    EXPECT_EQ(ReadFile("D:\\outside\\canary.txt"), "canary");
    EXPECT_FALSE(fs::exists(Host("C:\\p\\TM")));
    container.reset();
    collection_.reset();
    package_.reset();
    project_.reset();
    workspace_.reset();
    if (!c.setup.empty()) fs::remove(Host(c.setup.substr(0, c.setup.find(' '))));
  }
}

TEST_F(HostileExtractTest, LinkMembersAreNeverCreated) {
  auto container = Container("link", {}, true,
                             "i = zipfile.ZipInfo('link'); i.create_system = 3; "
                             "i.external_attr = 0o120777 << 16; z.writestr(i, '/etc')");
  const auto before = Disk();
  LqsTest::ExpectAutomationError([&] { container->ExtractAll(); }, 75, kArchiveSource,
                                 {"symbolic link"});
  EXPECT_EQ(Disk(), before);
}

TEST_F(HostileExtractTest, AMemberWithAWrongCrcLeavesTheOldFileWhole) {
  // Stored, not deflated, so the bytes can be damaged in place.
  WriteZip("C:\\t\\PackageData1.lqpc", {}, "z.writestr('a.doc', 'ABCDEFGH', zipfile.ZIP_STORED)",
           "i = data.index(b'ABCDEFGH'); data[i] = ord('X')");
  WriteFile("C:\\p\\de\\a.doc", "old");
  auto guard = StartedGuard();
  auto container = OpenContainer(ContainerElement("Normal", "1031", {{{"a.doc"}}}),
                                 "C:\\t\\PackageData1.lqpc", guard, Project());
  container->SetBaseFolder("C:\\p\\de");
  LqsTest::ExpectAutomationError([&] { container->ExtractAll(); }, 75, kArchiveSource, {"CRC"});
  EXPECT_EQ(ReadFile("C:\\p\\de\\a.doc"), "old");
  EXPECT_EQ(ReadFile("C:\\canary.txt"), "canary");
  std::vector<std::string> strays;
  for (const auto& entry : fs::directory_iterator(Host("C:\\p\\de")))
    strays.push_back(entry.path().filename().string());
  EXPECT_EQ(strays, std::vector<std::string>{"a.doc"});
}

// Deflate bombs: the declared sizes are what the archive lets a member
// write at most, so they are checked before anything is inflated. Each
// member here holds one byte and declares `size` in both of its headers
// (zip64 fields), so that the archive finds it consistent.
TEST_F(HostileExtractTest, MembersThatInflateBeyondTheLimitsAreRefused) {
  struct Case {
    const char* label;
    std::string names;  // a Python list
    std::string size;   // a Python expression
    std::string why;
  };
  const std::vector<Case> cases = {
      {"one member", "['a.doc']", "100 * 2**30",
       "inflates to 107374182400 bytes, more than the limit of 64 GiB for one member"},
      {"all members together", "['a.doc', 'b.doc', 'c.doc', 'd.doc', 'e.doc']", "60 * 2**30",
       "more than the limit of 256 GiB in all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteZip("C:\\t\\PackageData1.lqpc", {},
             "for n in " + c.names +
                 ": f = z.open(zipfile.ZipInfo(n), 'w', force_zip64=True); f.write(b'x'); f.close()\n"
                 "    for i in z.infolist(): i.file_size = " + c.size,
             "import struct\n"
             "p = data.find(b'PK\\x03\\x04')\n"
             "while p >= 0:\n"
             "    e = p + 30 + struct.unpack('<H', data[p+26:p+28])[0]\n"
             "    data[e+4:e+12] = struct.pack('<Q', " + c.size + ")\n"
             "    p = data.find(b'PK\\x03\\x04', p + 4)\n");
    auto container = OpenContainer(ContainerElement("Normal", "1031", {{{"a.doc"}}}),
                                   "C:\\t\\PackageData1.lqpc", nullptr, Project());
    container->SetBaseFolder("C:\\p\\de");
    const auto before = Disk();
    LqsTest::ExpectAutomationError([&] { container->ExtractAll(); }, 75, kSource,
                                   {"\"a.doc\"", c.why, "nothing was written"});
    EXPECT_EQ(Disk(), before);
    container.reset();
    collection_.reset();
    package_.reset();
  }
}

TEST_F(HostileExtractTest, NetworkLocationsOutsideAShareOrDriveAreNotRead) {
  MakeFolder("\\\\srv\\share\\de");
  WriteFile("\\\\srv\\share\\de\\a.doc", "network");
  fs::create_symlink(Host("D:\\outside\\canary.txt"), Host("\\\\srv\\share\\de\\link.doc"));
  struct Case {
    const char* label;
    std::string location;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"relative", "..\\..\\canary.txt", "not a full drive or share path"},
      {"parent parts", "\\\\srv\\share\\de\\..\\de\\a.doc", "\"..\" parts"},
      {"above the share", "\\\\srv\\share\\..\\..\\canary.txt", "not a full drive or share path"},
      {"drive-relative", "C:canary.txt", "not a full drive or share path"},
      {"a link", "\\\\srv\\share\\de\\link.doc", "not a regular file"},
      {"a folder", "\\\\srv\\share\\de", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto container = OpenContainer(ContainerElement("Network", "1031", {{{"a.doc", true, c.location}}}),
                                   "", nullptr, Project());
    const auto before = Disk();
    LqsTest::ExpectAutomationError(
        [&] { container->ExtractSingleFile(OnlyFile(container), "C:\\p\\de\\a.doc"); }, 75, kSource,
        {"\"" + c.location + "\"", c.why, "nothing was copied"});
    EXPECT_EQ(Disk(), before);
    container.reset();
    collection_.reset();
    package_.reset();
  }
}

// A drive path is no share of the sender's. It is read only when the
// project's own mappings name it (a copy this project published itself);
// any other drive path is refused before anything is read or copied, with
// or without a new location.
TEST_F(HostileExtractTest, DrivePathsAreReadOnlyWhenTheProjectsMappingsNameThem) {
  auto project = Project();
  WriteFile("D:\\pub\\a.doc", "published here");
  {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    auto mapping = mappings->Add();
    mapping->SetLocalPath("C:\\p\\de\\a.doc");
    mapping->SetNetworkPath("D:\\pub\\a.doc");
    mapping->SetReferenceCount(2);
    mappings->Close();
  }
  const auto countOfPublished = [&] {
    auto mappings = clsNetworkMappings::Create();
    mappings->SetProject(project);
    const std::int32_t count = mappings->MappingFromNetwork("D:\\pub\\a.doc")->ReferenceCount();
    mappings->Close();
    return count;
  };
  // Each in a package of its own: a refused copy refuses its whole package.
  const auto extract = [&](const std::string& location, const std::string& newLocation) {
    collection_.reset();
    package_.reset();
    auto container = OpenContainer(ContainerElement("Network", "1031", {{{"a.doc", true, location}}}), "",
                                   nullptr, project);
    container->ExtractSingleFile(OnlyFile(container), newLocation);
  };

  for (const std::string newLocation : {"", "C:\\p\\de\\a.doc"}) {
    SCOPED_TRACE("new location \"" + newLocation + "\"");
    const auto before = Disk();
    LqsTest::ExpectAutomationError([&] { extract("D:\\outside\\canary.txt", newLocation); }, 75, kSource,
                                   {"\"D:\\outside\\canary.txt\"", "outside any share",
                                    "no network mapping of the project names it", "nothing was copied"});
    EXPECT_EQ(Disk(), before);
  }

  extract("D:\\pub\\a.doc", "C:\\p\\de\\chosen.doc");
  EXPECT_EQ(ReadFile("C:\\p\\de\\chosen.doc"), "published here");
  EXPECT_EQ(countOfPublished(), 2);  // a new location counts nothing down
  extract("D:\\pub\\a.doc", "");
  EXPECT_EQ(ReadFile("C:\\p\\de\\a.doc"), "published here");
  EXPECT_EQ(countOfPublished(), 1);
}

}  // namespace
