// Building a created package: the include rule, the package file with its
// container archives, manifest and package data file, the reply lookup and
// saving the manifest of an opened package.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/HostFiles.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/progress/Progress.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/FileTypes.h"
#include "src/files/Files.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"
#include "src/package/PackageLimits.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {

namespace {

constexpr const char* kBuildSource = "LqsPackage2.Package.BuildPackage";

// The archive component reports its failures by raising; a non-zero result
// would still mean a package without one of its parts, so it is not let pass.
void AddToArchive(ArchiveComponent::Archive& archive, const std::string& path,
                  ArchiveComponent::CompressionMethod method) {
  archive.SetCompression(method);
  archive.SetFilesToProcess(path);
  if (const std::int32_t result = archive.Add(); result != 0)
    RaisePlatformError(PlatformError::PathFileAccess, kBuildSource,
                       path + " could not be added to " + archive.ArchiveFilePath() +
                           " (result " + std::to_string(result) + ")");
}

// The physical files of a container that go into its archive.
std::uint64_t IncludedFileCount(PackageContainer& container) {
  std::uint64_t count = 0;
  const FilesPtr files = container.Files();
  for (std::int32_t f = 1, fn = files->Count(); f <= fn; ++f) {
    const IFilePtr file = files->Item(f);
    if (file->AddAs() == qsAddFileAsDontAdd) continue;
    const RealFilesPtr realFiles = file->RealFiles();
    for (std::int32_t r = 1, rn = realFiles->Count(); r <= rn; ++r)
      if (realFiles->Item(r)->Include()) ++count;
  }
  return count;
}

// The physical files the package would ship, in every container, counted
// before the include rule decides (it can only take files away).
std::uint64_t CandidateFileCount(PackageContainers& containers) {
  std::uint64_t count = 0;
  for (std::int32_t c = 1, cn = containers.Count(); c <= cn; ++c) {
    const FilesPtr files = containers.Item(c)->Files();
    for (std::int32_t f = 1, fn = files->Count(); f <= fn; ++f) {
      const IFilePtr file = files->Item(f);
      if (file->AddAs() != qsAddFileAsDontAdd) count += static_cast<std::uint64_t>(file->RealFiles()->Count());
    }
  }
  return count;
}

// A package must be one its receivers open: no more files than a package
// may hold, refused before anything is written.
void CheckFileCount(std::uint64_t files) {
  if (files <= PackageLimits::kMaxPackageFiles) return;
  RaisePlatformError(PlatformError::Overflow, kBuildSource,
                     "the package would hold " + std::to_string(files) + " files, more than the " +
                         std::to_string(PackageLimits::kMaxPackageFiles) + " a package may hold");
}

// The manifest as written must load within the limits a receiver derives
// from the files of the container archives; refused before the package
// file is placed. Its elements are two for each physical file (network
// containers' too) and a few for each container.
void CheckManifest(const std::string& contentsFile, std::uint64_t archivedFiles, std::uint64_t allFiles,
                   std::uint64_t containers) {
  const LqsXml::Limits limits = PackageLimits::ManifestLimits(archivedFiles);
  const auto bytes = static_cast<std::uint64_t>(ThreadFileSystem().GetFileSize(contentsFile));
  const std::uint64_t elements = 2 * allFiles + 16 * containers + 64;
  if (bytes <= limits.bytes && elements <= limits.elements) return;
  RaisePlatformError(PlatformError::Overflow, kBuildSource,
                     "the manifest of " + std::to_string(allFiles) + " files takes " + std::to_string(bytes) +
                         " bytes and some " + std::to_string(elements) +
                         " elements, more than a receiver loads beside " + std::to_string(archivedFiles) +
                         " archived files (" + std::to_string(limits.bytes) + " bytes, " +
                         std::to_string(limits.elements) + " elements); the paths are too long");
}

// A target must be a full path on a mapped drive or share; anything else
// would only fail at the end of the build, after the package record was made.
void CheckTargetPath(const std::string& path, const std::string& source) {
  if (PathMapping::ToHost(path)) return;
  std::string description = "\"" + path + "\" is not a full path on a mapped drive or share";
  if (!path.empty() && path.front() == '/')
    description += "; a host path is given as a Windows path text (Z:\\srv\\a.lqp for /srv/a.lqp)";
  RaisePlatformError(PlatformError::BadFileName, source, description);
}

// Both targets are replaced by rename at the end; one that cannot be mapped,
// is not a regular file or cannot be replaced is refused before anything
// happens.
void CheckTargets(const std::string& package, const std::string& contents, const std::string& source) {
  for (const std::string* target : {&package, &contents}) {
    CheckTargetPath(*target, source);
    modFileOperations::CheckFileCanBeReplaced(*target, source);
  }
}

// Where a file that is renamed onto `target` at the end of the build is
// written: a name of TemporaryPathBeside's, so that RemoveBuildLeftovers
// finds it, and what the archive writer puts beside it, after a kill.
std::string TemporaryBeside(const std::string& target) {
  FileSystem& fs = ThreadFileSystem();
  const std::string host =
      TemporaryPathBeside(HostPathOrThrow(target, PlatformError::PathNotFound, kBuildSource), kBuildSource);
  return fs.BuildPath(fs.GetParentFolderName(target), host.substr(host.rfind('/') + 1));
}

// The file types whose files are included: those listed (all when the list
// is empty).
FileTypes::FileTypeTablePtr IncludeTable(const std::string& strFileTypes) {
  const FileTypes::FileTypeTablePtr table = FileTypes::FileTypeTable::Create();
  table->Load();
  if (!strFileTypes.empty()) {
    // An id is in the list only as a whole item: 1 is not in "11,21".
    const std::string list = "," + strFileTypes + ",";
    for (std::int32_t i = table->Count(); i >= 1; --i)
      if (list.find("," + std::to_string(table->Item(i)->Id()) + ",") == std::string::npos)
        table->Remove(i);
  }
  return table;
}

// Creates the missing folders above a file that is about to be written.
void CreateParentFolders(const std::string& filePath) {
  modFileOperations::CreateFolderTree(ThreadFileSystem().GetParentFolderName(filePath));
}

// Removes the temporary archive, the work folder and the staged manifest copy
// of a build that did not finish, so a failed build leaves nothing behind.
// Cleaning up is best effort: the build's own error is what the host sees.
class BuildWorkItems {
 public:
  BuildWorkItems() = default;
  BuildWorkItems(const BuildWorkItems&) = delete;
  BuildWorkItems& operator=(const BuildWorkItems&) = delete;
  ~BuildWorkItems() {
    if (done_) return;
    try {
      if (archive_) archive_->Discard();
    } catch (...) {
    }
    FileSystem& fs = ThreadFileSystem();
    try {
      if (!archivePath_.empty() && fs.FileExists(archivePath_)) fs.DeleteFile(archivePath_, true);
    } catch (...) {
    }
    try {
      if (!workFolder_.empty() && fs.FolderExists(workFolder_)) fs.DeleteFolder(workFolder_, true);
    } catch (...) {
    }
    try {
      if (!stagedContents_.empty() && fs.FileExists(stagedContents_))
        fs.DeleteFile(stagedContents_, true);
    } catch (...) {
    }
  }

