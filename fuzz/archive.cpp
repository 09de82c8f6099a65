// A container archive (or a package file: both are ZIP archives) as a
// package brings it. Its members are listed and extracted twice: once as
// the library extracts what it does not trust (no ".." names), where
// nothing may land outside the extraction folder and every member that was
// extracted must have its declared size; and once with ".." names allowed,
// where nothing may land outside the extraction folder's drive.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/AutomationError.h"
#include "src/external/ArchiveComponent.h"

namespace {

constexpr const char* kTarget = "archive";
constexpr const char* kFile = "C:\\In\\archive.zip";
constexpr const char* kFolder = "E:\\x\\y";

using LqsPackage2::AutomationError;
namespace Archive = LqsPackage2::ArchiveComponent;

// The name with empty and "." parts dropped, "" when it has a ".." part:
// the file it lands in, below the extraction folder.
std::string Landing(const std::string& name) {
  std::string landing;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("\\/", begin);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(begin, end - begin);
    if (part == "..") return {};
    if (!part.empty() && part != ".") landing += (landing.empty() ? "" : "/") + part;
    begin = end + 1;
  }
  return landing;
}

// Extracts every member; true when Extract succeeded.
bool ExtractAll(bool allowParents, std::vector<Archive::MemberInfo>& members) {
  auto archive = Archive::Archive::Create();
  archive->SetMaxMemberBytes(std::uint64_t{1} << 20);
  archive->SetMaxArchiveBytes(std::uint64_t{4} << 20);
  try {
    archive->SetArchiveFilePath(kFile);
    members = archive->Members();
    archive->SetExtractionFolder(kFolder);
    archive->SetAllowParentFolderNames(allowParents);
    archive->Extract();
    return true;
  } catch (const AutomationError& error) {
    LqsFuzz::Trace(kTarget, error.what());
    if (error.Description().empty()) LqsFuzz::Fail(kTarget, "refused without a reason");
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
  static const bool watching = (sandbox.SetWritable({"C/Temp", "C/In", "E"}), sandbox.Watch(), true);
  (void)watching;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  sandbox.ResetFolder("C:\\In");
  sandbox.Write(kFile, bytes);

  sandbox.ResetFolder("E:\\");
  sandbox.ResetFolder(kFolder);
  std::vector<Archive::MemberInfo> members;
  const bool extracted = ExtractAll(false, members);
  const std::string eHost = sandbox.Root() + "/E";
  const auto outside = LqsFuzz::DescribeTree(eHost, [](const std::string& relative) {
    return relative == "x/y";
  });
  if (outside.size() != 1 || outside.count("x") == 0)
    LqsFuzz::Fail(kTarget, "an extraction without \"..\" wrote outside its folder: " +
                               (outside.empty() ? std::string("?") : outside.rbegin()->first));
  if (extracted) {
    std::map<std::string, int> seen;
    for (const auto& member : members) ++seen[Landing(member.Name)];
    for (const auto& member : members) {
      const std::string landing = Landing(member.Name);
      if (member.IsFolder || landing.empty() || seen[landing] != 1) continue;
      const std::string host = eHost + "/x/y/" + landing;
      struct stat info {};
      if (lstat(host.c_str(), &info) != 0) continue;  // a later member took its place
      if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) != member.Size)
        LqsFuzz::Fail(kTarget, "the member " + member.Name + " declares " +
                                   std::to_string(member.Size) + " bytes and was extracted with " +
                                   std::to_string(info.st_size));
    }
  }

  sandbox.ResetFolder("E:\\");
  sandbox.ResetFolder(kFolder);
  ExtractAll(true, members);
  if (sandbox.Read(kFile) != bytes) LqsFuzz::Fail(kTarget, "the archive file was changed");
  sandbox.CheckWatched(kTarget);
  return 0;
}
