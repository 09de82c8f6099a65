#include "src/support/modFileOperations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/HostFiles.h"
#include "platform/filesystem/PathMapping.h"
#include "src/support/modConstants.h"

namespace LqsPackage2::modFileOperations {
namespace {

std::string Source(const char* routine) { return std::string("modFileOperations.") + routine; }

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// The proper ancestor of the path (by GetParentFolder) that is the folder,
// letter case ignored, as the path spells it; nullopt when there is none.
std::optional<std::string> MatchingAncestor(const std::string& path, const std::string& folder);

}  // namespace

bool IsRelativePath(const std::string& path) {
  if (path.find(':') != std::string::npos) return false;
  return path.find("\\\\") == std::string::npos;
}

void CreateFolderTree(const std::string& folder) {
  FileSystem& fs = ThreadFileSystem();
  if (fs.FolderExists(folder)) return;

  // Walk up to the nearest existing folder, collecting the missing names;
  // nothing is created until an existing ancestor is known.
  std::string current = folder;
  std::vector<std::string> names;
  for (;;) {
    const std::string parent = fs.GetParentFolderName(current);
    std::string name = current.size() > parent.size() ? current.substr(parent.size()) : std::string();
    std::erase(name, '\\');
    names.push_back(std::move(name));
    current = parent;
    if (current.empty()) {
      RaisePlatformError(PlatformError::BadFileName, Source("CreateFolderTree"),
                         folder + " (no existing folder above it)");
    }
    if (fs.FolderExists(current)) break;
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    current = fs.BuildPath(current, *name);
    fs.CreateFolder(current);
  }
}

std::string GetUniqueFileName(const std::string& path) {
  FileSystem& fs = ThreadFileSystem();
  std::string ext = fs.GetExtensionName(path);
  std::string base = path.substr(0, path.size() - ext.size());
  if (EndsWith(base, '.') && (ext.empty() || ext.front() != '.')) {
    ext = "." + ext;
    base.pop_back();
  }
  std::string candidate = path;
  for (long long counter = 1; fs.FileExists(candidate); ++counter) {
    candidate = base + std::to_string(counter) + ext;
  }
  return candidate;
}

std::string GetTempFilePath(const std::string& folder) {
  FileSystem& fs = ThreadFileSystem();
  const std::string where = folder.empty() ? fs.GetTempFolder() : folder;
  if (!fs.FolderExists(where)) {
    RaisePlatformError(PlatformError::PathNotFound, Source("GetTempFilePath"), where);
  }
  return fs.BuildPath(where, fs.GetTempName());
}

std::string AddBackslash(const std::string& path) { return EndsWith(path, '\\') ? path : path + "\\"; }

std::string RemoveBackslash(const std::string& path) {
  return EndsWith(path, '\\') ? path.substr(0, path.size() - 1) : path;
}

std::string GetParentFolder(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  if (last == std::string::npos) return {};
  std::string parent = path.substr(0, last);
  if (EndsWith(parent, '\\')) return {};
  if (EndsWith(parent, ':')) parent += '\\';
  return parent;
}

namespace {

std::optional<std::string> MatchingAncestor(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return std::nullopt;
  const std::string a = RemoveBackslash(folder);
  const std::string b = AddBackslash(folder);
  const auto matches = [&](const std::string& candidate) {
    return EqualsNoCase(candidate, a) || EqualsNoCase(candidate, b);
  };
  std::string previous;
  std::string current = GetParentFolder(path);
  while (!matches(current) && current != previous) {
    previous = current;
    current = GetParentFolder(current);
  }
  if (!matches(current)) return std::nullopt;
  return current;
}

}  // namespace

bool IsPathInFolder(const std::string& path, const std::string& folder) {
  return MatchingAncestor(path, folder).has_value();
}

std::string GetRelativePath(const std::string& folder, const std::string& target) {
  std::string current = folder;
  std::string prefix;
  std::optional<std::string> ancestor;
  for (;;) {
    ancestor = MatchingAncestor(target, current);
    if (ancestor) break;
    std::string parent = GetParentFolder(current);
    // A drive root is its own parent: the target is on another drive or
    // share, and no number of ".." reaches it.
    if (!current.empty() && parent == current) {
      RaisePlatformError(PlatformError::InvalidArgument, Source("GetRelativePath"),
                         "\"" + target + "\" cannot be expressed relative to \"" + folder + "\"");
    }
    current = std::move(parent);
    prefix += "\\..";
    if (current.empty()) break;
  }
  // The rest follows the ancestor as the target spells it, which may differ
  // in length from `current` when letter case differs (K and the Kelvin sign).
  // It is cut as if the ancestor carried current's trailing backslash or not.
  std::size_t cut = 0;
  if (ancestor) {
    cut = (EndsWith(current, '\\') ? AddBackslash(*ancestor) : RemoveBackslash(*ancestor)).size();
  }
  const std::string rest = cut < target.size() ? target.substr(cut) : std::string();
  return ThreadFileSystem().BuildPath(prefix, rest);
}

void CheckReplaceableFile(const std::string& path, const std::string& source) {
  // A path that cannot be mapped is left to the write itself, which names it.
  const std::optional<std::string> host = PathMapping::ToHost(path);
  if (host) RequireReplaceableHostTarget(*host, path, source);
}


void CheckFileCanBeReplaced(const std::string& path, const std::string& source) {
  CheckReplaceableFile(path, source);
  FileSystem& fs = ThreadFileSystem();
  if (!fs.FileExists(path)) return;
  if (fs.IsReadOnly(path))
    RaisePlatformError(PlatformError::PermissionDenied, source, path + " is read-only");
  if (const std::optional<std::string> host = PathMapping::ToHost(path);
      host && IsLockedByStream(*host))
    RaisePlatformError(PlatformError::PermissionDenied, source, path + " (the file is locked)");
}

void ReplaceFile(const std::string& staged, const std::string& target, const std::string& source) {
  FileSystem& fs = ThreadFileSystem();
  const auto discard = [&] {
    try {
      if (fs.FileExists(staged)) fs.DeleteFile(staged, true);
    } catch (...) {
    }
  };
  try {
    CheckFileCanBeReplaced(target, source);
  } catch (...) {
    discard();
    throw;
  }
  const std::string from = HostPathOrThrow(staged, PlatformError::FileNotFound, source);
  const std::string to = HostPathOrThrow(target, PlatformError::PathNotFound, source);
  if (FaultInjection::Rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    discard();
    RaiseHostError(error, source, target);
  }
}

void SaveXmlDocument(const LqsXml::DocumentPtr& document, const std::string& path) {
  if (!document) {
    RaisePlatformError(PlatformError::ObjectNotSet, Source("SaveXmlDocument"), path + " (no document)");
  }
  FileSystem& fs = ThreadFileSystem();
  CheckReplaceableFile(path, Source("SaveXmlDocument"));
  CreateFolderTree(fs.GetParentFolderName(path));
  // Written beside the target and renamed into place, so an existing file
  // is only replaced by a complete one. The text goes out as it is
  // serialised, converted to UTF-16 piece by piece: a manifest of 100,000
  // files is some 30 MB, which is never held whole.
  fs.WriteAllBytes(path, [&](const FileSystem::ByteWriter& write) {
    constexpr std::size_t kFlushBytes = 256 * 1024;
    std::string bytes =
        "\xFF\xFE" + Utf16LeFromUtf8(std::string(modConstants::kXmlDeclarationLine) + "\r\n");
    Utf16LeConverter converter;
    document->WriteXml([&](std::string_view piece) {
      converter.Append(piece, bytes);
      if (bytes.size() < kFlushBytes) return;
      write(bytes);
      bytes.clear();
    });
    converter.Finish(bytes);
    write(bytes);
  });
}

}  // namespace LqsPackage2::modFileOperations
