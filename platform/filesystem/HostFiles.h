#pragma once
// Internal: not installed; only the library's own files include it.
// Host-side helpers that the file system shares with the components that
// write beside it (the guard, the library's replace checks). Not installed.

#include <cstddef>
#include <string>

namespace LqsPackage2 {

// Writes all `size` bytes at `data` to `descriptor`, retrying short writes and
// EINTR; any other failure raises the host's error with `source` and the
// Windows text `path`. Goes through FaultInjection::Write, so the fault tests
// reach every writer that uses it.
void WriteAll(int descriptor, const void* data, std::size_t size, const std::string& source,
              const std::string& path);

// `bytes` random bytes from the kernel as lower-case hex digits; a failing
// random source raises the host's error with `source`.
std::string RandomHex(std::size_t bytes, const std::string& source);

// Where data meant for the host file `host` is written before it is renamed
// onto it: ".<name>.<six random letters and digits>" in the same folder, the
// name cut (at a character's start) so that the whole stays within one folder
// entry. Every writer that replaces a file by renaming names its temporary
// file here, so that RemoveTemporariesBeside finds what a killed one left.
// The name is not reserved: open it with O_CREAT | O_EXCL and ask again on
// EEXIST. A failing random source raises the host's error with `source`.
std::string TemporaryPathBeside(const std::string& host, const std::string& source);

// Removes what a writer killed part way left beside the host file `host`:
// the regular files whose names TemporaryPathBeside makes for it, and no
// other (a folder, a link, a name one letter longer or shorter all stay).
// Returns how many were removed; a folder that is missing or cannot be read
// removes nothing, and a file that cannot be removed is left.
std::size_t RemoveTemporariesBeside(const std::string& host);

// RemoveTemporariesBeside, and also what the writers of those temporaries
// left beside them in turn: a file named after one of them with a dot and
// twelve letters and digits more (the archive writer's), or named by
// TemporaryPathBeside for one of them (a temporary written in place of a
// temporary). For files made
// in stages, such as a new archive written to a temporary and renamed onto
// one; nothing else is removed. Returns how many were removed.
std::size_t RemoveTemporaryFamiliesBeside(const std::string& host);

// Whether another open stream holds the lock of OpenTextFileForAppending on
// the host file. Only regular files are ever locked; the open never blocks
// (a FIFO would wait for a writer) and follows no link.
bool IsLockedByStream(const std::string& host);

// The processors this process may run on (its affinity mask, not the
// machine's count); at least 1.
int ProcessorsAllowed();

}  // namespace LqsPackage2
