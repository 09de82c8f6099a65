#pragma once
// Internal: not installed; only the library's own files include it.
// A seam that makes one chosen file operation fail, so that tests can show
// what every failure of the disk leaves behind. Not installed.
//
// The file system, the archive component, the guard, the package data file
// and the workspace database's file layer (lqsdb/FaultVfs.h) route their
// writes, flushes, renames, creations, deletions and the reads of copies
// through the wrappers below or through Check. While nothing is armed a
// wrapper costs one relaxed atomic load and then makes the real call.
// Arm(n, kinds) counts the operations of the given kinds, process-wide and
// from every thread, and makes the n-th one fail as the host would: the
// call is not made, errno is set and the wrapper returns -1. Only that one
// operation fails, and the ones after it succeed again, unless the fault is
// armed to persist.
//
// What a failing operation reports unless Arm names an errno:
//   Write  ENOSPC   a write of file data
//   Flush  ENOSPC   fsync / fdatasync
//   Rename EACCES   a rename or link into place
//   Copy   EIO      a read of the source while a file is copied
//   Delete EACCES   an unlink or a folder removal
//   Create ENOSPC   creating a file or a folder

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2::FaultInjection {

enum Kind : unsigned {
  kWrite = 1u << 0,
  kFlush = 1u << 1,
  kRename = 1u << 2,
  kCopy = 1u << 3,
  kDelete = 1u << 4,
  kCreate = 1u << 5,
  kAllKinds = (1u << 6) - 1,
};

LQS_API_BEGIN

// Makes the n-th operation (from 1) of `kinds` fail with `error`, or with
// the kind's own errno when `error` is 0; `persistent`: every later one of
// the same kind fails too, as on a disk that stays full or a folder that
// stays read-only. Resets Count and Fired.
void Arm(std::uint64_t n, unsigned kinds = kAllKinds, int error = 0, bool persistent = false);
// Stops counting; nothing fails any more. Count and Fired keep their values.
void Disarm();
// Whether the armed failure has happened.
bool Fired();
// The kind of the failure that happened (0 before it).
unsigned FiredKind();
// The operations of the armed kinds seen since Arm.
std::uint64_t Count();
// The kinds that were seen since Arm, as a mask.
unsigned KindsSeen();
// "write", "flush", ... for a single kind; "" for anything else.
std::string KindName(unsigned kind);

// The slow half of Check, taken only while armed.
int CheckArmed(Kind kind);

LQS_API_END

namespace Detail {
extern LQS_API std::atomic<bool> armed;
}

// The errno to fail an operation of `kind` with, or 0 to make the call.
inline int Check(Kind kind) {
  if (!Detail::armed.load(std::memory_order_relaxed)) return 0;
  return CheckArmed(kind);
}

// --- Wrappers: the real call, or -1 with errno set ---

inline int Failed(int error) {
  errno = error;
  return -1;
}

inline ssize_t Write(int fd, const void* data, std::size_t size) {
  if (const int error = Check(kWrite)) return Failed(error);
  return ::write(fd, data, size);
}
inline ssize_t Pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (const int error = Check(kWrite)) return Failed(error);
  return ::pwrite(fd, data, size, offset);
}
// A read that feeds a copy.
inline ssize_t CopyRead(int fd, void* data, std::size_t size) {
  if (const int error = Check(kCopy)) return Failed(error);
  return ::read(fd, data, size);
}
inline int Fsync(int fd) {
  if (const int error = Check(kFlush)) return Failed(error);
  return ::fsync(fd);
}
inline int Fdatasync(int fd) {
  if (const int error = Check(kFlush)) return Failed(error);
  return ::fdatasync(fd);
}
inline int Rename(const char* from, const char* to) {
  if (const int error = Check(kRename)) return Failed(error);
  return ::rename(from, to);
}
inline int RenameNoReplace(const char* from, const char* to) {
  if (const int error = Check(kRename)) return Failed(error);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
inline int Link(const char* from, const char* to) {
  if (const int error = Check(kRename)) return Failed(error);
  return ::link(from, to);
}
inline int Unlink(const char* path) {
  if (const int error = Check(kDelete)) return Failed(error);
  return ::unlink(path);
}
inline int Mkdir(const char* path, mode_t mode) {
  if (const int error = Check(kCreate)) return Failed(error);
  return ::mkdir(path, mode);
}
// An open that creates the file (O_CREAT).
inline int OpenNew(const char* path, int flags, mode_t mode) {
  if (const int error = Check(kCreate)) return Failed(error);
  return ::open(path, flags, mode);
}
inline int Mkostemp(char* pattern, int flags) {
  if (const int error = Check(kCreate)) return Failed(error);
  return ::mkostemp(pattern, flags);
}

}  // namespace LqsPackage2::FaultInjection