  void SetArchive(const Package::ArchivePtr& archive) { archive_ = archive; }
  void SetArchivePath(const std::string& path) { archivePath_ = path; }
  void SetWorkFolder(const std::string& folder) { workFolder_ = folder; }
  void SetStagedContents(const std::string& path) { stagedContents_ = path; }
  void Done() { done_ = true; }

 private:
  Package::ArchivePtr archive_;
  std::string archivePath_;
  std::string workFolder_;
  std::string stagedContents_;
  bool done_ = false;
};

// The package file as it was before the build, kept under a second name
// beside it while the new package and then its manifest copy are renamed
// into place: when the second rename fails, the first is taken back, so a
// failed build leaves the package file and its manifest copy as a pair.
class PreviousPackage {
 public:
  PreviousPackage(const std::string& package, const std::string& source) {
    FileSystem& fs = ThreadFileSystem();
    host_ = HostPathOrThrow(package, PlatformError::PathNotFound, source);
    struct stat st {};
    existed_ = ::lstat(host_.c_str(), &st) == 0;
    // A link is replaced as a link; only a regular file is kept.
    if (!existed_ || !S_ISREG(st.st_mode)) return;
    const std::string kept = TemporaryBeside(package);
    const std::string keptHost = HostPathOrThrow(kept, PlatformError::PathNotFound, source);
    // A second name costs nothing; a copy serves where there are no links.
    if (FaultInjection::Link(host_.c_str(), keptHost.c_str()) != 0) fs.CopyFile(package, kept, false);
    keptHost_ = keptHost;
  }
  ~PreviousPackage() {
    if (!keptHost_.empty()) ::unlink(keptHost_.c_str());
  }
  PreviousPackage(const PreviousPackage&) = delete;
  PreviousPackage& operator=(const PreviousPackage&) = delete;

