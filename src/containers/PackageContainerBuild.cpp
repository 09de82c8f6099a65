// The container's part in building a package: writing the container archive
// of a file container, and publishing the files of a network container to
// its network folder through the project's network mappings.

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/progress/Progress.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/clsNetworkMappings.h"
#include "src/external/ArchiveComponent.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

namespace Attr = modConstants::Attribute;

std::string SourceOf(const char* member) {
  return std::string("LqsPackage2.PackageContainer.") + member;
}

// The archive component reports its failures by raising; a non-zero result
// would still mean a file missing from the archive, so it is not let pass.
void AddToArchive(ArchiveComponent::Archive& archive, const std::string& member,
                  const std::string& source, const FileSystem::FileFacts* looked = nullptr) {
  archive.SetFilesToProcess(member);
  if (const std::int32_t result = looked != nullptr ? archive.Add(*looked) : archive.Add();
      result != 0)
    RaisePlatformError(PlatformError::PathFileAccess, source,
                       member + " could not be added to " + archive.ArchiveFilePath() +
                           " (result " + std::to_string(result) + ")");
}

// Calls `visit` for every physical file that publishing handles: included
// and not for information only, in Files order, then RealFiles order.
// `visit` returns false to stop the walk.
template <class Visit>
void ForEachPublishedFile(const FilesPtr& files, Visit visit) {
  for (std::int32_t i = 1, n = files->Count(); i <= n; ++i) {
    const RealFilesPtr realFiles = files->Item(i)->RealFiles();
    for (std::int32_t j = 1, m = realFiles->Count(); j <= m; ++j) {
      const RealFilePtr realFile = realFiles->Item(j);
      if (!realFile->Include() || realFile->InfoOnly()) continue;
      if (!visit(*realFile)) return;
    }
  }
}

}  // namespace

void PackageContainer::BuildContainer(const std::string& strArchivePath,
                                      const std::function<void()>& beforeClose,
                                      const std::function<void(bool)>& writing) {
  const std::string source = SourceOf("BuildContainer");
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse(source);
  if (ContainerType() != qsContainerTypeFile)
    modPackageErrors::RaisePackageError(qsPackageErrorInvalidOperationForNetworkContainer, source);

  FileSystem& fs = ThreadFileSystem();
  element_->SetAttribute(Attr::kName, fs.GetBaseName(strArchivePath));
  element_->SetAttribute(Attr::kFile, fs.GetFileName(strArchivePath));

  archive_ = ArchiveComponent::Archive::Create();
  archive_->SetPool(buildPool_);
  archive_->SetArchiveFilePath(strArchivePath);
  archive_->SetKeepRelativeFolderStructure(true);
  archive_->SetBaseFolder(baseFolder_);
  // Documents deflate at a moderate level; formats that are compressed
  // already (zip-based office files, images, archives) are stored.
  archive_->SetCompression(ArchiveComponent::CompressionMethod::Automatic);
  archive_->SetCompressionLevel(6);
  if (ProgressObserved())
    archive_->SetProgressHandler([](const ArchiveComponent::Progress& progress) {
      ReportProgress(ProgressStage::CompressingBytes, progress.BytesDone, progress.BytesTotal,
                     progress.Member);
      return true;
    });

  // The files go to the archive first, without a look at the records, so
  // that the archive can be written while they are recorded. An error of
  // the archive waits for the records' walk: the error of the file first in
  // order is the one raised, as when each file was recorded and then added.
  std::int32_t failedAt = 0;
  std::exception_ptr archiveError;
  for (std::int32_t i = 1, n = files_->Count(); i <= n && !archiveError; ++i) {
    const IFilePtr file = files_->Item(i);
    if (file->AddAs() == qsAddFileAsDontAdd) continue;
    const RealFilesPtr realFiles = file->RealFiles();
    try {
      for (std::int32_t j = 1, m = realFiles->Count(); j <= m; ++j) {
        const RealFilePtr realFile = realFiles->Item(j);
        // During a package build Include answers the build's one decision,
        // so what goes in here is what the pruned manifest lists.
        if (!realFile->Include()) continue;
        // The decision's look at the file serves the archive too, when both
        // name the file from the same base folder.
        const FileSystem::FileFacts* looked =
            realFile->BaseFolder() == baseFolder_ ? realFile->DecidedFacts() : nullptr;
        AddToArchive(*archive_, realFile->Path(), source, looked);
      }
    } catch (...) {
      archiveError = std::current_exception();
      failedAt = i;
    }
  }
  if (writing) writing(!archiveError);

  // What every file's entry needs is read once, not once per file: the
  // record's kind is a database read, the language a manifest read.
  const bool request = packageData_ && packageData_->Kind() == LqsDb::kKindRequest;
  std::optional<std::int32_t> language;
  // The record's entries are written together once the walk is done: one
  // write per container, not one per file.
  std::vector<LqsDb::PackageFiles::Addition> entries;
  for (std::int32_t i = 1, n = archiveError ? failedAt : files_->Count(); i <= n; ++i) {
    const IFilePtr file = files_->Item(i);
    const qsAddFileAs addAs = file->AddAs();
    if (addAs == qsAddFileAsDontAdd) continue;

    switch (file->FileType()) {
      case qsPackageFileTypeFile: {
        if (!packageData_)
          RaisePlatformError(PlatformError::ObjectNotSet, source,
                             "the container has no package record to enter its files in");
        if (request) {
          if (!language) language = CLngFromText(LangId());
          const FileDataPtr fileData = file->FileData();
          if (!fileData)
            RaisePlatformError(PlatformError::ObjectNotSet, source,
                               "the normal file " + file->BaseFile() +
                                   " has no project file record");
          entries.emplace_back(fileData, addAs == qsAddFileAsReference);
        }
        break;
      }
      case qsPackageFileTypeReferenceFile: {
        if (!packageData_)
          RaisePlatformError(PlatformError::ObjectNotSet, source,
                             "the container has no package record to enter its files in");
        const ReferenceFilesDataPtr referenceFiles = file->ReferenceFilesData();
        if (!referenceFiles)
          RaisePlatformError(PlatformError::ObjectNotSet, source,
                             "a reference file of the container has no reference-file set");
        packageData_->AddReferenceFilesId(referenceFiles->Identifier());
        break;
      }
      default:
        break;
    }
  }
  if (archiveError) std::rethrow_exception(archiveError);

  if (!entries.empty()) packageData_->Files()->AddFiles(*language, entries);
  if (beforeClose) beforeClose();
  if (!writing) WriteOutArchive();
}

