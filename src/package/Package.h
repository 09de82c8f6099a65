#pragma once
// Public: installed as <LqsPackage2/Package.h>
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
// in a use state its rule does not allow raises
// qsPackageErrorInvalidOperationForUse (40005) with the member's source text
// and changes nothing.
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
// 75 naming it, before that entry is extracted; so is a package data file
// that inflates beyond the 1 GiB its reader reads. Any failure of opening
// leaves the use state at 0 and writes nothing into project folders. A
// failed open may be tried again: the failed attempt's guard recording
// (which holds nothing) is closed and its temporary folder deleted first.
// Once the manifest's containers were handed to the collection, a new
// attempt is refused with 40005 before anything of the first is ended, and
// those containers refuse extraction with 40005: nothing of a package whose
// open failed is written. UndoContainerExportOperations restores, through
// the guard, every project file that extraction overwrote.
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
#include "platform/automation/Export.h"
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

// One translation package: created from a project and built into a package file, or opened from a
// package file (or a manifest) and imported. The only object a host creates to work with packages;
// every other object of a package is handed out by it. See Package.h for ownership,
// teardown and use states.
// Where the members live: Package.cpp holds creation (Create, CreatePackage), the
// manifest-backed properties, the workspace references (SystemDb, UserData, Project) and the
// state (Use, Containers); PackageBuild.cpp building (BuildPackage, CheckBuildTargets,
// RemoveBuildLeftovers, ApplyIncludeFromFileTypes, FindReplyPackage, SaveContentsFile);
// PackageOpen.cpp the receiving side (OpenPackage, OpenContentsFile, CreateProjectInstance,
// CheckExtraction, ImportData, AlreadyImported, UndoContainerExportOperations);
// PackageReturn.cpp CreateReturnPackage and ReCreateReturnPackage, whose resource steps are in
// PackageReturnResources.cpp (translation memories, termbases) and PackageReturnReferences.cpp
// (reference files, DTD settings); PackageQueries.cpp GetAllLanguages, GetAllRealFiles and
// GetRequiredLanguages; PackageVerify.cpp VerifyPackage.
// Threads: a Package and every object it hands out are used on the thread that created the
// Package.
// Errors: every member raises AutomationError; a refusal for the use state is 40005 plus
// 0x80040000 and changes nothing.
class LQS_API Package : public std::enable_shared_from_this<Package> {
 public:
  // The guard object that records what extraction overwrites, for undo.
  using GuardPtr = std::shared_ptr<LqsGuard::Guard>;
  // The archive object of the package file.
  using ArchivePtr = ArchiveComponent::ArchivePtr;
  // A collection of language ids as texts, each its own key.
  using LanguagesPtr = std::shared_ptr<KeyedCollection<std::string>>;

  // A new package in use state 0, with an empty container collection. Runs
  // the library's start-up on the calling thread first.
  static std::shared_ptr<Package> Create();
  // Tears the package down as described in Package.h; never throws.
  ~Package();
  // Not copyable: a package is shared through std::shared_ptr.
  Package(const Package&) = delete;
  // Not assignable.
  Package& operator=(const Package&) = delete;