  // Puts the old package file back, or removes the new one where there was
  // none. Never throws: the error that stopped the build is the one to report.
  void Restore() noexcept {
    if (!keptHost_.empty()) {
      if (FaultInjection::Rename(keptHost_.c_str(), host_.c_str()) == 0) keptHost_.clear();
    } else if (!existed_) {
      ::unlink(host_.c_str());
    }
  }

 private:
  std::string host_;
  std::string keptHost_;
  bool existed_ = false;
};

}  // namespace

void Package::ApplyIncludeFromFileTypes() { ApplyFileTypeIncludes(includeFileTypes_); }

LqsDb::PackageDataPtr Package::FindReplyPackage(const LqsDb::PackageDataPtr& objPackageData) const {
  const std::string source = "LqsPackage2.Package.FindReplyPackage";
  if (!project_)
    RaisePlatformError(PlatformError::ObjectNotSet, source,
                       "the package has no project whose packages could be searched");
  if (!objPackageData)
    RaisePlatformError(PlatformError::ObjectNotSet, source, "no request package record given");
  const std::string requestId = objPackageData->PackageId();
  const LqsDb::PackageListPtr packages = project_->Packages();
  for (const LqsDb::PackageDataPtr& record : *packages)
    if (record->Kind() == LqsDb::kKindReply && EqualsNoCase(record->RequestId(), requestId))
      return record;
  return nullptr;
}

