#pragma once
// SQLite reading a database file that we opened and checked ourselves
// (platform::RegularFile): SQLite's own file layer would open the name
// again, blocking for good on a FIFO and reaching whatever the name names by
// then. Read-only and immutable: the connection sees only that descriptor,
// never a journal, log or any other file beside it.
//
// May call: sqlite3.
#include <sqlite3.h>

#include <string>

namespace orv::library {

// Opens a read-only, immutable connection on the regular file open at `fd`
// (which stays the caller's and must outlive the connection). SQLITE_OK or
// SQLite's error code; `*db` is set either way, as sqlite3_open_v2 does.
int openDescriptorDatabase(int fd, sqlite3** db);

}  // namespace orv::library
