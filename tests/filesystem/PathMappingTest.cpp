#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/TempDrives.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;

class PathMappingTest : public LqsTest::TempDrives {};

TEST_F(PathMappingTest, ToHostMapsDrivesAndSharesWithoutRegardToCase) {
  const std::string root = HostRoot();
  const struct {
    std::string windows;
    std::string host;
  } cases[] = {
      {"C:\\Proj\\Pkg", root + "/C/Proj/Pkg"},
      {"c:\\Proj", root + "/C/Proj"},
      {"C:", root + "/C"},
      {"C:\\", root + "/C"},
      {"C:x", root + "/C/x"},
      {"C:\\a\\\\b\\", root + "/C/a/b"},
      {"C:/a/b", root + "/C/a/b"},
      {"D:\\x.txt", root + "/D/x.txt"},
      {"\\\\srv\\share\\x", root + "/share/x"},
      {"\\\\SRV\\Share", root + "/share"},
      // Kept for the host to resolve, but they stay inside the root.
      {"C:\\a\\..\\b", root + "/C/a/../b"},
      {"C:\\.\\a", root + "/C/./a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathMapping::ToHost(c.windows), std::optional<std::string>(c.host)) << c.windows;
  }
}

TEST_F(PathMappingTest, ToHostRefusesWhatIsNotOnAMappedRoot) {
  const std::string refused[] = {
      "E:\\x",                 // unmapped drive
      "\\\\other\\share\\x",   // unmapped share
      "\\\\srv\\other",        // unmapped share on a known server
      "\\\\srv",               // a server alone
      "relative\\x",           // relative
      "\\rooted\\x",           // rooted without a drive
      "/etc/passwd",           // a host path is not a Windows path
      "C:\\..",                // climbs above the root
      "C:\\a\\..\\..\\b",      // climbs above the root further down
      "C:\\a/../..\\etc",      // forward slashes count as separators too
      "\\\\srv\\share\\..\\C", // above a share root
      std::string("C:\\a\0b", 6),
  };
  for (const std::string& path : refused) {
    EXPECT_EQ(PathMapping::ToHost(path), std::nullopt) << path;
  }
}

TEST_F(PathMappingTest, UnmappedDriveIsAMissingPathNeverAHostPath) {
  WriteFile("C:\\f.txt", "x");
  FileSystem fs;
  // The host text of an existing file is not a Windows path.
  EXPECT_FALSE(fs.FileExists(HostRoot() + "/C/f.txt"));
  EXPECT_FALSE(fs.FileExists("E:\\f.txt"));
  EXPECT_FALSE(fs.FolderExists("E:\\"));
  EXPECT_TRUE(fs.FileExists("C:\\f.txt"));
  ExpectAutomationError([&] { fs.CreateFolder("E:\\x"); }, 76, "FileSystem.CreateFolder", {"E:\\x"});
  ExpectAutomationError([&] { fs.CopyFile("E:\\f.txt", "C:\\g.txt"); }, 53, "FileSystem.CopyFile",
                        {"E:\\f.txt"});
  ExpectAutomationError([&] { fs.CopyFile("C:\\f.txt", "E:\\g.txt"); }, 76, "FileSystem.CopyFile",
                        {"E:\\g.txt"});
}

TEST_F(PathMappingTest, FromHostChoosesTheLongestRootAndRoundTrips) {
  const std::string root = HostRoot();
  PathMapping::Map("E:", root + "/C/deep/");
  const struct {
    std::string host;
    std::string windows;
  } cases[] = {
      {root + "/C/Proj/a.txt", "C:\\Proj\\a.txt"},
      {root + "/C", "C:\\"},
      {root + "/C/deep/x", "E:\\x"},
      {root + "/C/deeper", "C:\\deeper"},
      {root + "/share/de/x", "\\\\srv\\share\\de\\x"},
      {root + "/share", "\\\\srv\\share"},
      {root + "/C/a/../b", "C:\\b"},
      {"/", "Z:\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathMapping::FromHost(c.host), c.windows) << c.host;
    if (c.host.find("..") == std::string::npos) {
      EXPECT_EQ(PathMapping::ToHost(c.windows),
                std::optional<std::string>(c.host == "/" ? "/" : c.host))
          << c.windows;
    }
  }
  // Outside every test root the default Z: mapping applies.
  std::string outside = root + "/elsewhere";
  const std::string host = outside;
  for (char& c : outside) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(PathMapping::FromHost(host), "Z:" + outside);
}

TEST_F(PathMappingTest, UnmapAndRestore) {
  const auto saved = PathMapping::Snapshot();
  PathMapping::Unmap("c:");
  EXPECT_EQ(PathMapping::ToHost("C:\\x"), std::nullopt);
  EXPECT_EQ(PathMapping::HostFolder("C:"), std::nullopt);
  PathMapping::Restore(saved);
  EXPECT_EQ(PathMapping::HostFolder("C:"), std::optional<std::string>(HostRoot() + "/C"));
}

TEST_F(PathMappingTest, MapRefusesBadRootsAndRelativeFolders) {
  ExpectAutomationError([] { PathMapping::Map("CC:", "/x"); }, 5, "PathMapping.Map", {"CC:"});
  ExpectAutomationError([] { PathMapping::Map("C:\\x", "/x"); }, 5, "PathMapping.Map", {"C:\\x"});
  ExpectAutomationError([] { PathMapping::Map("\\\\srv", "/x"); }, 5, "PathMapping.Map", {"\\\\srv"});
  ExpectAutomationError([] { PathMapping::Map("C:", "relative"); }, 5, "PathMapping.Map", {"relative"});
  EXPECT_EQ(PathMapping::HostFolder("C:"), std::optional<std::string>(HostRoot() + "/C"));
}

}  // namespace
