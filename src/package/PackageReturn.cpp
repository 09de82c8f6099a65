// Return packages: a package that answers a request package record of the
// local project, filled with the request's files and, through the resource
// steps, its translation memories, termbases, reference files and DTD
// settings files.

#include <exception>
#include <string>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

// Both creating members refuse under this source: hosts know the refusal by it.
constexpr const char* kCreateReturnSource = "LqsPackage2.Package.CreateReturnPackage";

// The resource steps report any failure as error 3. Callers test for the 3;
// whoever has to fix the cause needs the error that really happened, so the
// description carries it.
[[noreturn]] void RaiseResourceStepFailed(const std::string& cause) {
  throw AutomationError(static_cast<std::int32_t>(PlatformError::Cancelled), "",
                        "The return package's resources could not be added: " + cause);
}

}  // namespace

void Package::CreateReturnPackage(const LqsDb::PackageDataPtr& objPackageData) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(kCreateReturnSource);
  if (!objPackageData)
    RaisePlatformError(PlatformError::ObjectNotSet, kCreateReturnSource,
                       "no request package record to answer was given");
  if (!userData_)
    RaisePlatformError(PlatformError::ObjectNotSet, kCreateReturnSource,
                       "the package has no user data to open the request's project with");

  project_ = userData_->OpenProject(objPackageData->ProjectId());
  PackageContainersAccess::SetProject(*containers_, project_);

  CreateContents(true);
  originalPackageData_ = objPackageData;

  SetPackageName(objPackageData->PackageName());
  SetPackageDescription(objPackageData->Description());
  SetSenderName(userData_->UserName());
  SetSenderEmail(userData_->UserEmail());

  const LqsDb::PackageFilesPtr records = objPackageData->Files();
  for (const LqsDb::PackageFilePtr& record : records) {
    // Flagged records were sent for reference; they get no file of the answer.
    if (record->AsReference()) continue;
    const std::int32_t languageId = record->LanguageId();
    std::shared_ptr<PackageContainer> container =
        containers_->GetContainerFromLangId(languageId, false);
    if (!container) {
      container = containers_->Add(qsContainerTypeFile);
      container->SetLangId(LngToText(languageId));
      const LqsDb::TargetLanguagePtr language =
          project_->TargetLanguages()->ItemByLanguageId(CLngFromText(container->LangId()));
      container->SetBaseFolder(language->Folder());
    }
    const IFilePtr file = container->Files()->Add(qsPackageFileTypeFile);
    file->SetFileData(record->FileData());
    // A file checked out already keeps the way it reports it is added.
    if (!file->CheckoutAlready()) file->SetAddAs(qsAddFileAsNormal);
  }

  try {
    AddTranslationMemories();
    AddTermbases();
    AddReferenceFiles();
    AddDtdSettingsFiles();
  } catch (const AutomationError& error) {
    RaiseResourceStepFailed("error " + std::to_string(error.Number()) + " (" + error.Source() +
                            "): " + error.Description());
  } catch (const std::exception& error) {
    RaiseResourceStepFailed(error.what());
  }

  use_ = qsPackageUseCreate;
}

void Package::ReCreateReturnPackage(const LqsDb::PackageDataPtr& objPackageData) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse(kCreateReturnSource);
  // Stays set whatever happens below: the build then looks for the reply
  // made the first time instead of making a new one.
  reCreate_ = true;
  CreateReturnPackage(objPackageData);
  use_ = qsPackageUseCreate;
}

}  // namespace LqsPackage2
