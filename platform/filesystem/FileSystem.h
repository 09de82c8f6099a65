#pragma once
// Public: installed as <LqsPackage2/FileSystem.h>
// The file-system object: the path primitives and file operations the library
// uses, on Windows path texts. Every path argument is a Windows text
// ("C:\Proj\a.txt", "\\server\share\x"); PathMapping turns it into a host
// path. Host rules apply to names (existence is case-sensitive).
//
// A path on an unmapped drive or share does not exist: the existence tests
// answer false and operations fail as for a missing folder (76) or file (53).
// Read-only is the absence of every write permission bit, checked explicitly
// because the kernel lets root write anyway. Hidden is the extended attribute
// user.hidden (value "1"); where the file system keeps no user attributes,
// the mark is kept in memory for the life of the process instead.
//
// Locks: a stream of OpenTextFileForAppending holds an exclusive advisory lock
// (flock) on its file, standing in for the sharing rules of the original
// platform. While it is held, every member here that would replace, move or
// delete the file refuses with 70 (CopyFile onto it, MoveFile of it,
// DeleteFile, DeleteFolder of a folder holding it, CreateTextFile and
// WriteAllBytes over it) and a second append stream is refused with 70;
// reading and copying from it stay allowed. The lock binds only code that
// asks for it: a process writing without flock is not stopped.
//
// Only regular files are read, written or locked; a FIFO, socket or device at
// a path fails with 75 rather than blocking or reading without end. Members
// that replace a file by rename (CopyFile, WriteAllBytes) refuse a target
// that is not a regular file the same way (RequireReplaceableTarget).
//
// Failures raise AutomationError with the classic numbers: 53 file not found,
// 76 path not found, 58 already exists, 70 permission denied (read-only,
// locked), 61 disk full, 75 any other access error. The source is
// "FileSystem.<member>"; the description names the Windows path and the host's
// own message.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Export.h"

namespace LqsPackage2 {

// An open text file. Owned by whoever holds the pointer; the destructor closes
// the file and never throws. Texts are UTF-8; a Unicode stream writes them as
// UTF-16 little-endian (invalid UTF-8 becomes U+FFFD), any other stream
// writes the bytes as they are.
class LQS_API TextStream {
 public:
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // Writes the text, encoded as described for the class. 52 after Close; a failed write raises
  // the number of the host error, naming the file.
  void Write(const std::string& text);
  // The text followed by CR LF.
  void WriteLine(const std::string& text = {});
  // Closes the file; a second call does nothing. Writing afterwards raises 52.
  void Close();
  // Whether the stream is open.
  bool IsOpen() const { return descriptor_ >= 0; }
  // The host file descriptor while open, -1 after Close. Callers may use it
  // for locking; the stream keeps ownership.
  int Descriptor() const { return descriptor_; }
  // The Windows path text the stream was opened with.
  const std::string& Path() const { return path_; }

 private:
  friend class FileSystem;
  TextStream(int descriptor, std::string windowsPath, bool unicode);
  void WriteBytes(const std::string& bytes);

  int descriptor_;
  std::string path_;
  bool unicode_;
};
// An open text file, shared.
using TextStreamPtr = std::shared_ptr<TextStream>;

// Holds no state of its own (the mapping table is process-wide), so copies
// are interchangeable; the library uses the calling thread's instance from
// ThreadFileSystem. Nothing to release: the destructor does nothing, and
// streams it hands out belong to their holders.
class LQS_API FileSystem {
 public:
  // --- Path texts (no file-system access) ---
  // Folder and name with exactly one backslash between them; none after a
  // drive colon ("C:" + "x" = "C:x"); an empty part gives the other part.
  std::string BuildPath(const std::string& folder, const std::string& name) const;
  // The path without its last component, one trailing backslash ignored:
  // C:\a\b -> C:\a, C:\a -> C:\, C:\ -> "", \\srv\share\x -> \\srv\share,
  // \\srv\share -> "", a single name -> "".
  std::string GetParentFolderName(const std::string& path) const;
  // The last component (b.txt for C:\a\b.txt); "" for a root.
  std::string GetFileName(const std::string& path) const;
  // The last component without its extension and dot (b for C:\a\b.txt).
  std::string GetBaseName(const std::string& path) const;
  // The text after the last dot of the last component; "" when there is none.
  std::string GetExtensionName(const std::string& path) const;

