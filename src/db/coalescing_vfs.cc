#include "db/coalescing_vfs.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "db/connection.h"
#include "db/sqlite_setup.h"

namespace th::db {
namespace {

// Bytes gathered before they are written: a large batch commit's run of new
// pages in a few writes.
constexpr int kBufferBytes = 512 * 1024;
// The most one write call hands the layer below: the platform layer takes at
// most 128 KiB - 1 bytes a call (it masks larger lengths).
constexpr int kMaxWriteBytes = 31 * 4096;

sqlite3_vfs* g_root = nullptr;  // the layer underneath, set once

// One open file: our state, then the underlying file object (its size is the
// root's szOsFile).
struct File {
  sqlite3_file base;
  bool coalesce;            // main database or rollback journal
  char* buffer;             // kBufferBytes once the first write is held
  int held;                 // bytes held in `buffer`
  sqlite3_int64 held_from;  // file offset of the first held byte
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// Writes `amount` bytes at `offset` through the layer below, in pieces it
// accepts.
int write_through(File* f, const char* data, int amount, sqlite3_int64 offset) {
  while (amount > 0) {
    int piece = amount < kMaxWriteBytes ? amount : kMaxWriteBytes;
    int rc = f->real()->pMethods->xWrite(f->real(), data, piece, offset);
    if (rc != SQLITE_OK) return rc;
    data += piece;
    amount -= piece;
    offset += piece;
  }
  return SQLITE_OK;
}

// Writes the held bytes; returns the write's result. The held bytes are
// dropped either way: a failed write is reported once, like a failed direct
// write, and SQLite rolls the transaction back from its journal.
int flush(File* f) {
  if (f->held == 0) return SQLITE_OK;
  int n = f->held;
  f->held = 0;
  return write_through(f, f->buffer, n, f->held_from);
}

int x_close(sqlite3_file* pf) {
  File* f = as_file(pf);
  int rc = flush(f);
  int close_rc = f->real()->pMethods->xClose(f->real());
  std::free(f->buffer);
  f->buffer = nullptr;
  return rc != SQLITE_OK ? rc : close_rc;
}

// Writes the held bytes, then calls the layer below's `Method` with the same
// arguments: every call that reads, syncs, sizes, truncates or locks the file.
template <auto Method, typename... Args>
int flushed(sqlite3_file* pf, Args... args) {
  File* f = as_file(pf);
  int rc = flush(f);
  if (rc != SQLITE_OK) return rc;
  return (f->real()->pMethods->*Method)(f->real(), args...);
}

// Calls the layer below's `Method` as it is: calls no held byte matters to.
template <auto Method, typename... Args>
int direct(sqlite3_file* pf, Args... args) {
  File* f = as_file(pf);
  return (f->real()->pMethods->*Method)(f->real(), args...);
}

int x_write(sqlite3_file* pf, const void* data, int amount, sqlite3_int64 offset) {
  File* f = as_file(pf);
  if (!f->coalesce) return f->real()->pMethods->xWrite(f->real(), data, amount, offset);
  const bool follows = f->held > 0 && offset == f->held_from + f->held;
  if (follows && f->held + amount <= kBufferBytes) {
    std::memcpy(f->buffer + f->held, data, static_cast<std::size_t>(amount));
    f->held += amount;
    return SQLITE_OK;
  }
  int rc = flush(f);
  if (rc != SQLITE_OK) return rc;
  if (amount > kBufferBytes / 2) {
    return write_through(f, static_cast<const char*>(data), amount, offset);
  }
  if (f->buffer == nullptr) {
    f->buffer = static_cast<char*>(std::malloc(kBufferBytes));
    if (f->buffer == nullptr) {
      return write_through(f, static_cast<const char*>(data), amount, offset);
    }
  }
  std::memcpy(f->buffer, data, static_cast<std::size_t>(amount));
  f->held = amount;
  f->held_from = offset;
  return SQLITE_OK;
}

int x_file_control(sqlite3_file* pf, int op, void* arg) {
  File* f = as_file(pf);
  int rc = flush(f);
  if (rc != SQLITE_OK) return rc;
  if (op == SQLITE_FCNTL_VFSNAME) {
    // Name this layer in front of the one below, as SQLite's own shims do.
    int below = f->real()->pMethods->xFileControl(f->real(), op, arg);
    char** name = static_cast<char**>(arg);
    *name = below == SQLITE_OK && *name != nullptr
                ? sqlite3_mprintf("%s/%z", kCoalescingVfsName, *name)
                : sqlite3_mprintf("%s", kCoalescingVfsName);
    return SQLITE_OK;
  }
  return f->real()->pMethods->xFileControl(f->real(), op, arg);
}

int x_shm_map(sqlite3_file* pf, int region, int size, int extend, void volatile** out) {
  File* f = as_file(pf);
  const sqlite3_io_methods* m = f->real()->pMethods;
  if (m->iVersion < 2 || m->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return m->xShmMap(f->real(), region, size, extend, out);
}

int x_shm_lock(sqlite3_file* pf, int offset, int n, int flags) {
  File* f = as_file(pf);
  const sqlite3_io_methods* m = f->real()->pMethods;
  if (m->iVersion < 2 || m->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return m->xShmLock(f->real(), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* pf) {
  File* f = as_file(pf);
  const sqlite3_io_methods* m = f->real()->pMethods;
  if (m->iVersion >= 2 && m->xShmBarrier != nullptr) m->xShmBarrier(f->real());
}

int x_shm_unmap(sqlite3_file* pf, int delete_flag) {
  File* f = as_file(pf);
  const sqlite3_io_methods* m = f->real()->pMethods;
  if (m->iVersion < 2 || m->xShmUnmap == nullptr) return SQLITE_OK;
  return m->xShmUnmap(f->real(), delete_flag);
}

int x_fetch(sqlite3_file* pf, sqlite3_int64 offset, int amount, void** out) {
  File* f = as_file(pf);
  *out = nullptr;
  int rc = flush(f);
  if (rc != SQLITE_OK) return rc;
  const sqlite3_io_methods* m = f->real()->pMethods;
  if (m->iVersion < 3 || m->xFetch == nullptr) return SQLITE_OK;
  return m->xFetch(f->real(), offset, amount, out);
}

int x_unfetch(sqlite3_file* pf, sqlite3_int64 offset, void* page) {
  File* f = as_file(pf);
  const sqlite3_io_methods* m = f->real()->pMethods;
  if (m->iVersion < 3 || m->xUnfetch == nullptr) return SQLITE_OK;
  return m->xUnfetch(f->real(), offset, page);
}

const sqlite3_io_methods kMethods = {
    3,  // iVersion: up to the memory-mapped fetch
    x_close,
    flushed<&sqlite3_io_methods::xRead>,
    x_write,
    flushed<&sqlite3_io_methods::xTruncate>,
    flushed<&sqlite3_io_methods::xSync>,
    flushed<&sqlite3_io_methods::xFileSize>,
    flushed<&sqlite3_io_methods::xLock>,
    flushed<&sqlite3_io_methods::xUnlock>,
    direct<&sqlite3_io_methods::xCheckReservedLock>,
    x_file_control,
    direct<&sqlite3_io_methods::xSectorSize>,
    direct<&sqlite3_io_methods::xDeviceCharacteristics>,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* pf, int flags, int* out_flags) {
  File* f = as_file(pf);
  f->base.pMethods = nullptr;
  f->coalesce = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
  f->buffer = nullptr;
  f->held = 0;
  f->held_from = 0;
  std::memset(f->real(), 0, static_cast<std::size_t>(g_root->szOsFile));
  int rc = g_root->xOpen(g_root, name, f->real(), flags, out_flags);
  if (f->real()->pMethods != nullptr) f->base.pMethods = &kMethods;
  return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_root->xDelete(g_root, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_root->xAccess(g_root, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_root->xFullPathname(g_root, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_root->xDlOpen(g_root, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_root->xDlError(g_root, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_root->xDlSym(g_root, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { g_root->xDlClose(g_root, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_root->xRandomness(g_root, n, out); }
int x_sleep(sqlite3_vfs*, int micros) { return g_root->xSleep(g_root, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_root->xCurrentTime(g_root, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return g_root->xGetLastError != nullptr ? g_root->xGetLastError(g_root, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  if (g_root->iVersion >= 2 && g_root->xCurrentTimeInt64 != nullptr) {
    return g_root->xCurrentTimeInt64(g_root, out);
  }
  double days = 0;
  int rc = g_root->xCurrentTime(g_root, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs g_vfs;

}  // namespace

const char* coalescing_vfs() {
  static std::once_flag once;
  static int registered = SQLITE_OK;
  configure_sqlite();
  std::call_once(once, [] {
    g_root = sqlite3_vfs_find(nullptr);
    if (g_root == nullptr) {
      registered = SQLITE_ERROR;
      return;
    }
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_root->szOsFile;
    g_vfs.mxPathname = g_root->mxPathname;
    g_vfs.zName = kCoalescingVfsName;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    registered = sqlite3_vfs_register(&g_vfs, 0);
  });
  if (registered != SQLITE_OK) {
    throw DbError("OperationalError",
                  std::string("could not register the database file layer: ") +
                      sqlite3_errstr(registered));
  }
  return kCoalescingVfsName;
}

}  // namespace th::db
