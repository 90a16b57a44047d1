// Write coalescing for the user database: a SQLite file layer over the
// platform's default one that gathers a connection's consecutive writes to its
// database file and to its rollback journal in a buffer and hands them to the
// file system as one write.
//
// SQLite writes a commit's pages one at a time (sorted by page number) and
// each journal record as three writes (page number, page, checksum); a batch
// commit of a few hundred pages then costs a few hundred system calls, and
// syncing many small writes costs the file system more than syncing one large
// one. Through this layer the same commit reaches the kernel as a handful of
// writes.
//
// What SQLite relies on is unchanged: buffered bytes are written out before
// every sync, read, size query, truncation, memory-mapped fetch, file control,
// lock change and close, and before any write that does not directly follow
// them. So every read sees every earlier write, a sync covers every earlier
// write, and no other connection can see the file between a write and its
// flush (it takes a lock change to let one in). Journal mode, synchronous mode
// and the order of writes against syncs are SQLite's own. A write that fails
// when it is finally made is reported by the call that made it (a sync fails
// with the write's error, so the commit fails and is rolled back). Temporary
// files and statement journals pass straight through.
//
// Thread-safety: registration is once per process and safe from any thread; a
// file object belongs to one connection, which SQLite never drives from two
// threads at once.
#pragma once

namespace th::db {

// The name connections pass to sqlite3_open_v2 to write through this layer.
inline constexpr const char* kCoalescingVfsName = "th-coalescing";

// Registers the layer (not as the default) over the default file layer, once
// per process, and returns its name. Throws DbError when SQLite refuses it.
const char* coalescing_vfs();

}  // namespace th::db
