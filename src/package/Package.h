#pragma once
// Package: the root object of the library and the only one a host creates.
// One Package stands for one translation package on one side of the
// exchange: being created from a project (request or return package) or
// opened from a package file or a manifest.
//
// Ownership: the Package owns its manifest document (with its
// "PackageDetails", "Project" and "Sender" elements), its PackageContainers
// collection (created with the package; the collection refers back to the
// package without keeping it alive), the archive object of its package file
// and, once opened, its guard object. The project-database objects (project,
// system database, user data, package records) are shared references.
//
// Teardown, when the last reference goes, in this order: an active guard is
// ended; the collection's back-reference is cleared and the collection
// released (its containers and their elements go with it unless a host holds
// them); if the archive has an extraction folder, the package records are
// released and that temporary folder is deleted with everything in it. The
// destructor never throws.
//
// Use states: 0 (uninitialised) at construction; CreatePackage,
// CreateReturnPackage and ReCreateReturnPackage lead to 1 (create),
// OpenPackage to -1 (import), OpenContentsFile to 2 (info). A member called
// in a use state its rule does not allow raises qsPackageErrorInvalidOperation-
// ForUse (40005) with the member's source text and changes nothing.
//
// Manifest-backed properties keep their value in the "Value" attribute of one
// element of the manifest and read and write it on every access. Used before
// a manifest exists, or when the element is missing from a manifest that was
// read, they fail with error 91 ("Object variable not set"), the accessor's
// source ("LqsPackage2.Package.PackageName[Get]") and a description naming
// the property and the missing element. IncludeTms and IncludeTbs read 0 when
// only their own element, its value, or a number in it is missing.
//
// Opening: OpenPackage unpacks the package file into a fresh temporary
// folder that lives as long as the Package (see Teardown) and starts a guard
// recording on the host's backup file; OpenContentsFile reads a manifest
// alone. A received package is outside input: a container whose "File"
// attribute is not a bare entry name of the package file, or a manifest that
// inflates beyond the XML component's 256 MiB limit, fails OpenPackage with
// 75 naming it, before that entry is extracted. Any failure of opening leaves
// the use state at 0 and writes nothing into project folders. A failed open
// may be tried again: the failed attempt's guard recording (which holds
// nothing) is closed and its temporary folder deleted first; once the
// manifest's containers were handed to the collection, a new attempt is
// refused with 40005. UndoContainerExportOperations restores, through the
// guard, every project file that extraction overwrote.
//
// Return packages: CreateReturnPackage binds the project of a request record
// of the workspace, makes a return manifest and adds the request's files;
// its resource steps (translation memories, termbases, reference files, DTD
// settings) report any failure as error 3 with an empty source, whose
// description names the error that occurred. ReCreateReturnPackage does the
// same and marks the package so that its build reuses the reply record made
// before (FindReplyPackage) instead of making a new one.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Conversions.h"
#include "platform/automation/KeyedCollection.h"
#include "src/external/ArchiveComponent.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsXml.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

namespace LqsGuard {
class Guard;
}

class PackageContainers;
class RealFiles;

class Package : public std::enable_shared_from_this<Package> {
 public:
  using GuardPtr = std::shared_ptr<LqsGuard::Guard>;
  using ArchivePtr = ArchiveComponent::ArchivePtr;
  using LanguagesPtr = std::shared_ptr<KeyedCollection<std::string>>;

