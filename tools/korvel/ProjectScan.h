#pragma once
// Reads a project folder: one subfolder per target language, named by its
// numeric language id, each holding the documents of that language.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {

struct Document {
  // Through the links that lead to it; a text, not a path object, which
  // would hold every component of it once more.
  std::string hostPath;
  std::string relativePath;        // Windows form, beginning with "\": \sub\a.txt
  std::uintmax_t size = 0;
};

struct LanguageFolder {
  std::int32_t languageId = 0;
  std::filesystem::path hostPath;
  std::vector<Document> documents;  // sorted by relative path
};

struct ProjectFolder {
  std::filesystem::path hostPath;         // absolute, normalised
  std::vector<LanguageFolder> languages;  // sorted by language id
  std::vector<std::string> ignored;       // files directly in the project folder
  // What was found but cannot be packed (FIFOs, sockets, devices, dangling
  // links, link loops): one line each, naming it and saying why.
  std::vector<std::string> skipped;
  std::uintmax_t totalBytes = 0;
  std::size_t documentCount = 0;
  std::size_t excluded = 0;  // files and folders that an exclude glob left out
};

// Scans the folder. Links whose target lies inside the project folder are
// followed; a link to outside it fails the build (75) unless followLinks.
// Fails (AutomationError) for a missing folder (76), a subfolder whose name
// is not a language id or that repeats one (5), a name that a Windows peer
// cannot create (52), a folder or file that cannot be read (70 / 75) and a
// project without documents (53).
//
// A file or folder that one of `excludes` matches is left out (a folder with
// its tree) before anything else is asked of it. A glob without "/" is
// matched against each name alone; one with "/" against the path below the
// language folder, with "/" between its names, where "*" and "?" do not
// match "/" (fnmatch with FNM_PATHNAME); letter case counts.
ProjectFolder ScanProject(const std::filesystem::path& folder, bool followLinks = false,
                          const std::vector<std::string>& excludes = {});

// Why a file or folder name cannot travel in a package (it must be one that
// a receiving Windows system can create); nullopt for a good name.
std::optional<std::string> NameProblem(const std::string& name);

}  // namespace Korvel
