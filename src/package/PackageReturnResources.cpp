// The translation memories and termbases a return package carries back: for
// each resource record of the request, the container its location calls for
// (found or made) and, unless that container already has it, a logical file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/external/LqsDb.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "src/package/PackageReturnInternal.h"

namespace LqsPackage2 {

namespace {

using ContainerPtr = std::shared_ptr<PackageContainer>;

constexpr bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (char c : text)
    if (!IsContinuationByte(c)) ++count;
  return count;
}

// The resource's base folder: its path without as many trailing characters
// as its relative path has. The record is the database's; a relative path
// longer than the path cannot be cut off and fails naming both.
std::string ResourceBaseFolder(const LqsDb::ResourceRecord& record, const std::string& source) {
  const std::string path = record.Path();
  const std::string relativePath = record.RelativePath();
  std::size_t cut = CharacterCount(relativePath);
  if (cut > CharacterCount(path))
    RaisePlatformError(
        PlatformError::InvalidArgument, source,
        "the relative path \"" + relativePath + "\" is longer than the path \"" + path + "\"");
  std::size_t end = path.size();
  while (cut > 0) {
    --end;
    if (!IsContinuationByte(path[end])) --cut;
  }
  return path.substr(0, end);
}

// The network container whose base folder is the folder of the path, made
// with its network path equal to its base folder when there is none.
ContainerPtr NetworkContainerFor(PackageContainers& containers,
                                 const LqsDb::ResourceRecord& record) {
  const std::string folder = ThreadFileSystem().GetParentFolderName(record.Path());
  ContainerPtr container = containers.GetContainerFromBaseFolder(folder, true);
  if (!container) {
    container = containers.Add(qsContainerTypeNetwork);
    container->SetBaseFolder(folder);
    // Read back: the network copies go where the container says its base is.
    container->SetNetworkPath(container->BaseFolder());
    container->SetLangId(std::to_string(record.LanguageId()));
  }
  return container;
}

// The file container of a local resource. It is looked for under the parent
// of the resource's base folder, and a new one gets the base folder itself,
// so two resources of one base folder each get a container of their own
// unless an earlier container has that parent as its base folder.
ContainerPtr LocalContainerFor(PackageContainers& containers, const LqsDb::ResourceRecord& record,
                               const std::string& source) {
  const std::string baseFolder = ResourceBaseFolder(record, source);
  ContainerPtr container = containers.GetContainerFromBaseFolder(
      ThreadFileSystem().GetParentFolderName(baseFolder), false);
  if (!container) {
    container = containers.Add(qsContainerTypeFile);
    container->SetBaseFolder(baseFolder);
    if (record.LocationKind() == LqsDb::kLocationLanguage)
      container->SetLangId(std::to_string(record.LanguageId()));
  }
  return container;
}

// A new logical file of the kind with the base file, or nullptr when the
// container already has a file with that base file.
IFilePtr AddResourceFile(const PackageContainer& container, qsPackageFileType type,
                         const std::string& baseFile) {
  const FilesPtr files = container.Files();
  if (files->FileFromBase(baseFile)) return nullptr;
  IFilePtr file = files->Add(type);
  file->SetBaseFile(baseFile);
  return file;
}

}  // namespace

void Package::AddTranslationMemories() {
  const std::string source = "LqsPackage2.Package.AddTranslationMemories";
  RequireReturnState(project_, originalPackageData_, source);
  FileSystem& fs = ThreadFileSystem();
  const LqsDb::ResourceRecordsPtr records = originalPackageData_->Tms();
  for (const LqsDb::ResourceRecordPtr& record : records) {
    const std::int32_t kind = record->LocationKind();
    if (kind == LqsDb::kLocationServer) continue;
    const bool network = kind == LqsDb::kLocationNetwork;
    const ContainerPtr container = network ? NetworkContainerFor(*containers_, *record)
                                           : LocalContainerFor(*containers_, *record, source);
    const IFilePtr file = AddResourceFile(*container, qsPackageFileTypeTm, record->Path());
    if (!file) continue;
    const RealFilesPtr realFiles = file->RealFiles();
    auto each = realFiles->NewEnum();
    for (RealFilePtr realFile; each.Next(realFile);) {
      realFile->SetInfoOnly(network);
      if (network)
        realFile->SetNetworkLocation(fs.BuildPath(container->NetworkPath(), realFile->Path()));
    }
  }
}

void Package::AddTermbases() {
  const std::string source = "LqsPackage2.Package.AddTermbases";
  RequireReturnState(project_, originalPackageData_, source);
  const LqsDb::ResourceRecordsPtr records = originalPackageData_->Tbs();
  for (const LqsDb::ResourceRecordPtr& record : records) {
    const std::int32_t kind = record->LocationKind();
    ContainerPtr container;
    std::string baseFile = record->Path();
    qsPackageFileType type = qsPackageFileTypeTb;
    switch (kind) {
      case LqsDb::kLocationNetwork:
        container = NetworkContainerFor(*containers_, *record);
        break;
      case LqsDb::kLocationLanguage:
      case LqsDb::kLocationProject:
        container = LocalContainerFor(*containers_, *record, source);
        break;
      case LqsDb::kLocationLanguageServer:
      case LqsDb::kLocationProjectServer: {
        const LqsDb::TargetLanguagePtr language =
            project_->TargetLanguages()->ItemByLanguageId(record->LanguageId());
        baseFile = language->ServerTermbaseDescriptor();
        type = qsPackageFileTypeZelkDescriptor;
        const bool ofLanguage = kind == LqsDb::kLocationLanguageServer;
        const std::string folder = ofLanguage ? language->Folder() : project_->Folder();
        container = containers_->GetContainerFromBaseFolder(folder, false);
        if (!container) {
          container = containers_->Add(qsContainerTypeFile);
          container->SetBaseFolder(folder);
          if (ofLanguage) container->SetLangId(std::to_string(record->LanguageId()));
        }
        break;
      }
      default:  // on a server or elsewhere: not shipped
        continue;
    }
    const IFilePtr file = AddResourceFile(*container, type, baseFile);
    if (!file || type == qsPackageFileTypeZelkDescriptor) continue;
    // A network termbase is shipped for information only and, unlike a
    // network translation memory, gets no network copy.
    const RealFilesPtr realFiles = file->RealFiles();
    auto each = realFiles->NewEnum();
    for (RealFilePtr realFile; each.Next(realFile);)
      realFile->SetInfoOnly(kind == LqsDb::kLocationNetwork);
  }
}

}  // namespace LqsPackage2
