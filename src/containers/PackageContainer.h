#pragma once
// Public: installed as <LqsPackage2/PackageContainer.h>
// PackageContainer: the logical files of a package that go to one target
// language, either packed into a container archive of their own (a file
// container) or published to a network folder (a network container).
//
// Ownership: PackageContainers holds its containers (a host may hold more
// references); a container owns its Files, which work on the container's
// own "Container" element, and refers to its collection without keeping it
// alive. Its persistent values are attributes of that element, read and
// written on every access.
//
// Destruction: the archive object is released, the Files collection is
// detached and released, and the "Container" element is removed from its
// parent node when it still has one, so a container dropped from its
// collection disappears from the manifest.
//
// Use states: 0 until bound; 1 (create) after XmlLog set, -1 (import) after
// ReadFromPackage, 2 (info) after ReadFromXml; never changed again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/Export.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsXml.h"
#include "src/files/Files.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

// Declared here until the guard component's header exists.
namespace LqsGuard {
class Guard;
}

class PackageContainers;
struct ContainerMemberIndex;
struct CheckedMembers;
struct ExtractionCheck;

// The files of a package for one target language, reached through PackageContainers. Threads: used
// on the thread that created its Package.
class LQS_API PackageContainer : public std::enable_shared_from_this<PackageContainer> {
 public:
  // The guard object that records what extraction overwrites.
  using GuardPtr = std::shared_ptr<LqsGuard::Guard>;
  // The archive object of the container archive.
  using ArchivePtr = ArchiveComponent::ArchivePtr;

  // Releases the container as described in PackageContainer.h; never throws.
  ~PackageContainer();
  // Not copyable.
  PackageContainer(const PackageContainer&) = delete;
  // Not assignable.
  PackageContainer& operator=(const PackageContainer&) = delete;

  // The folder the physical file paths are relative to: the stored text in
  // create use, the extraction folder in import use; 40005 otherwise.
  std::string BaseFolder() const;
  // Stores the folder (create use) or makes it the extraction folder (import
  // use), then pushes it down to Files and to every logical file in it.
  void SetBaseFolder(const std::string& strBaseFolder);
  // "Normal" or any other text: file container; "Network": network container.
  qsContainerType ContainerType() const;
  // Import use only (40005 otherwise). A member is written only inside the
  // base folder and, with a bound project, the project's folder and its
  // target-language folders; one that leads elsewhere (through "..", a
  // drive, share or absolute path, or a link), that would replace anything
  // but a regular file, or that inflates to more than 64 GiB (256 GiB for
  // all members of the container archive), is refused with 75 naming it
  // before anything is written. So is a network copy outside a share (see
  // ExtractSingleFile). Before the first file is written, every member of
  // every container of the package is checked so (again once a base folder
  // has changed): one refused member refuses them all, and a refused package
  // writes nothing (Package::CheckExtraction asks ahead). A base folder that
  // is no full path fails with 76, one on a drive or share that does not
  // exist with 52, naming it. 40005 too when the package's open failed.
  void ExtractAll();
  // Extracts the physical files of the logical file objIFile, under the rules of ExtractAll.
  // Import use only (40005 otherwise).
  void ExtractFileGroup(const IFilePtr& objIFile);
  // Extracts one physical file objRealFile under the rules of ExtractAll; strNewLocation, when
  // given, is the full path to write it to instead of its place below the base folder. A network
  // container copies the file from its network location instead. A file it overwrites is first
  // recorded by the guard for undo. Import use only (40005 otherwise); 91 without objRealFile.
  void ExtractSingleFile(const RealFilePtr& objRealFile, const std::string& strNewLocation = {});
  // The container's logical files: always the same object. Never fails.
  FilesPtr Files() const;
  // Create use only (40005 otherwise). True when an included, not
  // information-only file of a network container already has a network copy
  // (a mapping of the project) outside NetworkPath; the folders are compared
  // as whole texts without regard to letter case. False for a file container.
  // Writes the project's mappings file back unchanged (creating it if none).
  bool HasDifferentPublishLocation(const LqsDb::ProjectPtr& objProject);
  // The "LanguageId" attribute, unchanged and unchecked.
  std::string LangId() const;
  // Writes value as the "LanguageId" attribute, unchecked. 91 before the container is bound.
  void SetLangId(std::string value);
  // The "Name" attribute: the base name of the container archive.
  std::string Name() const;
  // The "NetworkPath" attribute; empty when it cannot be read.
  std::string NetworkPath() const;
  // Network containers in create use only (40005 / 40007 otherwise).
  void SetNetworkPath(const std::string& strNetworkPath);
  // The collection that holds the container, or nullptr once it is gone.
  std::shared_ptr<PackageContainers> Parent() const;

