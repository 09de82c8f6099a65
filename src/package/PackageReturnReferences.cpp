// The reference file sets and DTD settings files a return package carries
// back. Both are defined at three levels, the project, each target language
// and each file group of a language, and both steps look at the levels that
// the request's files touch.

#include <cstdint>
#include <string>

#include "platform/automation/AutomationError.h"
#include "platform/automation/KeyedCollection.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/external/LqsDb.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/package/Package.h"
#include "src/package/PackageReturnInternal.h"
#include "src/support/modFileOperations.h"

namespace LqsPackage2 {

namespace {

using ContainerPtr = std::shared_ptr<PackageContainer>;

// The target languages and file groups the request's files touch, each once,
// in the order of the files that first name them. Groups are keyed by
// language and group key ("9,A7"), as one key names a group in every
// language that has it.
struct TouchedLevels {
  KeyedCollection<LqsDb::TargetLanguagePtr> languages;
  KeyedCollection<LqsDb::FileGroupPtr> groups;
};

TouchedLevels CollectLevels(const LqsDb::Project& project, const LqsDb::PackageData& request,
                            bool skipSourceLanguage) {
  TouchedLevels levels;
  const LqsDb::TargetLanguagesPtr targetLanguages = project.TargetLanguages();
  const std::int32_t sourceLanguage = skipSourceLanguage ? project.SourceLanguageId() : 0;
  const LqsDb::PackageFilesPtr files = request.Files();
  for (const LqsDb::PackageFilePtr& file : files) {
    const std::int32_t languageId = file->LanguageId();
    if (skipSourceLanguage && languageId == sourceLanguage) continue;
    const std::string languageKey = std::to_string(languageId);
    if (!levels.languages.Exists(languageKey))
      levels.languages.Add(targetLanguages->ItemByLanguageId(languageId), languageKey);
    const std::string groupKey = file->GroupKey();
    const std::string key = languageKey + "," + groupKey;
    if (!levels.groups.Exists(key))
      levels.groups.Add(levels.languages.Item(languageKey)->FileGroups()->ItemByKey(groupKey), key);
  }
  return levels;
}

// The file container of a target language: the first one that has its
// language, else a new one in the language's folder.
ContainerPtr LanguageContainer(PackageContainers& containers,
                               const LqsDb::TargetLanguage& language) {
  ContainerPtr container = containers.GetContainerFromLangId(language.LanguageId(), false);
  if (!container) {
    container = containers.Add(qsContainerTypeFile);
    container->SetLangId(std::to_string(language.LanguageId()));
    container->SetBaseFolder(language.Folder());
  }
  return container;
}

void AddReferenceFile(const PackageContainer& container, const LqsDb::ReferenceFilesDataPtr& set) {
  container.Files()->Add(qsPackageFileTypeReferenceFile)->SetReferenceFilesData(set);
}

// A settings path counts only relative to its level's folder; an absolute,
// drive or share path is left out, and so is a path the level leaves unset,
// which would otherwise name the folder itself.
std::string SettingsFile(const FileSystem& fs, const std::string& folder, const std::string& path) {
  if (path.empty() || !modFileOperations::IsRelativePath(path)) return {};
  return fs.BuildPath(folder, path);
}

void AddDtdFile(const PackageContainer& container, const std::string& path) {
  if (path.empty()) return;
  const FilesPtr files = container.Files();
  if (files->FileFromBase(path)) return;
  files->Add(qsPackageFileTypeDtd)->SetBaseFile(path);
}

}  // namespace

void Package::AddReferenceFiles() {
  RequireReturnState(project_, originalPackageData_, "LqsPackage2.Package.AddReferenceFiles");
  const TouchedLevels levels = CollectLevels(*project_, *originalPackageData_, false);

  // Every non-empty set of every level touched adds a reference file, even
  // one equal to a file the container has.
  const LqsDb::ReferenceFilesDataPtr projectSet = project_->ReferenceFilesData();
  if (projectSet->Count() != 0) {
    const std::string folder = project_->Folder();
    ContainerPtr container = containers_->GetContainerFromBaseFolder(folder, false);
    if (!container) {
      container = containers_->Add(qsContainerTypeFile);
      container->SetBaseFolder(folder);
    }
    AddReferenceFile(*container, projectSet);
  }

  for (const LqsDb::TargetLanguagePtr& language : levels.languages) {
    const LqsDb::ReferenceFilesDataPtr set = language->ReferenceFilesData();
    if (set->Count() != 0) AddReferenceFile(*LanguageContainer(*containers_, *language), set);
  }

  for (const LqsDb::FileGroupPtr& group : levels.groups) {
    const LqsDb::ReferenceFilesDataPtr set = group->ReferenceFilesData();
    if (set->Count() == 0) continue;
    const LqsDb::TargetLanguagePtr& language =
        levels.languages.Item(std::to_string(group->LanguageId()));
    AddReferenceFile(*LanguageContainer(*containers_, *language), set);
  }
}

void Package::AddDtdSettingsFiles() {
  RequireReturnState(project_, originalPackageData_, "LqsPackage2.Package.AddDtdSettingsFiles");
  // The source language's files are not translated; their settings stay home.
  const TouchedLevels levels = CollectLevels(*project_, *originalPackageData_, true);
  const FileSystem& fs = ThreadFileSystem();

  for (const LqsDb::FileGroupPtr& group : levels.groups) {
    std::string languageText = std::to_string(group->LanguageId());
    const LqsDb::TargetLanguagePtr& language = levels.languages.Item(languageText);

    // The most specific level whose settings are on decides alone, even
    // when none of its paths can be used.
    LqsDb::DtdSettingsPtr settings = group->DtdSettings();
    std::string folder = language->Folder();
    if (!settings->Enabled()) {
      settings = language->DtdSettings();
      if (!settings->Enabled()) {
        settings = project_->DtdSettings();
        if (!settings->Enabled()) continue;
        folder = project_->Folder();
        languageText.clear();
      }
    }

    const std::string first = SettingsFile(fs, folder, settings->FirstFile());
    const std::string second = SettingsFile(fs, folder, settings->SecondFile());
    if (first.empty() && second.empty()) continue;

    ContainerPtr container = containers_->GetContainerFromBaseFolder(folder, false);
    if (!container) {
      container = containers_->Add(qsContainerTypeFile);
      container->SetLangId(languageText);
      container->SetBaseFolder(folder);
    }
    AddDtdFile(*container, first);
    AddDtdFile(*container, second);
  }
}

}  // namespace LqsPackage2
