#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::platform {

namespace {
// The rest of a copy by plain reads and writes.
bool copyByReads(int in, int out) {
    std::string buffer(std::size_t(1) << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(out, std::string_view(buffer.data(), std::size_t(n)))) return false;
    }
}
}  // namespace

bool copyFileContent(int in, int out, long long size) {
    long long left = size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && left == size)
            return copyByReads(in, out);
        if (n < 0) return false;
        if (n == 0) break;  // the file shrank meanwhile
        left -= n;
    }
    // Whatever was appended while copying still comes along.
    return copyByReads(in, out);
}

namespace {
// Records the failing step with errno before a clean-up call can change it.
void fail(WriteResult& r, const char* step) {
    r.errnum = errno;
    r.error = std::string(step) + ": " + std::strerror(r.errnum);
}
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n; left -= std::size_t(n);
    }
    return true;
}

namespace {
// `shared`: readable by others once in place (0644), like any picture the
// user saves; otherwise the file stays private (0600) from its first byte.
WriteResult writeAtomic(const fs::path& target, std::string_view bytes, bool durable, bool shared = false,
                        const RenameGate* gate = nullptr) {
    WriteResult r;
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp creates the file 0600 from the first byte.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) { fail(r, "create"); return r; }
    if (!writeAll(fd, bytes)) {
        fail(r, "write");
        ::close(fd); ::unlink(tmpl.c_str());
        return r;
    }
    if (shared && ::fchmod(fd, 0644) != 0) { fail(r, "chmod"); ::close(fd); ::unlink(tmpl.c_str()); return r; }
    if (durable && ::fsync(fd) != 0) { fail(r, "fsync"); ::close(fd); ::unlink(tmpl.c_str()); return r; }
    if (::close(fd) != 0) { fail(r, "close"); ::unlink(tmpl.c_str()); return r; }
    bool asked = false, renamed = false;
    auto rename = [&] {
        asked = true;
        renamed = ::rename(tmpl.c_str(), target.c_str()) == 0;
        if (!renamed) fail(r, "rename");
        return renamed;
    };
    if (gate) (*gate)(rename);
    else rename();
    if (!renamed) {
        r.declined = !asked;
        ::unlink(tmpl.c_str());
        return r;
    }
    if (durable) {
        // Make the rename itself durable.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) { ::fsync(dfd); ::close(dfd); }
    }
    r.ok = true;
    return r;
}

}  // namespace

WriteResult writeFileAtomic(const fs::path& target, std::string_view bytes) { return writeAtomic(target, bytes, true); }

WriteResult writeFileAtomicThrough(const fs::path& target, std::string_view bytes, const RenameGate& gate) {
    return writeAtomic(target, bytes, true, false, &gate);
}

WriteResult writeSharedFileAtomic(const fs::path& target, std::string_view bytes) {
    return writeAtomic(target, bytes, true, true);
}

WriteResult writeCacheFileAtomic(const fs::path& target, std::string_view bytes) {
    return writeAtomic(target, bytes, false);
}

RegularFile::RegularFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return;
    }
    // Regular files never block on open; their reads are ordinary again.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

StreamPtr openRegularStream(const fs::path& path) {
    RegularFile file(path);
    StreamPtr stream(file ? ::fdopen(file.fd(), "rb") : nullptr, std::fclose);
    if (stream) file.release();  // the stream closes it now
    return stream;
}

std::string RegularFile::descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::optional<std::string> readFile(const fs::path& path) {
    RegularFile file(path);
    if (!file) return std::nullopt;
    // Read straight into a string of the file's size: a picture of several
    // megabytes is neither copied through a stream nor grown step by step.
    // A file that grows meanwhile is still read to its end.
    std::string out;
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0 && st.st_size > 0) out.resize(std::size_t(st.st_size));
    std::size_t have = 0;
    char more[16384];
    for (;;) {
        const bool intoOut = have < out.size();
        const ssize_t n = intoOut ? ::read(file.fd(), out.data() + have, out.size() - have)
                                  : ::read(file.fd(), more, sizeof more);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The caller says why from errno: the read's, not the close's.
            const int readErrno = errno;
            ::close(file.release());
            errno = readErrno;
            return std::nullopt;
        }
        if (n == 0) break;
        if (intoOut) {
            have += std::size_t(n);
        } else {
            out.append(more, std::size_t(n));
            have = out.size();
        }
    }
    out.resize(have);
    return out;
}

std::optional<fs::path> setAside(const fs::path& path, const std::string& suffix) {
    fs::path dest = path;
    dest += "." + suffix;
    std::error_code ec;
    if (fs::exists(dest, ec)) return std::nullopt;  // never replace an earlier set-aside copy
    if (::rename(path.c_str(), dest.c_str()) == 0) return dest;
    if (fs::copy_file(path, dest, fs::copy_options::none, ec)) {
        ::chmod(dest.c_str(), 0600);
        return dest;
    }
    return std::nullopt;
}

std::optional<fs::path> keepAside(const fs::path& path, const std::string& suffix) {
    fs::path dest = path;
    dest += "." + suffix;
    if (::link(path.c_str(), dest.c_str()) == 0) {
        fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) { ::fsync(dfd); ::close(dfd); }
        return dest;
    }
    if (errno == EEXIST) return std::nullopt;  // never replace an earlier set-aside copy
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dest, ec))) return std::nullopt;
    auto bytes = readFile(path);
    if (!bytes || !writeFileAtomic(dest, *bytes)) return std::nullopt;
    return dest;
}

std::optional<std::filesystem::path> regularFileInside(const std::filesystem::path& dir, std::string_view path) {
    namespace fs = std::filesystem;
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path realDir = fs::canonical(dir, ec);
    if (ec) return std::nullopt;
    const fs::path real = fs::canonical(fs::path(path), ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    // Inside means strictly below the folder: every component of it matches.
    auto d = realDir.begin();
    auto r = real.begin();
    for (; d != realDir.end(); ++d, ++r)
        if (r == real.end() || *d != *r) return std::nullopt;
    if (r == real.end()) return std::nullopt;
    return real;
}

}  // namespace orv::platform
