#include <gtest/gtest.h>

#include <filesystem>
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

std::string WindowsText(std::string host) {
  for (char& c : host) {
    if (c == '/') c = '\\';
  }
  return host;
}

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

// With host folders "a\\b/proj" and "a/b/proj" side by side, both would read
// as ...\\a\\b\\proj and lead a caller to the second one.
TEST_F(PathMappingTest, FromHostRefusesNamesAWindowsPathCannotCarry) {
  const std::string root = HostRoot();
  ASSERT_TRUE(std::filesystem::create_directories(root + "/a\\b/proj"));
  ASSERT_TRUE(std::filesystem::create_directories(root + "/a/b/proj"));
  EXPECT_EQ(PathMapping::FromHost(root + "/a/b/proj"), "Z:" + WindowsText(root) + "\\a\\b\\proj");
  ExpectAutomationError([&] { (void)PathMapping::FromHost(root + "/a\\b/proj"); }, 52,
                        "PathMapping.FromHost",
                        {root + "/a\\b/proj", "cannot be mapped", "\"\\\"", "a Windows path text cannot carry"});
  const struct {
    std::string name;
    std::string shown;
  } refused[] = {
      {"x:y", "\":\""},   {"x*", "\"*\""},  {"x?", "\"?\""}, {"x\"y", "\"\"\""},
      {"x<", "\"<\""},    {"x>", "\">\""},  {"x|y", "\"|\""},
      {"x\ty", "the control character U+0009"}, {"x\x1F", "the control character U+001F"},
  };
  for (const auto& c : refused) {
    ExpectAutomationError([&] { (void)PathMapping::FromHost(root + "/C/" + c.name + "/f.txt"); }, 52,
                          "PathMapping.FromHost", {c.shown});
  }
  // Below a mapped root only the names after it count; the root folder's own
  // host name is replaced by the drive.
  PathMapping::Map("E:", root + "/a\\b");
  EXPECT_EQ(PathMapping::FromHost(root + "/a\\b/proj"), "E:\\proj");
  // Characters a Windows name may hold pass.
  EXPECT_EQ(PathMapping::FromHost(root + "/C/a b+c,d;e=f[g]#%&'~.txt"), "C:\\a b+c,d;e=f[g]#%&'~.txt");
}

// An error for a path the library cannot use names that path as given.
TEST_F(PathMappingTest, UnusablePathsAreNamedInErrors) {
  FileSystem fs;
  ExpectAutomationError([&] { fs.CreateFolder("/tmp/x"); }, 76, "FileSystem.CreateFolder",
                        {"\"/tmp/x\" (a host path where a Windows path text is expected)"});
  ExpectAutomationError([&] { (void)fs.ReadAllBytes("x\\a.txt"); }, 53, "FileSystem.ReadAllBytes",
                        {"\"x\\a.txt\" (a relative path"});
  ExpectAutomationError([&] { (void)fs.ReadAllBytes(""); }, 53, "FileSystem.ReadAllBytes",
                        {"\"\" (an empty path"});
  ExpectAutomationError([&] { fs.WriteAllBytes("E:\\a.txt", ""); }, 76, "FileSystem.WriteAllBytes",
                        {"\"E:\\a.txt\" (not on a mapped drive or share)"});
  EXPECT_EQ(DescribeUnusablePath("/tmp/x/a.lqp"),
            "\"/tmp/x/a.lqp\" (a host path where a Windows path text is expected)");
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