void Package::BuildPackage(const std::string& strPackage,
                           const std::string& strSaveContentsFileTo) {
  if (use_ != qsPackageUseCreate)
    modPackageErrors::RaiseForUse("");
  namespace Archive = ArchiveComponent;
  FileSystem& fs = ThreadFileSystem();
  CheckTargets(strPackage, strSaveContentsFileTo, kBuildSource);
  CheckFileCount(CandidateFileCount(*containers_));
  BuildWorkItems workItems;

  // Whether each physical file ships is decided once, after the include
  // rule; archiving, publishing and pruning all read that one decision, and
  // it is let go when the build ends, however it ends.
  struct IncludeDecisions {
    std::vector<std::weak_ptr<RealFile>> files;
    ~IncludeDecisions() {
      for (const std::weak_ptr<RealFile>& weak : files)
        if (const RealFilePtr file = weak.lock()) file->ForgetIncludeDecision();
    }
  } decisions;

  packageFileName_ = strPackage;

  // One pool of workers compresses every archive of the build, so that no
  // container archive starts and drains threads of its own.
  const Archive::WorkerPoolPtr pool = Archive::WorkerPool::Create(0);
  archive_ = Archive::Archive::Create();
  archive_->SetKeepRelativeFolderStructure(false);
  archive_->SetPool(pool);
  workItems.SetArchive(archive_);

  // The package file is written once, beside its target, and renamed into
  // place at the end.
  CreateParentFolders(strPackage);
  const std::string archivePath = TemporaryBeside(strPackage);
  archive_->SetArchiveFilePath(archivePath);
  workItems.SetArchivePath(archivePath);

  const std::string workFolder = modFileOperations::GetTempFilePath("");
  fs.CreateFolder(workFolder);
  workItems.SetWorkFolder(workFolder);

  LqsDb::PackageDataPtr record;
  switch (PackageType()) {
    case qsPackageTypeRequest:
      if (!project_)
        RaisePlatformError(PlatformError::ObjectNotSet, kBuildSource,
                           "the package has no project to register the package in");
      record = project_->Packages()->AddRecord(PackageName(), LqsDb::kKindRequest);
      break;
    case qsPackageTypeReturn:
      if (!originalPackageData_)
        RaisePlatformError(PlatformError::ObjectNotSet, kBuildSource,
                           "the return package has no request package record to answer");
      if (!reCreate_) {
        record = originalPackageData_->CreateReplyRecord();
        break;
      }
      // A re-created return is built into the reply its first build made.
      record = FindReplyPackage(originalPackageData_);
      packageData_ = record;
      if (!record)
        RaisePlatformError(PlatformError::ObjectNotSet, kBuildSource,
                           "no package record to build into: the project has no reply to the "
                           "request \"" + originalPackageData_->PackageId() +
                               "\" that a re-created return package could reuse");
      break;
    default:
      break;
  }
  packageData_ = record;
  if (!record)
    RaisePlatformError(PlatformError::ObjectNotSet, kBuildSource,
                       "no package record could be chosen for a package of this type");
  SetParentProjectId(record->ParentProjectId());
  SetPackageId(record->PackageId());

  // The include rule of the file types, then the decision, with one look at
  // each file on disk for both; the looks are taken together.
  const FileTypes::FileTypeTablePtr includeTable = IncludeTable(includeFileTypes_);
  const bool restricted = !includeFileTypes_.empty();
  {
    // The paths and looks of 100,000 files are some 15 MB: gone before the
    // archives are written.
    std::vector<RealFilePtr> realFileList;
    std::vector<std::string> paths;
    std::vector<bool> normal;
    for (std::int32_t c = 1, cn = containers_->Count(); c <= cn; ++c) {
      const FilesPtr files = containers_->Item(c)->Files();
      for (std::int32_t f = 1, fn = files->Count(); f <= fn; ++f) {
        const IFilePtr file = files->Item(f);
        const bool isNormal = file->FileType() == qsPackageFileTypeFile;
        const RealFilesPtr realFiles = file->RealFiles();
        for (std::int32_t r = 1, rn = realFiles->Count(); r <= rn; ++r) {
          const RealFilePtr realFile = realFiles->Item(r);
          paths.push_back(realFile->FullFilePath());
          normal.push_back(isNormal);
          realFileList.push_back(realFile);
        }
      }
    }
    const auto looks = fs.LookAtFiles(paths);
    for (std::size_t i = 0; i < realFileList.size(); ++i) {
      const RealFilePtr& realFile = realFileList[i];
      // A file missing on disk keeps the flag it has.
      if (normal[i] && looks[i])
        realFile->SetInclude(!restricted || includeTable->FindFileType(paths[i]) != nullptr);
      realFile->DecideInclude(looks[i]);
      decisions.files.push_back(realFile);
    }
  }

  if (!reCreate_) {
    record->SetIncludeFileTypes(includeFileTypes_);
    record->SetContentsFilePath(strSaveContentsFileTo);
    record->SetSenderName(SenderName());
    record->SetSenderEmail(SenderEmail());
  }

  // Totals for the observer, counted only when one is installed: the files
  // that ship in container archives and the containers archived.
  const bool observed = ProgressObserved();
  std::uint64_t filesTotal = 0, filesDone = 0, containersTotal = 0, containersDone = 0;
  // And for the manifest's check: every file that ships, and those in
  // container archives (filesTotal).
  std::uint64_t shipped = 0;
  for (std::int32_t c = 1, cn = containers_->Count(); c <= cn; ++c) {
    const std::shared_ptr<PackageContainer> container = containers_->Item(c);
    const std::uint64_t included = IncludedFileCount(*container);
    shipped += included;
    if (container->ContainerType() != qsContainerTypeFile) continue;
    ++containersTotal;
    filesTotal += included;
  }

  // The package data file comes from the workspace alone. With processors to
  // spare it is written while the last container archive is, once nothing
  // else of the build reads the workspace: after the last container's files
  // are recorded, when no network container follows. A progress observer
  // is the host's code, which may read the workspace itself: while one is
  // installed, the file is written after the archives.
  const std::string contentsFile = fs.BuildPath(workFolder, modConstants::kContentsFileName);
  const std::string packageDataFile =
      fs.BuildPath(workFolder, modConstants::kPackageDataFileName);
  const auto writeDataFile = [&] { record->WritePackageDataFile(packageDataFile); };
  const bool spareProcessors = !observed && ProcessorsAllowed() > 1;
  // Waited for however the build ends: what it writes is in the work folder.
  std::future<void> dataFile;
  const auto startDataFile = [&] {
    if (!spareProcessors) return;
    try {
      dataFile = std::async(std::launch::async, writeDataFile);
    } catch (const std::system_error&) {
      // No thread to spare: written after the archives.
    }
  };

  // Without an observer, and with processors to spare, a container archive
  // is written on a thread of its own while its files are recorded and the
  // next container's files are handed to the next archive, which starts
  // before the first one is waited for: the pool's workers go from one
  // archive to the next without waiting for the first one's last members.
  // A container's records are read only once the archive before it is
  // written, so host code they run sees the earlier archives complete. The
  // package takes the archives in order, each once it is written, and a
  // failure is reported in the order the archives come.
  // A container of very many files is written here, alone: there the main
  // thread is the limit, not the workers, and the records of its members,
  // held while the next archive fills, would only add to the peak memory.
  constexpr std::uint64_t kOverlappedFilesAtMost = 4096;
  struct Writing {
    std::shared_ptr<PackageContainer> container;
    std::string path;
    std::future<void> done;
  };
  // Waited for however the build ends (the future of std::async waits as it
  // goes); the work folder it writes into outlives it.
  std::optional<Writing> writing;
  // The archive being written, once it is; its error comes before one of
  // what followed it.
  const auto waitWritten = [&]() -> std::optional<Writing> {
    if (!writing) return std::nullopt;
    std::optional<Writing> written = std::move(writing);
    writing.reset();
    written->done.get();
    return written;
  };
  const auto takeWritten = [&] {
    // Its members are compressed already.
    if (const std::optional<Writing> written = waitWritten())
      AddToArchive(*archive_, written->path, Archive::CompressionMethod::Store);
  };

  // The counter runs over every container, so a network container leaves a
  // gap in the numbers of the container archives.
  for (std::int32_t counter = 1, n = containers_->Count(); counter <= n; ++counter) {
    const std::shared_ptr<PackageContainer> container = containers_->Item(counter);
    PackageContainerAccess::SetPackageData(*container, record);
    PackageContainerAccess::SetBuildPool(*container, pool);
    if (container->ContainerType() == qsContainerTypeFile) {
      const std::string archiveName = modConstants::ContainerArchiveName(counter);
      const std::string containerArchive = fs.BuildPath(workFolder, archiveName);
      if (spareProcessors && IncludedFileCount(*container) <= kOverlappedFilesAtMost) {
        std::future<void> done;
        // Once the files are handed over: this archive is started, then the
        // one before it is waited for and taken.
        const auto startWriting = [&](bool handedOver) {
          if (handedOver) {
            try {
              done = std::async(std::launch::async, [container] {
                PackageContainerAccess::WriteOutArchive(*container);
              });
            } catch (const std::system_error&) {
              // No thread to spare: written below, after the one before.
            }
          }
          takeWritten();
          if (handedOver && !done.valid()) PackageContainerAccess::WriteOutArchive(*container);
        };
        try {
          PackageContainerAccess::BuildContainer(
              *container, containerArchive,
              counter == n ? std::function<void()>(startDataFile) : std::function<void()>(),
              startWriting);
        } catch (...) {
          waitWritten();
          throw;
        }
        if (done.valid()) {
          writing.emplace(Writing{container, containerArchive, std::move(done)});
        } else {
          AddToArchive(*archive_, containerArchive, Archive::CompressionMethod::Store);
        }
        continue;
      }
      // The one before it first, in order.
      takeWritten();
      PackageContainerAccess::BuildContainer(*container, containerArchive,
                                             counter == n ? std::function<void()>(startDataFile)
                                                          : std::function<void()>());
      if (observed) {
        filesDone += IncludedFileCount(*container);
        ReportProgress(ProgressStage::AddingFiles, filesDone, filesTotal, archiveName);
      }
      // Its members are compressed already.
      AddToArchive(*archive_, containerArchive, Archive::CompressionMethod::Store);
      if (observed)
        ReportProgress(ProgressStage::ArchivingContainers, ++containersDone, containersTotal,
                       archiveName);
    } else {
      // What the network container does comes after the archives before it.
      takeWritten();
      PackageContainerAccess::PublishToNetwork(*container, project_);
    }
  }
  takeWritten();

  PackageContainersAccess::RemoveEmptyContainers(*containers_);

  // The manifest comes from the tree: written here while the data file is
  // (whose failure is the one reported when both fail), or, with the data
  // file still to write, one is written while the other is. The tree is not
  // touched here meanwhile, and a failure of the data file waits for the
  // manifest before it leaves.
  const auto saveManifest = [&] { modFileOperations::SaveXmlDocument(document_, contentsFile); };
  if (dataFile.valid()) {
    std::exception_ptr manifestError;
    try {
      saveManifest();
    } catch (...) {
      manifestError = std::current_exception();
    }
    dataFile.get();
    if (manifestError) std::rethrow_exception(manifestError);
  } else {
    std::future<void> manifest;
    try {
      if (ProcessorsAllowed() > 1) manifest = std::async(std::launch::async, saveManifest);
    } catch (const std::system_error&) {
      // No thread to spare: written here.
    }
    if (!manifest.valid()) saveManifest();
    writeDataFile();
    if (manifest.valid()) manifest.get();
  }
  CheckManifest(contentsFile, filesTotal, shipped, static_cast<std::uint64_t>(containers_->Count()));
  AddToArchive(*archive_, contentsFile, Archive::CompressionMethod::Deflate);
  AddToArchive(*archive_, packageDataFile, Archive::CompressionMethod::Deflate);
  archive_->Close();

  // The copy of the manifest must describe the package file beside it. It
  // is written next to its target first and renamed into place only once
  // the package file is in place, so a failed or interrupted build leaves
  // the old package with its old copy.
  CreateParentFolders(strSaveContentsFileTo);
  const std::string stagedContents = TemporaryBeside(strSaveContentsFileTo);
  workItems.SetStagedContents(stagedContents);
  fs.CopyFile(contentsFile, stagedContents, false);
  // What would stop the copy's rename is found before the package is placed.
  modFileOperations::CheckFileCanBeReplaced(strSaveContentsFileTo, kBuildSource);

  // The package file, complete beside its target, is renamed into place, so
  // an existing package file is never left half overwritten.
  modFileOperations::CheckReplaceableFile(strPackage, kBuildSource);
  PreviousPackage previous(strPackage, kBuildSource);
  modFileOperations::ReplaceFile(archivePath, strPackage, kBuildSource);
  try {
    modFileOperations::ReplaceFile(stagedContents, strSaveContentsFileTo, kBuildSource);
  } catch (...) {
    previous.Restore();
    throw;
  }
  workItems.SetStagedContents({});

  archive_.reset();
  workItems.SetArchive(nullptr);
  workItems.SetArchivePath({});

  fs.DeleteFolder(workFolder, true);
  workItems.Done();
}

