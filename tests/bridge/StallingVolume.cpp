#include "tests/bridge/StallingVolume.h"

#ifndef ORV_NO_FUSE
#define FUSE_USE_VERSION 312
#include <fuse.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace orv::test {

#ifndef ORV_NO_FUSE
namespace {

StallingVolume& self() { return *static_cast<StallingVolume*>(fuse_get_context()->private_data); }

std::string backed(const char* path) { return self().source().string() + path; }

void* init(fuse_conn_info*, fuse_config* cfg) {
    // Every question reaches us: nothing is answered from the kernel's cache.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;  // the backing files' inodes, so links stay one file
    return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
    self().waitIfStalled(path);
    return ::lstat(backed(path).c_str(), st) == 0 ? 0 : -errno;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    self().waitIfStalled(path);
    DIR* d = ::opendir(backed(path).c_str());
    if (!d) return -errno;
    while (const dirent* e = ::readdir(d)) fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(d);
    return 0;
}

int open(const char* path, fuse_file_info* fi) {
    self().waitIfStalled(path, true);
    const int fd = ::open(backed(path).c_str(), (fi->flags & O_ACCMODE) | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = std::uint64_t(fd);
    self().opened(fd);
    return 0;
}

int read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = ::pread(int(fi->fh), buf, size, offset);
    return n < 0 ? -errno : int(n);
}

int releaseFile(const char*, fuse_file_info* fi) {
    self().closeOpened(int(fi->fh));
    return 0;
}

// Writes, for saves into a folder on the share: each stops, like every
// other question, while the share is stalled.
int create(const char* path, mode_t mode, fuse_file_info* fi) {
    self().waitIfStalled(path, true);
    const int fd = ::open(backed(path).c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = std::uint64_t(fd);
    self().opened(fd);
    return 0;
}

int write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    self().waitIfStalled(path);
    const ssize_t n = ::pwrite(int(fi->fh), buf, size, offset);
    return n < 0 ? -errno : int(n);
}

int fsyncFile(const char* path, int, fuse_file_info* fi) {
    self().waitIfStalled(path);
    return ::fsync(int(fi->fh)) == 0 ? 0 : -errno;
}

int renameFile(const char* from, const char* to, unsigned int flags) {
    self().waitIfStalled(from);
    return ::renameat2(AT_FDCWD, backed(from).c_str(), AT_FDCWD, backed(to).c_str(), flags) == 0 ? 0 : -errno;
}

int linkFile(const char* from, const char* to) {
    self().waitIfStalled(from);
    return ::link(backed(from).c_str(), backed(to).c_str()) == 0 ? 0 : -errno;
}

int unlinkFile(const char* path) {
    self().waitIfStalled(path);
    return ::unlink(backed(path).c_str()) == 0 ? 0 : -errno;
}

int makeFolder(const char* path, mode_t mode) {
    self().waitIfStalled(path);
    return ::mkdir(backed(path).c_str(), mode) == 0 ? 0 : -errno;
}

int chmodFile(const char* path, mode_t mode, fuse_file_info*) {
    self().waitIfStalled(path);
    return ::chmod(backed(path).c_str(), mode) == 0 ? 0 : -errno;
}

int truncateFile(const char* path, off_t size, fuse_file_info*) {
    self().waitIfStalled(path);
    return ::truncate(backed(path).c_str(), size) == 0 ? 0 : -errno;
}

int removeFolder(const char* path) {
    self().waitIfStalled(path);
    return ::rmdir(backed(path).c_str()) == 0 ? 0 : -errno;
}

int setTimes(const char* path, const timespec times[2], fuse_file_info*) {
    self().waitIfStalled(path);
    return ::utimensat(AT_FDCWD, backed(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

}  // namespace
#endif

bool StallingVolume::usable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

StallingVolume::StallingVolume(const fs::path& backing, const fs::path& mountPoint, ShareKind kind)
    : backing_(backing), mountPoint_(mountPoint), source_(backing) {
    fs::create_directories(backing_);
    fs::create_directories(mountPoint_);
    if (kind == ShareKind::stacked) {
        // Beside the share, hidden: a folder listing the share's parent
        // shows the share alone.
        below_ = std::make_unique<StallingVolume>(backing_, mountPoint_.parent_path() /
                                                                ("." + mountPoint_.filename().string() + "-below"));
        if (!below_->mounted()) {
            whyNot_ = "the share below: " + below_->whyNot();
            return;
        }
        source_ = below_->mountPoint();
        guardBelow();
    }
    mount();
}

// Both layers of a stacked share are served by this process: the upper
// layer's threads wait, inside the kernel, for answers of the lower layer.
// Killed (a test's time limit), this process could then never end: the lower
// layer's connection closes only once every thread has ended, and the upper
// layer's never will while it waits on it. A small process of its own ends
// the lower layer's connection as this one's main thread ends, so a killed
// test leaves no share, and no program that used it, waiting for ever.
void StallingVolume::guardBelow() {
    struct stat st {};
    if (::stat(below_->mountPoint().c_str(), &st) != 0) return;
    // Named by the kernel's own number of the device.
    const unsigned long device = (::major(st.st_dev) << 20) | ::minor(st.st_dev);
    const std::string abortFile = "/sys/fs/fuse/connections/" + std::to_string(device) + "/abort";
    const pid_t parent = ::getpid();
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGUSR2);
    const pid_t guard = ::fork();
    if (guard != 0) {
        belowGuard_ = guard;
        return;
    }
    // Only calls safe after a fork of a process with threads from here on.
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int abortFd = ::open(abortFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (abortFd > 3) ::close_range(3, unsigned(abortFd) - 1, 0);
    ::close_range(unsigned(std::max(abortFd, 2)) + 1, ~0U, 0);  // the shares' own connections among them
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
    int signal = 0;
    if (::getppid() == parent) ::sigwait(&ending, &signal);
    if (abortFd >= 0) (void)!::write(abortFd, "1", 1);
    ::_exit(0);
}

void StallingVolume::mount() {
#ifdef ORV_NO_FUSE
    whyNot_ = "built without libfuse3";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    static const fuse_operations ops = [] {
        fuse_operations o{};
        o.init = init;
        o.getattr = getattr;
        o.readdir = readdir;
        o.open = open;
        o.read = read;
        o.release = releaseFile;
        o.create = create;
        o.write = write;
        o.fsync = fsyncFile;
        o.rename = renameFile;
        o.link = linkFile;
        o.unlink = unlinkFile;
        o.mkdir = makeFolder;
        o.chmod = chmodFile;
        o.truncate = truncateFile;
        o.rmdir = removeFolder;
        o.utimens = setTimes;
        return o;
    }();
    std::vector<std::string> words = {"orv-tests", "-o", "fsname=orvstall,subtype=orvstall"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    struct fuse* f = fuse_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (!f) {
        whyNot_ = "fuse_new failed";
        return;
    }
    if (fuse_mount(f, mountPoint_.c_str()) != 0) {
        fuse_destroy(f);
        whyNot_ = "this process may not mount a FUSE file system";
        return;
    }
    fuse_ = f;
    // Stalled requests each hold a thread of the loop: enough for the
    // others (the root, a second caller) to be answered meanwhile.
    loop_ = std::thread([f] {
        fuse_loop_config* cfg = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(cfg, 64);
        fuse_loop_mt(f, cfg);
        fuse_loop_cfg_destroy(cfg);
    });
#endif
}

StallingVolume::~StallingVolume() {
    // The share below first: the threads of this one it holds come back.
    release();
    if (belowGuard_ > 0) {
        ::kill(belowGuard_, SIGKILL);
        ::waitpid(belowGuard_, nullptr, 0);
    }
#ifndef ORV_NO_FUSE
    if (fuse_) {
        fuse_exit(fuse_);
        fuse_unmount(fuse_);
        loop_.join();
        fuse_destroy(fuse_);
    }
#endif
    // A file the program still read as the connection ended is never
    // released to us; open on the share below, it would keep that share
    // mounted and its loop waiting for ever.
    std::set<int> left;
    {
        std::lock_guard<std::mutex> g(m_);
        left.swap(openFiles_);
    }
    for (int fd : left) ::close(fd);
    below_.reset();  // unmounted once nothing above it remains
}

void StallingVolume::opened(int fd) {
    std::lock_guard<std::mutex> g(m_);
    openFiles_.insert(fd);
}

void StallingVolume::closeOpened(int fd) {
    {
        std::lock_guard<std::mutex> g(m_);
        openFiles_.erase(fd);
    }
    ::close(fd);
}

void StallingVolume::stall(Stall what) {
    if (below_) return below_->stall(what);
    std::lock_guard<std::mutex> g(m_);
    stall_ = what;
    held_ = 0;
    changed_.notify_all();
}

void StallingVolume::stallWhenAsked(std::string name, Stall what) {
    if (below_) return below_->stallWhenAsked(std::move(name), what);
    std::lock_guard<std::mutex> g(m_);
    armedName_ = std::move(name);
    armed_ = what;
    armedOnOpen_ = false;
}

void StallingVolume::stallWhenOpened(std::string name, Stall what) {
    if (below_) return below_->stallWhenOpened(std::move(name), what);
    stallWhenAsked(std::move(name), what);
    std::lock_guard<std::mutex> g(m_);
    armedOnOpen_ = true;
}

void StallingVolume::release() {
    if (below_) return below_->release();
    {
        std::lock_guard<std::mutex> g(m_);
        armedName_.clear();
        armed_ = Stall::none;
    }
    stall(Stall::none);
}

int StallingVolume::held() const {
    if (below_) return below_->held();
    std::lock_guard<std::mutex> g(m_);
    return held_;
}

void StallingVolume::waitIfStalled(const char* path, bool opening) {
    std::unique_lock<std::mutex> g(m_);
    if (!armedName_.empty() && (opening || !armedOnOpen_) && std::strstr(path, armedName_.c_str())) {
        stall_ = armed_;
        held_ = 0;
        armedName_.clear();
        armed_ = Stall::none;
    }
    const auto stalls = [&] {
        return stall_ == Stall::everything || (stall_ == Stall::files && std::strcmp(path, "/") != 0);
    };
    if (!stalls()) return;
    ++held_;
    changed_.wait(g, [&] { return !stalls(); });
}

bool StallingVolume::returnsWhileStalled(const std::function<void()>& what, std::chrono::seconds limit) {
    std::mutex m;
    std::condition_variable cv;
    bool back = false, lifted = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(m);
        if (!cv.wait_for(g, limit, [&] { return back; })) {
            lifted = true;
            release();
        }
    });
    what();
    {
        std::lock_guard<std::mutex> g(m);
        back = true;
    }
    cv.notify_all();
    watchdog.join();
    return !lifted;
}

}  // namespace orv::test