 private:
  friend class PackageContainerAccess;

  PackageContainer() = default;
  static std::shared_ptr<PackageContainer> Create();

  // File containers in create use (40005 / 40008 otherwise): writes "Name"
  // and "File", records the normal and reference files in the package
  // record, and writes the container archive at the path, complete, with
  // every included physical file under its relative path. A file that
  // cannot be archived fails the call with an error naming it.
  // `beforeClose`, when given, is called once the files are recorded and
  // handed to the archive, before the archive is written out: what it
  // starts may run while the archive is written.
  // `writing`, when given, is called once the files are handed to the
  // archive (true) or one of them could not be (false), before they are
  // recorded; it has the archive written, by WriteOutArchive, where it
  // likes (on another thread while the records are written and the package
  // goes on with the next container). Without it the archive is written
  // here, last.
  void BuildContainer(const std::string& strArchivePath,
                      const std::function<void()>& beforeClose = nullptr,
                      const std::function<void(bool)>& writing = nullptr);
  void WriteOutArchive();
  void SetContainerType(std::int32_t lngType);
  GuardPtr LqsGuardObject() const;
  void SetLqsGuardObject(const GuardPtr& guard);
  LqsDb::PackageDataPtr PackageData() const;
  void SetPackageData(const LqsDb::PackageDataPtr& packageData);
  void SetParent(const std::shared_ptr<PackageContainers>& parent);
  // Network containers in create use (40005 / 40007 otherwise): copies each
  // included, not information-only physical file into NetworkPath under a
  // free name (never overwriting), or reuses the copy a project mapping
  // already names, and records the copy as the file's network location.
  void PublishToNetwork(const LqsDb::ProjectPtr& objProject);
  void ReadFromPackage(const std::string& strArchivePath, const LqsXml::ElementPtr& element);
  // The same with the container archive already set up by the caller (one
  // read where it lies inside the package file).
  void ReadFromPackage(const ArchiveComponent::ArchivePtr& archive, const LqsXml::ElementPtr& element);
  void ReadFromXml(const LqsXml::ElementPtr& element);
  qsPackageUse Use() const;
  LqsXml::ElementPtr XmlLog() const;
  void SetXmlLog(const LqsXml::ElementPtr& element);

  // Import use, file containers: tells the archive which members this file
  // group and the ones after it will ask for, so they are inflated ahead.
  void ReadAheadFrom(const IFilePtr& objIFile, const RealFilesPtr& realFiles);
  // Import use, file containers: tells the archive of every file given, for
  // ExtractAll, and which of them it may place ahead; their stored names,
  // by position (empty for the others).
  std::vector<std::string> AnnounceAll(const std::vector<RealFilePtr>& included);
  // Whether the package-wide check found the place of any of them free.
  bool AnyPlaceFree(const std::vector<RealFilePtr>& included) const;

  // Checks every physical file of the import-use containers given, the way
  // extraction takes it, and keeps where each member of a file container
  // lands for the extraction that follows: names, declared sizes and paths
  // from the archive's central directory, each folder on the way looked at
  // once on disk. A container without a base folder has only what needs
  // none checked. Refusals as ExtractAll's.
  static void CheckForExtraction(const std::vector<std::shared_ptr<PackageContainer>>& containers,
                                 const LqsDb::ProjectPtr& project);
  void CheckMembers(ExtractionCheck& check);
  // The package-wide check, unless it holds for the present base folders.
  void EnsureExtractionChecked();

  // The bound element; error 91 naming the member when there is none.
  const LqsXml::ElementPtr& BoundElement(const char* member) const;

  qsPackageUse use_ = qsPackageUseUnInit;
  LqsXml::ElementPtr element_;
  FilesPtr files_;
  std::weak_ptr<PackageContainers> parent_;
  std::string baseFolder_;
  ArchivePtr archive_;
  // The package build's worker pool, shared with its other archives.
  ArchiveComponent::WorkerPoolPtr buildPool_;
  LqsDb::PackageDataPtr packageData_;
  GuardPtr guard_;
  // Import use: the archive's members as the package's open listed them,
  // until the member index takes them.
  std::optional<std::vector<ArchiveComponent::MemberInfo>> listed_;
  // Import use: the container archive's members by name, listed on the
  // first extraction (the archive does not change while it is open).
  std::shared_ptr<const ContainerMemberIndex> memberIndex_;
  // Import use: where each member lands below the base folder the last
  // check was made for; dropped when the base folder changes.
  std::shared_ptr<const CheckedMembers> checked_;
};

}  // namespace LqsPackage2
