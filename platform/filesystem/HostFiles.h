#pragma once
// Host-side helpers that the file system shares with the components that
// write beside it (the guard, the library's replace checks). Not installed.

#include <cstddef>
#include <string>

namespace LqsPackage2 {

// `bytes` random bytes from the kernel as lower-case hex digits; a failing
// random source raises the host's error with `source`.
std::string RandomHex(std::size_t bytes, const std::string& source);

// Whether another open stream holds the lock of OpenTextFileForAppending on
// the host file. Only regular files are ever locked; the open never blocks
// (a FIFO would wait for a writer) and follows no link.
bool IsLockedByStream(const std::string& host);

// The processors this process may run on (its affinity mask, not the
// machine's count); at least 1.
int ProcessorsAllowed();

}  // namespace LqsPackage2
