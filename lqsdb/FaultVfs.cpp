/*
 * Puts a thin layer over SQLite's default file layer that asks the fault seam before it writes,
 * truncates, syncs or deletes, and otherwise hands calls straight on. FaultVfsName registers the
 * layer and returns the name to open a database with. SQLite then calls Open, which has the real
 * layer open its file behind a small header and picks a method table by version. Later calls on
 * that file go through the table, find the real file in the header and forward to it.
 */
#include "lqsdb/FaultVfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

#include "platform/filesystem/FaultInjection.h"

namespace LqsPackage2::LqsDb {
namespace {

namespace FI = FaultInjection;

constexpr const char* kName = "lqs-faults";

// The real layer's functions must be handed their own sqlite3_vfs, not this one, because they may
// keep data of their own in pAppData.
sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// A file of the real layer, placed right behind this header.
struct File {
  // Has to stay the first member: SQLite passes a sqlite3_file*, and the code here casts it to
  // File*.
  sqlite3_file base;
  // Points into the same block that SQLite allocated, so there is nothing to free.
  sqlite3_file* real;
};

sqlite3_file* RealFile(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

// SQLite's code for an injected errno: a full disk is reported as full.
int Injected(int error, int ioCode) { return error == ENOSPC ? SQLITE_FULL : ioCode; }

int Close(sqlite3_file* file) { return RealFile(file)->pMethods->xClose(RealFile(file)); }
int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return RealFile(file)->pMethods->xRead(RealFile(file), data, amount, offset);
}
// The seam is asked before the real write, so an injected failure leaves the file untouched.
// ENOSPC comes back as SQLITE_FULL, EIO for example as SQLITE_IOERR_WRITE.
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (const int error = FI::Check(FI::kWrite)) return Injected(error, SQLITE_IOERR_WRITE);
  return RealFile(file)->pMethods->xWrite(RealFile(file), data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int error = FI::Check(FI::kWrite)) return Injected(error, SQLITE_IOERR_TRUNCATE);
  return RealFile(file)->pMethods->xTruncate(RealFile(file), size);
}
int Sync(sqlite3_file* file, int flags) {
  if (const int error = FI::Check(FI::kFlush)) return Injected(error, SQLITE_IOERR_FSYNC);
  return RealFile(file)->pMethods->xSync(RealFile(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return RealFile(file)->pMethods->xFileSize(RealFile(file), size);
}
int Lock(sqlite3_file* file, int level) { return RealFile(file)->pMethods->xLock(RealFile(file), level); }
int Unlock(sqlite3_file* file, int level) {
  return RealFile(file)->pMethods->xUnlock(RealFile(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return RealFile(file)->pMethods->xCheckReservedLock(RealFile(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return RealFile(file)->pMethods->xFileControl(RealFile(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return RealFile(file)->pMethods->xSectorSize(RealFile(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return RealFile(file)->pMethods->xDeviceCharacteristics(RealFile(file));
}
// The shared-memory calls take no injected faults; they are here because a database in WAL mode
// needs them.
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return RealFile(file)->pMethods->xShmMap(RealFile(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return RealFile(file)->pMethods->xShmLock(RealFile(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { RealFile(file)->pMethods->xShmBarrier(RealFile(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return RealFile(file)->pMethods->xShmUnmap(RealFile(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return RealFile(file)->pMethods->xFetch(RealFile(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return RealFile(file)->pMethods->xUnfetch(RealFile(file), offset, page);
}

// The forwarding methods; the version is the real file's, so SQLite asks
// for nothing the real layer lacks.
sqlite3_io_methods MethodsFor(const sqlite3_io_methods* real) {
  sqlite3_io_methods methods{};
  methods.iVersion = real->iVersion;
  methods.xClose = Close;
  methods.xRead = Read;
  methods.xWrite = Write;
  methods.xTruncate = Truncate;
  methods.xSync = Sync;
  methods.xFileSize = FileSize;
  methods.xLock = Lock;
  methods.xUnlock = Unlock;
  methods.xCheckReservedLock = CheckReservedLock;
  methods.xFileControl = FileControl;
  methods.xSectorSize = SectorSize;
  methods.xDeviceCharacteristics = DeviceCharacteristics;
  // SQLite reads these members only when iVersion promises them, so a version 1 table may leave
  // them null.
  if (real->iVersion >= 2) {
    methods.xShmMap = ShmMap;
    methods.xShmLock = ShmLock;
    methods.xShmBarrier = ShmBarrier;
    methods.xShmUnmap = ShmUnmap;
  }
  if (real->iVersion >= 3) {
    methods.xFetch = Fetch;
    methods.xUnfetch = Unfetch;
  }
  return methods;
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<File*>(file);
  // SQLite calls xClose after a failed open too if pMethods is set. It therefore starts as null
  // and is filled only when the real layer set its own.
  shim->base.pMethods = nullptr;
  // The real file starts right after the header; szOsFile in FaultVfsName reserves the room for
  // both.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  const int rc = Real(vfs)->xOpen(Real(vfs), name, shim->real, flags, outFlags);
  // Goes by pMethods and not by rc: a real layer that failed but set its methods still has to be
  // closed, and that happens through this header.
  if (shim->real->pMethods != nullptr) {
    // One table per version of the real layer: every file of a version
    // shares it, and it lives as long as the process.
    static const sqlite3_io_methods v1 = [] {
      sqlite3_io_methods real{};
      real.iVersion = 1;
      return MethodsFor(&real);
    }();
    static const sqlite3_io_methods v2 = [] {
      sqlite3_io_methods real{};
      real.iVersion = 2;
      return MethodsFor(&real);
    }();
    static const sqlite3_io_methods v3 = [] {
      sqlite3_io_methods real{};
      real.iVersion = 3;
      return MethodsFor(&real);
    }();
    const int version = shim->real->pMethods->iVersion;
    // A version above 3 gets the version 3 table, the newest that MethodsFor fills; SQLite then
    // does not ask for later methods.
    shim->base.pMethods = version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
  }
  return rc;
}

// As with writes, an injected failure comes before the real call, so the file is still there
// afterwards.
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  if (const int error = FI::Check(FI::kDelete)) return Injected(error, SQLITE_IOERR_DELETE);
  return Real(vfs)->xDelete(Real(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Real(vfs)->xFullPathname(Real(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Real(vfs)->xDlError(Real(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Real(vfs)->xDlClose(Real(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) { return Real(vfs)->xRandomness(Real(vfs), size, out); }
int Sleep(sqlite3_vfs* vfs, int microseconds) { return Real(vfs)->xSleep(Real(vfs), microseconds); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Real(vfs)->xGetLastError(Real(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}

}  // namespace

const char* FaultVfsName() {
  // SQLite keeps the pointer it is given at registration, so the structure is static; the flag
  // makes concurrent first callers wait until it is filled and registered.
  static std::once_flag registered;
  static sqlite3_vfs vfs{};
  std::call_once(registered, [] {
    // A null name asks for the default layer.
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    // Version 2 is the first with xCurrentTimeInt64; the system call members of version 3 are not
    // offered.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for a file. If the header takes 16 and the real layer 120,
    // it must be 136, or the real layer would write past the end.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = real;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // The 0 keeps this layer from becoming the default, so connections that do not name it go on
    // using the real one.
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

}  // namespace LqsPackage2::LqsDb