  // --- Existence ---
  bool FileExists(const std::string& path) const;    // a non-folder
  // What one look at a non-folder finds, for a caller that must look again
  // moments later (a build archiving what it decided to include).
  struct FileFacts {
    std::uint64_t size = 0;      ///< bytes
    std::int64_t modified = 0;   ///< last change, seconds since 1970 (UTC)
    std::uint32_t mode = 0;      ///< the host's type and permission bits (st_mode)
  };
  // The facts of the non-folder at `path`, as FileExists finds it; nullopt
  // when FileExists would be false.
  std::optional<FileFacts> LookAtFile(const std::string& path) const;
  // LookAtFile for each path, in order. A long list is looked at by several
  // threads at once: the calls are independent, and each waits on the host.
  std::vector<std::optional<FileFacts>> LookAtFiles(const std::vector<std::string>& paths) const;
  bool FolderExists(const std::string& path) const;  // a folder (a drive root counts)

  // --- Folders and files ---
  // Creates one folder: 58 when something exists at the path, 76 when the
  // parent folder is missing.
  void CreateFolder(const std::string& path);
  // Copies one file with its permission bits, hidden mark and modification
  // time. A destination ending in "\" names the folder to copy into. 53 for a
  // missing source, 76 for a missing destination folder, 58 for an existing
  // destination without overwrite, 70 for a read-only destination. The copy is
  // written beside the destination and renamed into place, so a failure never
  // leaves half a file and an existing destination is replaced only by a
  // complete copy.
  void CopyFile(const std::string& source, const std::string& destination,
                bool overwrite = true);
  // Moves (renames) a file or folder; across file systems a file is copied and
  // the source deleted. 53 missing source, 58 existing destination.
  void MoveFile(const std::string& source, const std::string& destination);
  // 53 when missing; 70 for a read-only file unless force.
  void DeleteFile(const std::string& path, bool force = false);
  // Deletes a folder with everything in it. 76 when missing. Without force,
  // any read-only entry (the folder itself included) makes it fail with 70
  // before anything is deleted; with force read-only entries go too. A
  // locked file inside, or a mapped root, fails with 70 even with force.
  // Symbolic links inside are deleted, never followed.
  void DeleteFolder(const std::string& path, bool force = false);

  // --- Temporary names ---
  // A random, unpredictable file name ("lqs" + 12 hex digits + ".tmp") from
  // the kernel's random source.
  std::string GetTempName() const;
  // The host's temporary folder ($TMPDIR when absolute, else /tmp) as a
  // Windows path, without a trailing backslash.
  std::string GetTempFolder() const;

  // --- Attributes ---
  std::int64_t GetFileSize(const std::string& path) const;  // 53 when missing
  bool IsReadOnly(const std::string& path) const;           // 53 when missing
  // true clears every write bit; false gives the owner write permission.
  void SetReadOnly(const std::string& path, bool readOnly);
  bool IsHidden(const std::string& path) const;  // 53 when missing
  // 53 when missing; a refusal of the file system (70 for a file the caller
  // may not change) is raised, never dropped.
  void SetHidden(const std::string& path, bool hidden);

  // --- Text files ---
  // Creates (or, with overwrite, truncates) a text file. A Unicode file starts
  // with the byte-order mark FF FE. 58 existing file without overwrite,
  // 70 read-only existing file, 76 missing folder.
  TextStreamPtr CreateTextFile(const std::string& path, bool overwrite = true,
                               bool unicode = false);
  // Opens an existing file for appending (it is not created: 53 when missing)
  // and holds the exclusive lock described above until Close or destruction:
  // a file that is read-only or already held by another stream fails with 70.
  TextStreamPtr OpenTextFileForAppending(const std::string& path);

