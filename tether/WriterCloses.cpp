#include "tether/WriterCloses.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orv::tether {

namespace {

// A write after a close reopens the question; a file created is open for
// writing until its close is heard.
constexpr std::uint32_t kWritten = IN_MODIFY | IN_CREATE;
// Moved in under its name: a program that writes a temporary and renames it
// into place hands over a whole file.
constexpr std::uint32_t kDone = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr std::uint32_t kGone = IN_DELETE | IN_MOVED_FROM;

}  // namespace

WriterCloses::WriterCloses(const std::string& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    if (::inotify_add_watch(fd_, folder.c_str(), kWritten | kDone | kGone | IN_ONLYDIR | IN_EXCL_UNLINK) < 0)
        stopListening();
}

WriterCloses::~WriterCloses() { stopListening(); }

void WriterCloses::stopListening() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void WriterCloses::update() {
    alignas(inotify_event) char buf[64 * 1024];
    while (fd_ >= 0) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing more now (EAGAIN)
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                closed_.clear();  // closes were lost: none is known any more
                continue;
            }
            if (e->mask & IN_IGNORED) {
                // The folder went (removed, unmounted): nothing more will be heard.
                closed_.clear();
                stopListening();
                return;
            }
            if (e->len == 0) continue;
            const std::string name(e->name);  // padded with NULs by the kernel
            if (e->mask & kGone) closed_.erase(name);
            else if (e->mask & kWritten) closed_[name] = false;
            else if (e->mask & kDone) closed_[name] = true;
        }
    }
}

bool WriterCloses::closed(const std::string& name) const {
    auto it = closed_.find(name);
    return it != closed_.end() && it->second;
}

}  // namespace orv::tether
