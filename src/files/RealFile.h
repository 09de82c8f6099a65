#pragma once
// Public: installed as <LqsPackage2/RealFile.h>
// RealFile: one physical file of a logical file, bound to a "RealFile"
// element of the manifest (a child of the logical file's "File" element).
//
// Ownership: held by its RealFiles collection (and by any client that keeps
// a reference); it holds its parent collection only by a weak reference.
// The destructor closes the lock handle if one is held, then removes the
// "RealFile" element from its parent element, so a physical file dropped
// from every holder also leaves the manifest.
//
// "Path", "Include" and "NetworkPath" live in the element and are read on
// every call; the lock and the force-include and info-only flags live only
// in memory. The file name is that of "Path", kept apart only for the odd
// path whose stored form names another file; the base folder is that of the
// holding collection, kept apart only once the file has lost it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/automation/Export.h"
#include "platform/filesystem/FileSystem.h"
#include "src/external/LqsXml.h"
#include "src/files/IFile.h"
#include "src/files/SharedText.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

class LogicalFileBase;
class Package;
class PackageContainer;
struct FileModelTestAccess;

// One physical file of a logical file, reached through RealFiles. Threads: used on the thread that
// created its Package.
class LQS_API RealFile {
 public:
  // Closes the lock and removes the element as described in RealFile.h; never throws.
  ~RealFile();
  // Not copyable.
  RealFile(const RealFile&) = delete;
  // Not assignable.
  RealFile& operator=(const RealFile&) = delete;

  // Whether a file exists at FullFilePath.
  bool Exists() const;
  // Name with extension of the path it was created for; "" when read from a
  // manifest.
  std::string FileName() const;
  // Whether the file goes into the package whatever the include rule says. Kept in memory; false
  // at first.
  bool ForceInclude() const;
  // Stores the flag, then assigns Include true: the attribute becomes "True"
  // on every assignment, and stays so while the flag is set.
  void SetForceInclude(bool blnForce);
  // The base folder and "Path" joined with one backslash; nothing resolved.
  std::string FullFilePath() const;
  // Whether the file is listed for information only: a network container does not publish it. Kept
  // in memory; false at first.
  bool InfoOnly() const;
  // Stores the information-only flag blnInfoOnly.
  void SetInfoOnly(bool blnInfoOnly);
  // The "Path" attribute: relative to the base folder, no leading backslash.
  std::string Path() const;
  // In create use a missing file is never included; otherwise the "Include"
  // attribute decides (error 13 when it is not a boolean text). While a
  // build holds a decision (DecideInclude), that decision is the answer.
  bool Include() const;
  // Writes "True" while ForceInclude is set, else the text of the value.
  void SetInclude(bool blnInclude);
  // Whether the library holds the file open as a lock (see SetLocked).
  bool Locked() const;
  // true opens the file for appending and keeps the stream as an exclusive
  // lock; a file another holder already has open for writing leaves Locked
  // false without an error; any other failure (a missing file: 53) is
  // raised. false closes the stream. Assigning the current value does
  // nothing.
  void SetLocked(bool blnLocked);
  // The "NetworkPath" attribute; "" when absent.
  std::string NetworkLocation() const;
  // The holding collection; nullptr once detached.
  RealFilesPtr Parent() const;
  // The use state the file was bound in (1 create, -1 import; 0 before). Never fails.
  qsPackageUse Use() const;
  // The bound "RealFile" element; nullptr before binding.
  LqsXml::ElementPtr XmlLog() const;
  // Create binding, only from use state 0: use state 1, "Include" = "True".
  void SetXmlLog(const LqsXml::ElementPtr& objElement);

 private:
  friend class RealFiles;
  friend class LogicalFileBase;
  friend class Package;
  friend class PackageContainer;
  friend struct FileModelTestAccess;

  struct Maker;  // lets Create make the object and its count in one allocation
  RealFile() = default;
  static RealFilePtr Create();

  // The holding collection's folder; a file that has lost its collection,
  // or was given another folder, keeps its own.
  std::string BaseFolder() const;
  void SetBaseFolder(const std::string& strFolder);
  // Binds a new physical file to its path (relative, normally with a leading
  // backslash): file name, "Name", "Path", then Include := Exists unless
  // the look is left to the caller (look false).
  void SetPath(const std::string& strPath, bool look = true);
  // "" removes "NetworkPath"; any other text sets it. No use-state test.
  void SetNetworkLocation(const std::string& strPath);
  void SetParent(const RealFilesPtr& objParent);
  // Import binding, only from use state 0: use state -1; reads nothing.
  void ReadFromXml(const LqsXml::ElementPtr& objElement);
  // Clears the parent only while it is the given collection (or gone).
  void DetachFrom(const RealFiles* collection);
  // A build decides once whether the file goes into the package: from here
  // until ForgetIncludeDecision, Include answers what it answered now, so a
  // file deleted meanwhile cannot be left out of the manifest after it was
  // archived or published, or the reverse (its archiving fails instead).
  void DecideInclude();
  // The same, with the caller's look at the file (nullopt: it does not
  // exist). An included file keeps what the look found, for archiving it.
  void DecideInclude(const std::optional<FileSystem::FileFacts>& looked);
  void ForgetIncludeDecision();
  // What the build's look at the file found, while it holds a decision to
  // include it; nullptr otherwise.
  const FileSystem::FileFacts* DecidedFacts() const;
  // The look at FullFilePath that Exists makes.
  std::optional<FileSystem::FileFacts> Look() const;
  bool IncludeFromElement() const;

  // What only a few physical files need: kept out of line, so the many that
  // are never locked and have an ordinary path do not carry it.
  struct Rare {
    TextStreamPtr lockHandle;
    // The file name when the stored "Path" does not yield it (see FileName).
    std::string fileName;
    bool ownFileName = false;
    // The base folder while kOwnFolder is set.
    SharedText baseFolder;
  };
  Rare& RareFields();

  // Bits of flags_.
  static constexpr std::uint8_t kLocked = 1;
  static constexpr std::uint8_t kForceInclude = 2;
  static constexpr std::uint8_t kInfoOnly = 4;
  static constexpr std::uint8_t kDecided = 8;           // a build holds a decision
  static constexpr std::uint8_t kDecidedInclude = 16;   // ... and it is to include
  static constexpr std::uint8_t kHasFacts = 32;         // decidedFacts_ holds the look
  static constexpr std::uint8_t kNamed = 64;            // made for a path (SetPath)
  static constexpr std::uint8_t kOwnFolder = 128;       // Rare::baseFolder, not the parent's
  bool Flag(std::uint8_t bit) const { return (flags_ & bit) != 0; }
  void SetFlag(std::uint8_t bit, bool on) {
    flags_ = static_cast<std::uint8_t>(on ? flags_ | bit : flags_ & ~bit);
  }

  // One of these per file of a project, so the fields are laid out to keep
  // the object (with its count) small.
  LqsXml::ElementPtr element_;
  std::weak_ptr<RealFiles> parent_;
  std::unique_ptr<Rare> rare_;
  FileSystem::FileFacts decidedFacts_{};
  std::int8_t use_ = static_cast<std::int8_t>(qsPackageUseUnInit);
  std::uint8_t flags_ = 0;
};

}  // namespace LqsPackage2