  // ---- The type library's members, in slot order ------------------------
  // "5.5." and the build revision.
  // Any use state; never fails.
  std::string PackageDllVersion() const;
  // Whether translation memories go into the package: the number in the manifest's "IncludeTms"
  // element, 0 when only that element or its number is missing. Any use state with a manifest; 91
  // without one.
  std::int32_t IncludeTms() const;
  // Writes lngInclude into the "IncludeTms" element. Any use state with a manifest; 91 without one
  // or without the element.
  void SetIncludeTms(std::int32_t lngInclude);
  // Whether termbases go into the package, read as IncludeTms reads its element ("IncludeTbs").
  std::int32_t IncludeTbs() const;
  // Writes lngInclude into the "IncludeTbs" element, as SetIncludeTms does.
  void SetIncludeTbs(std::int32_t lngInclude);
  // The root element's "PackageVersion".
  // Any use state; 91 without a manifest or its root element.
  std::string PackageVersion() const;
  // The package's identifier from the manifest; written by BuildPackage from the package record.
  // Any use state with a manifest; 91 otherwise (see Package.h).
  std::string PackageId() const;
  // The package's name from the manifest. Any use state with a manifest; 91 otherwise.
  std::string PackageName() const;
  // Writes strName as the package's name. Any use state with a manifest; 91 otherwise.
  void SetPackageName(const std::string& strName);
  // The package's description from the manifest. Any use state with a manifest; 91 otherwise.
  std::string PackageDescription() const;
  // Writes strDescription as the package's description. Any use state with a manifest; 91
  // otherwise.
  void SetPackageDescription(const std::string& strDescription);
  // "Request", "Return", "Update" exactly; any other text is a request.
  // Any use state with a manifest; 91 otherwise.
  qsPackageType PackageType() const;
  // The "CreatedOn" date; 0 for a text not of the form "YYYY-MM-DD HH.mm.ss".
  // Any use state with a manifest; 91 otherwise.
  Date PackageCreated() const;
  // The root project's identifier from the manifest's "Project" element. Any use state with a
  // manifest; 91 otherwise.
  std::string ProjectRootId() const;
  // The parent project's identifier from the manifest's "Project" element; written by BuildPackage
  // from the package record. Any use state with a manifest; 91 otherwise.
  std::string ParentProjectId() const;
  // The project's name from the manifest's "Project" element. Any use state with a manifest; 91
  // otherwise.
  std::string ProjectName() const;
  // The sender's name from the manifest's "Sender" element (taken from UserData when the manifest
  // is created). Any use state with a manifest; 91 otherwise.
  std::string SenderName() const;
  // Writes strName as the sender's name. Any use state with a manifest; 91 otherwise.
  void SetSenderName(const std::string& strName);
  // The sender's e-mail address from the "Sender" element. Any use state with a manifest; 91
  // otherwise.
  std::string SenderEmail() const;
  // Writes strEmail as the sender's e-mail address. Any use state with a manifest; 91 otherwise.
  void SetSenderEmail(const std::string& strEmail);
  // Whether the bound project already holds a received record of this very package (identifier
  // compared exactly, same kind); false without a project. Import use only (40005 otherwise).
  bool AlreadyImported() const;
  // Applies IncludeFileTypeString to the physical files of the normal files: a file is included
  // when its name matches a pattern of a listed type; an empty list includes every existing file;
  // a file missing on disk keeps its flag. BuildPackage does this itself. Any use state.
  void ApplyIncludeFromFileTypes();
  // The reply record of the bound project that answers the request record objPackageData (request
  // identifier compared without regard to case); nullptr when there is none. 91 without a project
  // or without objPackageData.
  LqsDb::PackageDataPtr FindReplyPackage(const LqsDb::PackageDataPtr& objPackageData) const;
  // Writes the package file strPackage and a copy of the manifest to strSaveContentsFileTo (both
  // Windows path texts): registers a package record in the project (a request) or makes (or, after
  // ReCreateReturnPackage, reuses) the reply record (a return package), applies the include list,
  // builds a container archive per file container, publishes network containers, drops what is not
  // included and writes the package file. Both targets are replaced only by complete new files.
  // Create use only (40005 otherwise). Refused before anything is written: a
  // target that is not a full path on a mapped drive or share (52), or one that
  // exists and is not a regular file (75). 91 without a
  // project or request record; a file that cannot be archived fails with an
  // error naming it.
  void BuildPackage(const std::string& strPackage, const std::string& strSaveContentsFileTo);
  // The package's container collection: always the same object. Any use state; never fails.
  std::shared_ptr<PackageContainers> Containers() const;
  // Creates the project of a received package in the workspace of UserData, in the folder
  // strProjectPath, from the package data. Import use only (40005 otherwise); 40009 when a project
  // is already bound; 91 without UserData.
  void CreateProjectInstance(std::string strProjectPath);
  // The bound project; nullptr when none is bound. Any use state; never fails.
  LqsDb::ProjectPtr Project() const;
  // Binds the package to a project and creates its manifest (a request).
  // Use state 0 only (40005 with an empty source otherwise).
  void CreatePackage(const LqsDb::ProjectPtr& objProject);
  // Makes a return package that answers the request record objPackageData: opens its project
  // through UserData, creates a return manifest, takes the request's name and description and adds
  // its files and resources (see Package.h). Use state 0 only (40005, source
  // LqsPackage2.Package.CreateReturnPackage); 91 without objPackageData or UserData; 3 when a
  // resource step fails. Leads to use state 1.
  void CreateReturnPackage(const LqsDb::PackageDataPtr& objPackageData);
  // As CreateReturnPackage, and its build reuses the reply record made before instead of making a
  // new one. Same errors, same source.
  void ReCreateReturnPackage(const LqsDb::PackageDataPtr& objPackageData);
  // The guard object that OpenPackage started; nullptr before. Any use state; never fails.
  GuardPtr LqsGuard() const;
  // Every language of the package: each distinct language text of the containers, then each
  // language of the package data not yet listed. Import use only (40005 otherwise).
  LanguagesPtr GetAllLanguages() const;
  // A new collection, without keys and without a parent, of the very physical files of every
  // container, in container and file order. Any use state.
  std::shared_ptr<RealFiles> GetAllRealFiles() const;
  // GetAllLanguages without the target languages the bound project already has: the languages an
  // import would have to add. Import use only (40005 otherwise).
  LanguagesPtr GetRequiredLanguages() const;
  // Imports the package data into the bound project's package records. Import use only (40005
  // otherwise); 40011 without a project.
  void ImportData();
  // The include list: file-type ids separated by commas ("3,4,13"); empty includes every existing
  // file. Kept in memory. Any use state.
  const std::string& IncludeFileTypeString() const;
  // Stores strFileTypes as the include list, unchecked; applied by ApplyIncludeFromFileTypes and
  // BuildPackage. Any use state.
  void SetIncludeFileTypeString(const std::string& strFileTypes);
  // Reads the manifest strContentsFile (a Windows path text) alone, for inspection. Use state 0
  // only (40005 otherwise); the XML component's error for a file that is missing or not XML. Leads
  // to use state 2.
  void OpenContentsFile(const std::string& strContentsFile);
  // Opens the package file strPackageFile: starts a guard recording on the undo record
  // strBackupFile, unpacks the manifest, every container archive and the package data into a
  // temporary folder, reads the package data through SystemDb and binds the project when the
  // workspace knows it. Both arguments are Windows path texts.
  // Use state 0 only (40005 otherwise); 91 without SystemDb; 75 for a container entry that is not
  // a bare name, a manifest beyond 256 MiB or a package data file beyond 1 GiB; the archive's
  // error for a file that is missing, not an archive or damaged; the XML component's for a
  // manifest that is not XML. A failure leaves use state 0 and may be retried unless the
  // containers were read (see Package.h). Leads to use state -1.
  void OpenPackage(const std::string& strPackageFile, const std::string& strBackupFile);
  // The request record a return package answers; nullptr otherwise. Any use state; never fails.
  LqsDb::PackageDataPtr OriginalPackageData() const;
  // The package record: read from the package file by OpenPackage, or chosen by BuildPackage;
  // nullptr before. Any use state; never fails.
  LqsDb::PackageDataPtr PackageData() const;
  // The package file last given to BuildPackage; empty before. Any use state; never fails.
  const std::string& PackageFileName() const;
  // Writes the manifest in import use; does nothing in any other use state.
  // strContents is the Windows path text to write the manifest to. 91 when the package has no
  // manifest.
  void SaveContentsFile(std::string strContents);
  // The system database the package reads package data with; nullptr until set. Any use state.
  LqsDb::SystemDbPtr SystemDb() const;
  // Sets the system database; needed before OpenPackage. Any use state; never fails.
  void SetSystemDb(const LqsDb::SystemDbPtr& objSystemDb);
  // Puts back, through the guard, every project file that extraction overwrote. 91 before
  // OpenPackage made a guard; the guard's error when a copy cannot be restored.
  void UndoContainerExportOperations();
  // The use state. Never fails.
  qsPackageUse Use() const;
  // The user data (workspace user) of the package; nullptr until set. Any use state.
  LqsDb::UserDataPtr UserData() const;
  // Sets the user data: the sender of a new manifest and the workspace in which projects are
  // opened and created. Any use state; never fails.
  void SetUserData(const LqsDb::UserDataPtr& objUser);
  // Checks every file of every container as extraction would write it, before anything is
  // written, and raises the refusal the first extraction would raise: a member path that leads
  // out of its roots (the container's base folder and the bound project's folders) by its text or
  // through a link, that is absolute or names a drive or share, or that names a folder; one that
  // would replace anything but a regular file or inflates beyond the limits; a network copy
  // outside a share that no mapping of the project names (all 75 with the extraction's source,
  // naming the member). A base folder that is no full path fails with 76, one on a drive or share
  // that does not exist with 52. A container without a base folder has what needs none checked.
  // Reads only the container archives' central directories and looks at each folder on the way
  // once; extraction reuses what it found until a base folder changes. A host calls it before
  // ImportData, so that a refused package changes neither the workspace nor the project. Import
  // use only (40005 otherwise).
  void CheckExtraction();
  // Refuses the targets that BuildPackage would refuse, before anything is written: either path
  // not a full path on a mapped drive or share (52), or naming anything but a regular file or a
  // link to one (75), a read-only file or one an append stream holds (70). BuildPackage makes
  // the same check first; a host calls it before work of its own that a refused build would
  // waste. Needs no package object and changes nothing.
  static void CheckBuildTargets(const std::string& strPackage, const std::string& strSaveContentsFileTo);
  // Removes what a BuildPackage to these targets left beside them when its process was killed
  // part way: the package file and the manifest copy being written, and their own temporaries.
  // The targets themselves and every other file stay; a path that cannot be mapped has nothing
  // to remove. Never fails. Not to be called while a build to the same targets runs.
  static void RemoveBuildLeftovers(const std::string& strPackage, const std::string& strSaveContentsFileTo);
  // Checks a package file as received, or a return before it is sent, without importing it, and
  // returns the problems found, one a line, each the container, the member and what is wrong,
  // separated by tabs (a field is empty when the problem is the package's or the container's
  // own; a control character in a name is spelled as x and two hex digits after a backslash); the
  // empty text when the package is sound. Every member of the package file
  // and of every container archive is read in full and its size and CRC checked; the manifest,
  // the package data file and the container archives must agree (every included file of a
  // container in its archive and no other member there, every archive in the package file named
  // by the manifest); member paths must pass the rules of extraction that need no disk. Nothing
  // is written but a private temporary folder, which is deleted before it returns. Needs no
  // package object and changes nothing; fails only when the temporary folder cannot be made (a
  // package file that is missing or no archive is a problem in the list).
  static std::string VerifyPackage(const std::string& strPackageFile);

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
  // Loads the manifest from a file and binds the package details, project,
  // sender and containers elements (both open members).
  void LoadManifest(const std::string& path, const LqsXml::Limits& limits);
  // The steps of OpenPackage after the manifest: the containers from their
  // archives, the package data and, when the workspace knows the project,
  // its binding. A failure here leaves containers that refuse extraction.
  void OpenContainersAndData(const std::string& strPackageFile, const std::string& tempFolder);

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