void Package::CheckBuildTargets(const std::string& strPackage,
                                const std::string& strSaveContentsFileTo) {
  CheckTargets(strPackage, strSaveContentsFileTo, "LqsPackage2.Package.CheckBuildTargets");
}

void Package::RemoveBuildLeftovers(const std::string& strPackage,
                                   const std::string& strSaveContentsFileTo) {
  for (const std::string* target : {&strPackage, &strSaveContentsFileTo})
    if (const std::optional<std::string> host = PathMapping::ToHost(*target))
      RemoveTemporaryFamiliesBeside(*host);
}

void Package::SaveContentsFile(std::string strContents) {
  if (use_ != qsPackageUseImport) return;
  modFileOperations::SaveXmlDocument(document_, strContents);
  if (!packageData_)
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.Package.SaveContentsFile",
                       "the package has no package record to record the contents file in");
  packageData_->SetContentsFilePath(strContents);
}

void Package::ApplyFileTypeIncludes(const std::string& strFileTypes) {
  const FileTypes::FileTypeTablePtr table = IncludeTable(strFileTypes);
  const bool restricted = !strFileTypes.empty();

  for (std::int32_t c = 1, cn = containers_->Count(); c <= cn; ++c) {
    const FilesPtr files = containers_->Item(c)->Files();
    for (std::int32_t f = 1, fn = files->Count(); f <= fn; ++f) {
      const IFilePtr file = files->Item(f);
      if (file->FileType() != qsPackageFileTypeFile) continue;
      const RealFilesPtr realFiles = file->RealFiles();
      for (std::int32_t r = 1, rn = realFiles->Count(); r <= rn; ++r) {
        const RealFilePtr realFile = realFiles->Item(r);
        // A file missing on disk keeps the flag it has.
        if (!realFile->Exists()) continue;
        realFile->SetInclude(!restricted ||
                             table->FindFileType(realFile->FullFilePath()) != nullptr);
      }
    }
  }
}

}  // namespace LqsPackage2
