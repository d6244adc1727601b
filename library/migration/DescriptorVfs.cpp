/*
 * Gives SQLite a read-only file layer that serves a main database from a descriptor the caller
 * already holds. openDescriptorDatabase puts the descriptor's number in a URI. registeredVfs
 * installs, once per process, a VFS whose openFile parses that number back, duplicates the
 * descriptor and requires a regular file. kMethods then reads with pread, refuses writes and takes
 * no locks. Nameless temporary files, randomness, sleep and time go to the default VFS kept in
 * pAppData.
 */
#include "library/migration/DescriptorVfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace orv::library {

namespace {

constexpr const char* kVfsName = "orv-descriptor";
// The database's name as the connection knows it: this prefix and the
// descriptor's number. No file system path is ever formed from it.
constexpr std::string_view kNamePrefix = "/orv-descriptor/";

// SQLite hands xOpen a block of szOsFile bytes; the descriptor follows the sqlite3_file header so
// fdOf can read it back in every method.
struct DescriptorFile {
    sqlite3_file base;  // first, as SQLite casts between the two
    int fd;
};

int fdOf(sqlite3_file* f) { return reinterpret_cast<DescriptorFile*>(f)->fd; }

int closeFile(sqlite3_file* f) {
    ::close(fdOf(f));
    return SQLITE_OK;
}

// Loops over pread because one call may return fewer bytes than asked: EINTR retries, and a zero
// return means the file ended. Example: amount 4096 with 1000 bytes left gives done 1000, the
// other 3096 bytes zeroed and SQLITE_IOERR_SHORT_READ.
int readAt(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    auto* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t n = ::pread(fdOf(f), out + done, std::size_t(amount - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SQLITE_IOERR_READ;
        if (n == 0) break;
        done += int(n);
    }
    if (done == amount) return SQLITE_OK;
    // SQLite expects the rest zeroed when the file ends early.
    std::memset(out + done, 0, std::size_t(amount - done));
    return SQLITE_IOERR_SHORT_READ;
}

int writeFile(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int truncateFile(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int syncFile(sqlite3_file*, int) { return SQLITE_OK; }

int fileSize(sqlite3_file* f, sqlite3_int64* size) {
    struct stat st {};
    if (::fstat(fdOf(f), &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

// Immutable: nothing to lock against.
int lockFile(sqlite3_file*, int) { return SQLITE_OK; }
int checkReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int sectorSize(sqlite3_file*) { return 4096; }
int deviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

// Version 1 table in sqlite3_io_methods order; lockFile serves as both xLock and xUnlock.
const sqlite3_io_methods kMethods = {
    1,          closeFile, readAt,  writeFile,         truncateFile,          syncFile,  fileSize, lockFile,
    lockFile,   checkReservedLock,    fileControl,       sectorSize,            deviceCharacteristics,
};

sqlite3_vfs* fallback(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// With pMethods null, SQLite calls no xClose when this open fails.
int openFile(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    // Temporary files SQLite makes for itself (no name) stay its own.
    if (!name) return fallback(vfs)->xOpen(fallback(vfs), name, file, flags, outFlags);
    const std::string_view n(name);
    int given = -1;
    // Only a main database named as the prefix plus digits is served: /orv-descriptor/7 yields 7,
    // while 7x fails the end check, and an empty number leaves `given` at -1 because from_chars
    // parses nothing.
    if (!(flags & SQLITE_OPEN_MAIN_DB) || !n.starts_with(kNamePrefix)) return SQLITE_CANTOPEN;
    const std::string_view digits = n.substr(kNamePrefix.size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), given).ptr != digits.data() + digits.size() ||
        given < 0)
        return SQLITE_CANTOPEN;
    // The duplicate is close-on-exec, and closeFile closes only it, so the caller's descriptor
    // stays open; fstat on the copy then requires a regular file.
    const int fd = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return SQLITE_CANTOPEN;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SQLITE_CANTOPEN;
    }
    reinterpret_cast<DescriptorFile*>(file)->fd = fd;
    file->pMethods = &kMethods;
    if (outFlags) *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

int deleteFile(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

// No journal, log or other companion exists for this connection.
int accessFile(sqlite3_vfs*, const char*, int, int* out) {
    *out = 0;
    return SQLITE_OK;
}

int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t len = std::strlen(name);
    if (len + 1 > std::size_t(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, len + 1);
    return SQLITE_OK;
}

void* dlOpen(sqlite3_vfs*, const char*) { return nullptr; }  // no extensions
void dlError(sqlite3_vfs*, int size, char* out) {
    if (size > 0) out[0] = '\0';
}
void (*dlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void dlClose(sqlite3_vfs*, void*) {}
// Services that have nothing to do with the descriptor go to the default VFS; its error call is
// optional, so a missing one reports 0.
int randomness(sqlite3_vfs* v, int n, char* out) { return fallback(v)->xRandomness(fallback(v), n, out); }
int sleepFor(sqlite3_vfs* v, int us) { return fallback(v)->xSleep(fallback(v), us); }
int currentTime(sqlite3_vfs* v, double* t) { return fallback(v)->xCurrentTime(fallback(v), t); }
int lastError(sqlite3_vfs* v, int n, char* out) {
    return fallback(v)->xGetLastError ? fallback(v)->xGetLastError(fallback(v), n, out) : 0;
}

sqlite3_vfs* registeredVfs() {
    // Built and registered on first use by a function-local static; a failed registration is
    // cached as null, so every later open returns SQLITE_CANTOPEN.
    static sqlite3_vfs* vfs = [] () -> sqlite3_vfs* {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base) return nullptr;
        static sqlite3_vfs v{};
        v.iVersion = 1;
        // szOsFile must fit both this layout and the default VFS's own, since openFile hands the
        // same block to the fallback for nameless temporary files.
        v.szOsFile = std::max(int(sizeof(DescriptorFile)), base->szOsFile);
        v.mxPathname = std::max(base->mxPathname, 64);
        v.zName = kVfsName;
        v.pAppData = base;
        v.xOpen = openFile;
        v.xDelete = deleteFile;
        v.xAccess = accessFile;
        v.xFullPathname = fullPathname;
        v.xDlOpen = dlOpen;
        v.xDlError = dlError;
        v.xDlSym = dlSym;
        v.xDlClose = dlClose;
        v.xRandomness = randomness;
        v.xSleep = sleepFor;
        v.xCurrentTime = currentTime;
        v.xGetLastError = lastError;
        if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return nullptr;
        return &v;
    }();
    return vfs;
}

}  // namespace

// *db is cleared first so an early refusal leaves it null. Descriptor 7 becomes
// file:/orv-descriptor/7?immutable=1, whose path part reaches openFile as the name.
int openDescriptorDatabase(int fd, sqlite3** db) {
    *db = nullptr;
    sqlite3_vfs* vfs = registeredVfs();
    if (!vfs || fd < 0) return SQLITE_CANTOPEN;
    const std::string uri = "file:" + std::string(kNamePrefix) + std::to_string(fd) + "?immutable=1";
    return sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs->zName);
}

}  // namespace orv::library
