#include "platform/diag.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/OwnFolderQuestion.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace orv::platform {

std::string idForLog(std::string_view id) {
    const std::string shown = firstGraphemes(id, kLoggedIdGraphemes);
    const bool cut = shown.size() < id.size();
    std::string out;
    out.reserve(shown.size() + 24);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    if (cut) out += "… (" + std::to_string(id.size()) + " bytes)";
    return out;
}

std::string diagTimestamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}

bool Diag::decide(const char* envValue, bool markerExists) {
    if (envValue && std::string_view(envValue) == "1") return true;
    return markerExists;
}

fs::path Diag::markerPath() { return dataDir() / "diagnostico.txt"; }
fs::path Diag::defaultLogPath() { return stateDir() / "ORV-diagnostico.log"; }

bool Diag::markerAnswers() {
    // The data folder may lie on a share that has stopped answering: the
    // marker is looked for within the bound, and a look that does not come
    // back in time counts as no marker (the launch says why in words).
    const auto look = OwnFolderQuestion::ask([marker = dataDirPath() / "diagnostico.txt"] {
        std::error_code ec;
        return fs::exists(marker, ec);
    });
    return look->waitWithin(kOwnFolderBound).value_or(false);
}

Diag& Diag::shared() {
    static Diag d = [] {
        // The variable decides first, without a look at the disk.
        const bool on = decide(std::getenv("ORV_DIAG"), false) || markerAnswers();
        // The log folder is only created when the log is on.
        return Diag(on, on ? defaultLogPath() : fs::path());
    }();
    return d;
}

Diag::Diag(bool activo, fs::path url) : activo_(activo), url_(std::move(url)) {}

void Diag::log(std::string_view message) {
    if (!activo_) return;
    std::string line = diagTimestamp();
    line += "  ";
    line += message;
    line += '\n';
    cola_.async([this, line = std::move(line)] { write(line); });
}

void Diag::flush() { cola_.sync([] {}); }

void Diag::write(const std::string& line) {
    // Append only: the file is never truncated or replaced, and a new one is
    // private to the user from its first byte.
    int fd = ::open(url_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        ensurePrivateDir(url_.parent_path());
        fd = ::open(url_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) return;  // the line is lost; nothing is reported
    writeAll(fd, line);  // a failed write loses the line, as a full disk would
    ::close(fd);
}

}  // namespace orv::platform