  // --- Whole files ---
  // The bytes of a file; 53 when missing.
  std::string ReadAllBytes(const std::string& path) const;
  // Writes a whole file beside the target and renames it into place, so an
  // existing file is replaced only when the new one is complete; the existing
  // file's permission bits and hidden mark are kept. 70 for a read-only
  // existing file, 76 for a missing folder.
  void WriteAllBytes(const std::string& path, const std::string& bytes);
  // Takes the next piece of a file that WriteAllBytes writes piece by piece.
  using ByteWriter = std::function<void(std::string_view)>;
  // WriteAllBytes for a file made piece by piece: `produce` is called once
  // and hands each piece, in order, to the writer it is given, so that a
  // large file is never held whole. An exception of `produce` leaves the
  // existing file as it was.
  void WriteAllBytes(const std::string& path, const std::function<void(const ByteWriter&)>& produce);
};

LQS_API_BEGIN

// A UTF-8 text as UTF-16 little-endian, without byte-order mark; bytes that
// are not valid UTF-8 become U+FFFD.
std::string Utf16LeFromUtf8(const std::string& text);

// Utf16LeFromUtf8 for a text that arrives in pieces, which may end inside a
// character: the same bytes as converting the whole text at once.
class LQS_API Utf16LeConverter {
 public:
  // Appends to `out` the UTF-16 form of the characters completed so far.
  void Append(std::string_view piece, std::string& out);
  // Appends what is left: the start of a character that never ended
  // becomes U+FFFD.
  void Finish(std::string& out);

 private:
  std::string carried_;
};

// The calling thread's file-system object.
FileSystem& ThreadFileSystem();

// Why a path text cannot be used as a Windows path, for an error's
// description: the path as given, quoted, then the reason in parentheses:
// an empty path, a host path where a Windows path text is expected
// ("/tmp/a.lqp"), a relative path, or a path on no mapped drive or share.
std::string DescribeUnusablePath(const std::string& windowsPath);

// The host path of a Windows path, or the platform error `missing` (usually
// 53 or 76) described by DescribeUnusablePath when it is on no mapped root or
// is relative.
std::string HostPathOrThrow(const std::string& windowsPath, PlatformError missing,
                            const std::string& source);

// Refuses, before anything is written, a target that a write would replace
// by renaming a new file onto it. Only a regular file (or a symbolic link to
// one: the rename replaces the link, never what it points to) may be
// replaced, and an absent target is fine; a folder, device, FIFO or socket,
// or a link to one of these, fails with 75 naming the path and what it is
// ("C:\out\a.lqp (a link to a device, not a regular file; it is not
// replaced)"), so that a build pointed at /dev/null or a pipe never puts a
// file in its place. A path on no mapped root fails as HostPathOrThrow does
// with 76. Read-only and lock checks stay with the caller.
void RequireReplaceableTarget(const std::string& windowsPath, const std::string& source);
// The same check on a host path that the caller has mapped already;
// `windowsPath` is the text the error names.
void RequireReplaceableHostTarget(const std::string& hostPath, const std::string& windowsPath,
                                  const std::string& source);

// The platform error number of a host errno: ENOENT gives 53, or 76 when
// `folderExpected`; ENOTDIR 76; EACCES, EPERM, EROFS, EBUSY, ETXTBSY 70;
// EEXIST 58; ENOSPC, EDQUOT and EFBIG (a file-size limit) 61; anything
// else 75. The one table every component translates host errors with.
PlatformError PlatformErrorForErrno(int error, bool folderExpected = false);

// Raises the platform error for a host errno (numbers as above). The
// description names the Windows path and the host's message.
[[noreturn]] void RaiseHostError(int error, const std::string& source,
                                 const std::string& windowsPath, bool folderExpected = false);

LQS_API_END

}  // namespace LqsPackage2
