/*
 * Gives each test its own host folder that stands in for drives C: and D: and one network share.
 * SetUp makes the folder and maps the roots to it, the file helpers translate Windows paths
 * through that mapping, and TearDown restores the old mapping before deleting the folder.
 */
#include "tests/common/TempDrives.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/filesystem/PathMapping.h"

namespace LqsTest {

namespace fs = std::filesystem;
using namespace LqsPackage2;

void RemoveHostTree(const std::string& hostPath) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and gets removed.
  if (!fs::exists(fs::symlink_status(hostPath, error))) return;
  // Read-only folders cannot be emptied by their owner: open them up first.
  std::vector<fs::path> folders{hostPath};
  for (auto it = fs::recursive_directory_iterator(hostPath, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Links to folders are left out because setting permissions follows a link and would change
    // its target, possibly outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
  }
  for (const fs::path& folder : folders) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(hostPath, error);
}

void TempDrives::SetUp() {
  const char* variable = std::getenv("TMPDIR");
  const std::string base = (variable != nullptr && variable[0] == '/') ? variable : "/tmp";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable string.
  std::string pattern = base + "/lqs-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make a temporary folder in " << base;
  // Set only once the folder exists; TearDown deletes nothing while it is empty.
  hostRoot_ = pattern;
  for (const char* folder : {"C", "D", "share"}) fs::create_directory(hostRoot_ + "/" + folder);
  // Taken before the first Map call, so that it holds none of the test's own roots.
  savedMapping_ = PathMapping::Snapshot();
  PathMapping::Map("C:", hostRoot_ + "/C");
  PathMapping::Map("D:", hostRoot_ + "/D");
  PathMapping::Map("\\\\srv\\share", hostRoot_ + "/share");
}

void TempDrives::TearDown() {
  PathMapping::Restore(savedMapping_);
  if (!hostRoot_.empty()) RemoveHostTree(hostRoot_);
}

std::string TempDrives::Host(const std::string& windowsPath) const {
  const std::optional<std::string> host = PathMapping::ToHost(windowsPath);
  if (!host) {
    ADD_FAILURE() << windowsPath << " is on no mapped root";
    // After recording the failure, the caller still gets a path inside the temporary folder, so a
    // write that follows stays there.
    return hostRoot_ + "/unmapped";
  }
  return *host;
}

void TempDrives::WriteFile(const std::string& windowsPath, const std::string& bytes) const {
  const fs::path host = Host(windowsPath);
  fs::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) ADD_FAILURE() << "cannot write " << host;
}

std::string TempDrives::ReadFile(const std::string& windowsPath) const {
  const std::string host = Host(windowsPath);
  std::ifstream in(host, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << host;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void TempDrives::MakeFolder(const std::string& windowsPath) const {
  fs::create_directories(Host(windowsPath));
}

}  // namespace LqsTest
