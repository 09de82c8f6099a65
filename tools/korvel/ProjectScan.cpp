#include "tools/korvel/ProjectScan.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "platform/automation/AutomationError.h"
#include "tools/korvel/Options.h"

namespace fs = std::filesystem;
using LqsPackage2::PlatformError;
using LqsPackage2::RaisePlatformError;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.ScanProject";

[[noreturn]] void RaiseScanError(const std::error_code& error, const fs::path& where) {
  const PlatformError number =
      error == std::errc::permission_denied           ? PlatformError::PermissionDenied
      : error == std::errc::no_such_file_or_directory ? PlatformError::PathNotFound
                                                      : PlatformError::PathFileAccess;
  RaisePlatformError(number, kSource, where.string() + " (" + error.message() + ")");
}

// A name travels in the manifest and the container archive in Windows form,
// where "\" separates folders and ":" names a drive or stream.
bool IsPortableName(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f;
  });
}

std::vector<Document> ScanLanguage(const fs::path& folder) {
  std::vector<Document> documents;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  if (error) RaiseScanError(error, folder);
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) RaiseScanError(error, folder);
    const fs::directory_entry& entry = *it;
    const fs::path relative = entry.path().lexically_relative(folder);
    for (const fs::path& part : relative) {
      if (!IsPortableName(part.string()))
        RaisePlatformError(PlatformError::BadFileName, kSource,
                           entry.path().string() +
                               " (a name with \"\\\", \":\" or a control character cannot "
                               "be stored in a package)");
    }
    // Symbolic links to files count as the files they name; links to
    // folders are not followed, so a link cannot pull in a tree twice.
    if (entry.is_directory(error) || !entry.is_regular_file(error)) continue;
    Document document;
    document.hostPath = entry.path();
    document.size = entry.file_size(error);
    if (error) RaiseScanError(error, entry.path());
    for (const fs::path& part : relative) document.relativePath += "\\" + part.string();
    documents.push_back(std::move(document));
  }
  std::sort(documents.begin(), documents.end(),
            [](const Document& a, const Document& b) { return a.relativePath < b.relativePath; });
  return documents;
}

}  // namespace

ProjectFolder ScanProject(const fs::path& folder) {
  ProjectFolder project;
  std::error_code error;
  project.hostPath = fs::absolute(folder, error).lexically_normal();
  if (project.hostPath.has_filename() == false) project.hostPath = project.hostPath.parent_path();
  const fs::file_status status = fs::status(project.hostPath, error);
  if (error && error != std::errc::no_such_file_or_directory)
    RaiseScanError(error, project.hostPath);
  if (!fs::exists(status))
    RaisePlatformError(PlatformError::PathNotFound, kSource,
                       project.hostPath.string() + " (the project folder does not exist)");
  if (!fs::is_directory(status))
    RaisePlatformError(PlatformError::PathNotFound, kSource,
                       project.hostPath.string() + " (the project path is not a folder)");

  std::map<std::int32_t, fs::path> languages;
  fs::directory_iterator it(project.hostPath, error);
  if (error) RaiseScanError(error, project.hostPath);
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) RaiseScanError(error, project.hostPath);
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(error)) {
      project.ignored.push_back(name);
      continue;
    }
    const auto id = ParseLanguageId(name);
    if (!id)
      RaisePlatformError(PlatformError::InvalidArgument, kSource,
                         entry.path().string() +
                             " (each subfolder of the project folder must be named by the "
                             "numeric id of a target language, such as 1031)");
    if (const auto [at, added] = languages.emplace(*id, entry.path()); !added)
      RaisePlatformError(PlatformError::InvalidArgument, kSource,
                         entry.path().string() + " and " + at->second.string() +
                             " name the same language " + std::to_string(*id));
  }
  std::sort(project.ignored.begin(), project.ignored.end());

  for (const auto& [id, path] : languages) {
    LanguageFolder language;
    language.languageId = id;
    language.hostPath = path;
    language.documents = ScanLanguage(path);
    for (const Document& d : language.documents) project.totalBytes += d.size;
    project.documentCount += language.documents.size();
    project.languages.push_back(std::move(language));
  }
  if (project.languages.empty())
    RaisePlatformError(PlatformError::FileNotFound, kSource,
                       project.hostPath.string() +
                           " (the project folder has no language subfolder, such as 1031)");
  if (project.documentCount == 0)
    RaisePlatformError(PlatformError::FileNotFound, kSource,
                       project.hostPath.string() + " (no documents in its language folders)");
  return project;
}

}  // namespace Korvel