void PackageContainer::WriteOutArchive() {
  if (!archive_) return;
  // The archive is written here, completely, before the package takes it;
  // let go however the write ends.
  const ArchivePtr archive = std::move(archive_);
  archive->Close();
}

void PackageContainer::PublishToNetwork(const LqsDb::ProjectPtr& objProject) {
  const std::string source = SourceOf("PublishToNetwork");
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse(source);
  if (ContainerType() != qsContainerTypeNetwork)
    modPackageErrors::RaisePackageError(qsPackageErrorInvalidOperationForFileContainer, source);

  FileSystem& fs = ThreadFileSystem();
  const std::string networkFolder = NetworkPath();
  ForEachPublishedFile(files_, [&](RealFile& realFile) {
    // The mappings file is read and written once per published file, so a
    // failure later on leaves the files published so far on record.
    const NetworkMappingsPtr mappings = clsNetworkMappings::Create();
    mappings->SetProject(objProject);
    const std::string local = realFile.FullFilePath();
    NetworkMappingPtr mapping = mappings->MappingFromLocal(local);
    const std::string target =
        modFileOperations::GetUniqueFileName(fs.BuildPath(networkFolder, realFile.FileName()));
    if (!mapping) {
      realFile.SetNetworkLocation(target);
      // Never overwrites: a name taken since the check fails the copy.
      fs.CopyFile(local, target, false);
      try {
        mapping = mappings->Add();
        mapping->SetLocalPath(local);
        mapping->SetNetworkPath(target);
        mapping->SetReferenceCount(1);
        mapping.reset();
        mappings->Close();
      } catch (...) {
        // A copy that no mapping names would never be shared or counted
        // down: when its mapping cannot be written, the copy and the
        // mapping go again, so the share and its mappings stay in step.
        mapping.reset();
        if (mappings->Count() > 0 && mappings->Item(mappings->Count())->NetworkPath() == target)
          mappings->Remove(mappings->Count());
        try {
          fs.DeleteFile(target, true);
        } catch (const AutomationError&) {
          // Left on the share; the error that stopped the build is the one to report.
        }
        throw;
      }
      return true;
    } else {
      // The copy published before is shared, wherever it lies. A count at
      // its limit (only a damaged mappings file has one) is refused rather
      // than wrapped round.
      const std::int32_t count = mapping->ReferenceCount();
      if (count == std::numeric_limits<std::int32_t>::max())
        RaisePlatformError(PlatformError::Overflow, source,
                           "the network mapping of " + local + " to " + mapping->NetworkPath() +
                               " cannot count another package (it has " + LngToText(count) + ")");
      mapping->SetReferenceCount(count + 1);
      realFile.SetNetworkLocation(mapping->NetworkPath());
    }
    mapping.reset();
    mappings->Close();
    return true;
  });
}

bool PackageContainer::HasDifferentPublishLocation(const LqsDb::ProjectPtr& objProject) {
  const std::string source = SourceOf("HasDifferentPublishLocation");
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse(source);
  if (ContainerType() != qsContainerTypeNetwork) return false;

  const NetworkMappingsPtr mappings = clsNetworkMappings::Create();
  mappings->SetProject(objProject);
  const std::string networkFolder = NetworkPath();
  bool different = false;
  ForEachPublishedFile(files_, [&](RealFile& realFile) {
    const NetworkMappingPtr mapping = mappings->MappingFromLocal(realFile.FullFilePath());
    if (mapping &&
        !EqualsNoCase(modFileOperations::GetParentFolder(mapping->NetworkPath()), networkFolder))
      different = true;
    return !different;
  });
  mappings->Close();
  return different;
}

}  // namespace LqsPackage2
