// core/store/sqlite_io.hpp
//
// Sends SQLite's own file I/O through the platform layer's call table: the replaceable system
// calls of SQLite's unix VFS (open, read, write, pwrite64, ftruncate, unlink, ...) become those
// of platform/storage_calls.hpp, so a test's override of `write` (disk full), or a fault of the
// test build (platform/faults.hpp), reaches the database files as it reaches ours.
// SQLite syncs with fdatasync outside that table. So in the test build, and only there, a thin
// VFS wraps the unix one and becomes the default: each sync of a database or journal first goes
// through the table's fdatasync (where EIO can be injected), then SQLite's own sync runs.
// The connections themselves live in core/store/sqlite_db.hpp.
#pragma once

namespace core::store::sqlite {

// Does the above once per process; later calls do nothing. Connection::open calls it before it
// opens a database. Throws Error when SQLite has no unix VFS or refuses one of the calls.
void route_io();

}  // namespace core::store::sqlite
