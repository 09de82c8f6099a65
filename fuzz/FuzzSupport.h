#pragma once
// What the fuzz targets share: a scratch tree of drives of their own, a
// watch over everything in it that no reader may write to, and the packages
// the library builds, from which seeds and fixtures are made.
//
// The tree (below a fresh folder in $TMPDIR or /tmp):
//   C/   mapped to C:   Sender (the packages' maker), Fixture and Hostile
//                       (what targets make from the packages), In (the
//                       input file), Temp (the library's temporary folder),
//                       Backup, Trans (the receiving project), Scratch,
//                       Outside (a canary)
//   D/   mapped to D:   a canary
//   E/   mapped to E:   where the archive target extracts
//   share/ mapped to \\srv\share: the network copies a package refers to
//   Z/   mapped to Z:   so that an absolute path cannot reach the real host
//   canary              outside every mapped root
// A reader may write only below C/Temp, C/Backup, C/Trans, C/Scratch, C/In
// and E/ (the target narrows that further where it can). Everything else is
// recorded once and compared after every input; any change aborts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "src/package/Package.h"

namespace LqsFuzz {

class Sandbox {
 public:
  // The process's sandbox, made on first use (drives mapped, TMPDIR set).
  static Sandbox& Get();

  const std::string& Root() const { return root_; }
  // The host path of a Windows path on one of the sandbox's drives.
  std::string Host(const std::string& windowsPath) const;
  void Write(const std::string& windowsPath, const std::string& bytes) const;
  std::string Read(const std::string& windowsPath) const;
  // Removes whatever stands at the path and makes an empty folder there.
  void ResetFolder(const std::string& windowsPath) const;

  // Records the watched part of the tree as it stands now.
  void Watch();
  // The first difference from the recorded state ("written outside its
  // roots: C/Outside/x"), or "" when there is none.
  std::string WatchedChange() const;
  // Aborts, naming the first difference, when the watched part changed.
  void CheckWatched(const char* target) const;
  // The host paths (relative to Root) below which a reader may write.
  void SetWritable(std::vector<std::string> relativeFolders);

 private:
  Sandbox();
  std::map<std::string, std::string> Capture() const;

  std::string root_;
  std::vector<std::string> writable_;
  std::map<std::string, std::string> watched_;
};

// Removes a host tree, read-only folders included.
void RemoveHostTree(const std::string& hostPath);

// Everything below a host folder: relative path, kind and content, so that
// two states can be compared.
std::map<std::string, std::string> DescribeTree(const std::string& hostFolder,
                                                const std::function<bool(const std::string&)>& skip = {});

// The packages the seeds and fixtures are made from, built by the library
// from the sender's project below C:\Sender. Built once per process.
struct BuiltPackage {
  std::string name;         // a short name for seeds
  std::string packagePath;  // Windows path of the package file
  std::string manifestPath; // the copy of the manifest the build saved
};
const std::vector<BuiltPackage>& BuiltPackages();
// The sender's mappings file after publishing (Windows path).
std::string SenderMappingsPath();

// The project id and languages the packages are built for.
inline constexpr const char* kProjectId = "PRJ-7";

// A receiving workspace that knows the project, with language folders
// C:\Trans\L1031 and C:\Trans\L1036 below the project folder C:\Trans.
// C:\Trans is emptied and made again first, with links planted in it, most
// leading out of it (in each language folder out -> C:\Outside, up -> ..,
// null -> /dev/null; in C:\Trans d -> D:\).
std::shared_ptr<LqsPackage2::LqsDb::Workspace> FreshReceiver();

// Writes a copy of a ZIP file with extra stored members (name -> data),
// names written as they stand. Used to give fixtures hostile member names
// that the library itself would never write.
void AddRawMembers(const std::string& hostZip,
                   const std::vector<std::pair<std::string, std::string>>& members,
                   bool deflate = false);
// Replaces (or adds) one member of a ZIP file by the bytes of a host file.
void ReplaceMember(const std::string& hostZip, const std::string& member,
                   const std::string& hostFile, bool deflate = false);
// The bytes of one member of a ZIP file; empty when there is none.
std::string ReadMember(const std::string& hostZip, const std::string& member);

// An automation error as it came out.
struct RaisedError {
  std::int32_t number = 0;
  std::string source;
  std::string description;
};

// What receiving a package file did (see ReceivePackage).
struct Received {
  bool opened = false;
  std::vector<RaisedError> errors;  // in the order they were raised
  // A file or link of the receiving folders that the undo did not bring
  // back as it stood before the package came, or "".
  std::string unrestored;
};

// Receives a package file the way a translator's host does, into a fresh
// receiving workspace (FreshReceiver) with a file of the translator's own in
// each language folder: opens it (C:\In\package.lqp, backup in C:\Backup),
// reads everything a host shows, makes the project from the package data
// when the workspace does not know it (C:\Scratch\Project), extracts every
// container, imports the data and undoes the extraction. Each step that
// fails with an automation error is recorded and the next one tried; any
// other exception comes out. The package may write below C/In, C/Temp,
// C/Backup, C/Trans and C/Scratch only.
Received ReceivePackage(const std::string& packageBytes);

// Reads every property of the package, its containers, logical and
// physical files that a host would show, each on its own: a value the
// manifest does not hold may fail with an automation error, nothing else.
void Browse(const LqsPackage2::Package& package);

// What a ZIP file's headers say of one member, to be changed in both the
// central directory and the local header: the hostile archives no writer
// makes (a wrong CRC or size, an unknown method, an encryption flag, a link,
// a NUL in the name, two entries over one set of data).
enum class ZipField {
  Flags,              // general purpose bit flags (16 bits)
  Method,             // compression method (16 bits)
  Crc,                // CRC-32
  Size,               // uncompressed size (32 bits)
  ExternalAttributes, // central directory only; the host system is set to Unix
  LocalOffset,        // central directory only: where the member's local header is
  NameByte,           // one byte of the name (value: (index << 8) | byte)
};
// Changes the field of the member named exactly so (the first entry of the
// name, or the second when `second` is set); fails when there is none.
std::string PatchZip(std::string zip, const std::string& member, ZipField field,
                     std::uint32_t value, bool second = false);
// The field's value in the member's central directory entry.
std::uint32_t ZipFieldValue(const std::string& zip, const std::string& member, ZipField field);

// Splits fuzz input at NUL bytes into at most `parts` texts (the last one
// keeps any further NULs).
std::vector<std::string> SplitInput(const std::uint8_t* data, std::size_t size, std::size_t parts);

// Prints a line on standard error when LQS_FUZZ_TRACE is set: what a
// target refused and why, to see what a corpus reaches.
void Trace(const char* target, const std::string& what);

// Aborts with a message: a finding.
[[noreturn]] void Fail(const char* target, const std::string& what);

}  // namespace LqsFuzz