  // A new package in use state 0, with an empty container collection. Runs
  // the library's start-up on the calling thread first.
  static std::shared_ptr<Package> Create();
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // ---- The type library's members, in slot order ------------------------
  // "5.5." and the build revision.
  std::string PackageDllVersion() const;
  std::int32_t IncludeTms() const;
  void SetIncludeTms(std::int32_t lngInclude);
  std::int32_t IncludeTbs() const;
  void SetIncludeTbs(std::int32_t lngInclude);
  // The root element's "PackageVersion".
  std::string PackageVersion() const;
  std::string PackageId() const;
  std::string PackageName() const;
  void SetPackageName(const std::string& strName);
  std::string PackageDescription() const;
  void SetPackageDescription(const std::string& strDescription);
  // "Request", "Return", "Update" exactly; any other text is a request.
  qsPackageType PackageType() const;
  // The "CreatedOn" date; 0 for a text not of the form "YYYY-MM-DD HH.mm.ss".
  Date PackageCreated() const;
  std::string ProjectRootId() const;
  std::string ParentProjectId() const;
  std::string ProjectName() const;
  std::string SenderName() const;
  void SetSenderName(const std::string& strName);
  std::string SenderEmail() const;
  void SetSenderEmail(const std::string& strEmail);
  bool AlreadyImported() const;
  void ApplyIncludeFromFileTypes();
  LqsDb::PackageDataPtr FindReplyPackage(const LqsDb::PackageDataPtr& objPackageData) const;
  void BuildPackage(const std::string& strPackage, const std::string& strSaveContentsFileTo);
  std::shared_ptr<PackageContainers> Containers() const;
  void CreateProjectInstance(std::string strProjectPath);
  LqsDb::ProjectPtr Project() const;
  // Binds the package to a project and creates its manifest (a request).
  // Use state 0 only (40005 with an empty source otherwise).
  void CreatePackage(const LqsDb::ProjectPtr& objProject);
  void CreateReturnPackage(const LqsDb::PackageDataPtr& objPackageData);
  void ReCreateReturnPackage(const LqsDb::PackageDataPtr& objPackageData);
  GuardPtr LqsGuard() const;
  LanguagesPtr GetAllLanguages() const;
  std::shared_ptr<RealFiles> GetAllRealFiles() const;
  LanguagesPtr GetRequiredLanguages() const;
  void ImportData();
  const std::string& IncludeFileTypeString() const;
  void SetIncludeFileTypeString(const std::string& strFileTypes);
  void OpenContentsFile(const std::string& strContentsFile);
  void OpenPackage(const std::string& strPackageFile, const std::string& strBackupFile);
  LqsDb::PackageDataPtr OriginalPackageData() const;
  LqsDb::PackageDataPtr PackageData() const;
  const std::string& PackageFileName() const;
  // Writes the manifest in import use; does nothing in any other use state.
  void SaveContentsFile(std::string strContents);
  LqsDb::SystemDbPtr SystemDb() const;
  void SetSystemDb(const LqsDb::SystemDbPtr& objSystemDb);
  void UndoContainerExportOperations();
  qsPackageUse Use() const;
  LqsDb::UserDataPtr UserData() const;
  void SetUserData(const LqsDb::UserDataPtr& objUser);

 private:
  friend class PackageAccess;
  friend class PackageReturnAccess;

  Package() = default;

  // Creates a new manifest for a request or, with true, a return package,
  // from the bound project and the user data. The manifest is put together
  // aside and becomes the package's only when every value was read, so a
  // failure (error 91 without a project, a database error) leaves the
  // package and its container collection unbound and the call can be made
  // again.
  void CreateContents(bool blnReturnPackage);
  void SetPackageId(const std::string& strId);
  void SetParentProjectId(const std::string& strId);
  void ApplyFileTypeIncludes(const std::string& strFileTypes);

  // The binding step of OpenPackage for a project the workspace knows: opens
  // it, points each container at its language's folder (or the project
  // folder for an empty language) and, for a return package, looks up the
  // request it answers. Only the last-project note, the language lookups and
  // the request lookup may fail without failing the open.
  void BindProject(const std::string& projectId);

  // The first element of the tag below a group element. Error 91 naming the
  // accessor when the group is missing, and, unless `allowMissing`, when the
  // element is; nullptr for a missing element otherwise.
  LqsXml::ElementPtr ValueElement(const LqsXml::ElementPtr& group, const char* groupName,
                                  const char* tag, const char* accessor,
                                  bool allowMissing = false) const;
  std::string GetValue(const LqsXml::ElementPtr& group, const char* groupName, const char* tag,
                       const char* accessor) const;
  void SetValue(const LqsXml::ElementPtr& group, const char* groupName, const char* tag,
                const char* accessor, const std::string& value);
  std::int32_t GetNumber(const char* tag, const char* accessor) const;

  // The resource steps of a return package, run in this order once its
  // normal files are in. Each walks the original package data (the request
  // record) and the bound project, finds or makes the container a resource
  // belongs in and adds the logical file unless that container has it. None
  // traps errors: a failure ends the step at that record and what was added
  // before stays. Error 91 naming the member without a project or request.
  void AddTranslationMemories();
  void AddTermbases();
  void AddReferenceFiles();
  void AddDtdSettingsFiles();

  // The teardown steps that concern an opened package, also taken before a
  // failed open is tried again: ending an active guard recording (kept for
  // undo) and deleting the temporary folder the package was unpacked into
  // (the package records are let go first). Neither throws.
  void EndGuard() noexcept;
  void DeleteTemporaryFolder() noexcept;

  qsPackageUse use_ = qsPackageUseUnInit;
  std::string packageFileName_;
  std::shared_ptr<PackageContainers> containers_;
  LqsXml::DocumentPtr document_;
  LqsXml::ElementPtr packageDetails_;
  LqsXml::ElementPtr projectElement_;
  LqsXml::ElementPtr sender_;
  std::string includeFileTypes_;
  LqsDb::PackageDataPtr packageData_;
  LqsDb::PackageDataPtr originalPackageData_;
  bool reCreate_ = false;
  std::string packageDataFile_;
  LqsDb::SystemDbPtr systemDb_;
  LqsDb::UserDataPtr userData_;
  LqsDb::ProjectPtr project_;
  ArchivePtr archive_;
  GuardPtr guard_;
};

}  // namespace LqsPackage2
