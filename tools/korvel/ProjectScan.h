#pragma once
// Reads a project folder: one subfolder per target language, named by its
// numeric language id, each holding the documents of that language.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Korvel {

struct Document {
  std::filesystem::path hostPath;
  std::string relativePath;  // Windows form, beginning with "\": \sub\a.txt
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
  std::uintmax_t totalBytes = 0;
  std::size_t documentCount = 0;
};

// Scans the folder. Fails (AutomationError) for a missing folder (76), a
// subfolder whose name is not a language id or that repeats one (5), a file
// name that cannot travel in a package (52: "\" or ":" or a control
// character), an unreadable folder (70 / 75) and a project without documents
// (53).
ProjectFolder ScanProject(const std::filesystem::path& folder);

}  // namespace Korvel
