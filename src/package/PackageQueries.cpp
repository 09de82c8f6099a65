// Questions a host asks about an opened package: its languages and its
// physical files. Each answer is a new collection; changing it changes
// nothing in the package.

#include <cstdint>
#include <exception>
#include <string>

#include "platform/automation/AutomationError.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/files/Files.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

Package::LanguagesPtr Package::GetAllLanguages() const {
  const std::string source = "LqsPackage2.Package.GetAllLanguages";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);

  LanguagesPtr languages = PackageContainersAccess::GetLanguageIds(*containers_);
  const LqsDb::LanguageListPtr packageLanguages = packageData_->Languages();
  const std::int32_t count = packageLanguages->Count();
  for (std::int32_t i = 1; i <= count; ++i) {
    // Texts are compared, not numbers: a container's "09" and the
    // package's 9 are two languages. A text already listed is passed over.
    try {
      const std::string text = std::to_string(packageLanguages->Item(i)->LanguageId());
      languages->Add(text, text);
    } catch (const std::exception&) {
    }
  }
  return languages;
}

std::shared_ptr<RealFiles> Package::GetAllRealFiles() const {
  // The very physical-file objects of the containers, gathered without keys
  // into a collection that belongs to no logical file.
  RealFilesPtr all = RealFiles::Create();
  const std::int32_t containerCount = containers_->Count();
  for (std::int32_t c = 1; c <= containerCount; ++c) {
    const FilesPtr files = containers_->Item(c)->Files();
    const std::int32_t fileCount = files->Count();
    for (std::int32_t f = 1; f <= fileCount; ++f) {
      const RealFilesPtr realFiles = files->Item(f)->RealFiles();
      const std::int32_t realCount = realFiles->Count();
      for (std::int32_t r = 1; r <= realCount; ++r) all->AddRealFile(realFiles->Item(r));
    }
  }
  return all;
}

Package::LanguagesPtr Package::GetRequiredLanguages() const {
  const std::string source = "LqsPackage2.Package.GetRequiredLanguages";
  if (use_ != qsPackageUseImport) modPackageErrors::RaiseForUse(source);

  LanguagesPtr languages = GetAllLanguages();
  if (!project_) return languages;
  const LqsDb::TargetLanguagesPtr targets = project_->TargetLanguages();
  const std::int32_t count = targets->Count();
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::string text = std::to_string(targets->Item(i)->LanguageId());
    // A language the package does not concern is simply not there.
    try {
      languages->Remove(text);
    } catch (const AutomationError&) {
    }
  }
  return languages;
}

}  // namespace LqsPackage2
