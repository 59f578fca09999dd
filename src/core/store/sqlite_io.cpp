#include "core/store/sqlite_io.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "core/store/sqlite_db.hpp"
#include "platform/faults.hpp"
#include "platform/storage_calls.hpp"

namespace core::store::sqlite {
namespace {

#ifdef TALVONIX_FAULTS

// ---- The test build's VFS: every sync through the call table first ----

using OpenCall = int (*)(const char* path, int flags, int mode);

OpenCall g_open = nullptr;
sqlite3_vfs* g_unix = nullptr;

// The descriptor of the last open this thread made through the table. The unix VFS gives no
// way to ask a file for its descriptor, but its xOpen ends with the open of the file itself
// (after any retry), so what this holds right after that xOpen is the file's descriptor.
thread_local int t_opened_fd = -1;

int open_noting_fd(const char* path, int flags, int mode) {
  const int fd = g_open(path, flags, mode);
  t_opened_fd = fd;
  return fd;
}

// Ours first, SQLite's unix file after it, at a distance that keeps it aligned.
struct SyncedFile {
  sqlite3_file base;
  int fd;  // -1 when unknown: the unix VFS reused a descriptor kept from an earlier close
};
constexpr std::size_t REAL_AT = (sizeof(SyncedFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

sqlite3_file* real_of(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + REAL_AT);
}

int synced_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int synced_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), out, amount, offset);
}
int synced_write(sqlite3_file* f, const void* bytes, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xWrite(real_of(f), bytes, amount, offset);
}
int synced_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int synced_sync(sqlite3_file* f, int flags) {
  const int fd = reinterpret_cast<SyncedFile*>(f)->fd;
  if (fd >= 0 && platform::sync_file_data(fd) != 0) return SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int synced_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int synced_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int synced_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int synced_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int synced_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int synced_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int synced_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int synced_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int synced_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void synced_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int synced_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int synced_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int synced_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

const sqlite3_io_methods SYNCED_METHODS = {
    3,
    synced_close,
    synced_read,
    synced_write,
    synced_truncate,
    synced_sync,
    synced_file_size,
    synced_lock,
    synced_unlock,
    synced_check_reserved,
    synced_file_control,
    synced_sector_size,
    synced_device,
    synced_shm_map,
    synced_shm_lock,
    synced_shm_barrier,
    synced_shm_unmap,
    synced_fetch,
    synced_unfetch,
};

int synced_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* synced = reinterpret_cast<SyncedFile*>(file);
  sqlite3_file* real = real_of(file);
  t_opened_fd = -1;
  // The unix VFS's xOpen reads its own settings through the VFS it is given: give it its own.
  const int rc = g_unix->xOpen(g_unix, name, real, flags, out_flags);
  synced->fd = t_opened_fd;
  // SQLite closes a file after a failed open only when pMethods is set; follow the unix file.
  file->pMethods = real->pMethods != nullptr ? &SYNCED_METHODS : nullptr;
  return rc;
}

sqlite3_vfs g_synced;

void register_synced_vfs() {
  if (g_unix->iVersion < 3 || g_unix->szOsFile <= 0) throw Error(SQLITE_ERROR, "the unix VFS is too old");
  // The unix VFS's other methods take the VFS only for fields copied here (mxPathname,
  // pAppData), so they are used as they are.
  g_synced = *g_unix;
  g_synced.pNext = nullptr;
  g_synced.zName = "talvonix-synced";
  g_synced.szOsFile = static_cast<int>(REAL_AT) + g_unix->szOsFile;
  g_synced.xOpen = synced_open;
  const int rc = sqlite3_vfs_register(&g_synced, 1);
  if (rc != SQLITE_OK) throw Error(rc, sqlite3_errstr(rc));
}

#endif  // TALVONIX_FAULTS

void install() {
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  if (unix_vfs == nullptr || unix_vfs->iVersion < 3 || unix_vfs->xSetSystemCall == nullptr) {
    throw Error(SQLITE_ERROR, "SQLite has no unix VFS");
  }
  for (const platform::StorageCall& call : platform::storage_calls()) {
    auto function = reinterpret_cast<sqlite3_syscall_ptr>(call.function);
#ifdef TALVONIX_FAULTS
    if (std::strcmp(call.name, "open") == 0) {
      g_open = reinterpret_cast<OpenCall>(call.function);
      function = reinterpret_cast<sqlite3_syscall_ptr>(open_noting_fd);
    }
#endif
    const int rc = unix_vfs->xSetSystemCall(unix_vfs, call.name, function);
    // Each build of SQLite uses one of pread and pread64 (pwrite, pwrite64) and knows only it.
    if (rc == SQLITE_NOTFOUND) continue;
    if (rc != SQLITE_OK) throw Error(rc, std::string("SQLite refused the system call ") + call.name);
  }
#ifdef TALVONIX_FAULTS
  g_unix = unix_vfs;
  register_synced_vfs();
#endif
}

}  // namespace

void route_io() {
  // call_once runs install again after a throw, so a failure is not remembered as done.
  static std::once_flag once;
  std::call_once(once, install);
}

}  // namespace core::store::sqlite
