#include "develop/FailureLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/paths.h"

namespace orv::develop {

std::filesystem::path previewLogPath() { return platform::stateDir() / "ORV-previa.log"; }

std::string isoTimestampUTC(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];  // room for any int the fields could hold
    // Only numeric fields: the text does not depend on the locale.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void apuntarFalloPrevia(std::string_view message) {
    const std::string text(message);
    ::syslog(LOG_NOTICE, "ORV previa: %s", text.c_str());

    const std::string line = isoTimestampUTC(std::time(nullptr)) + "  " + text + "\n";
    // One write(2) in append mode per line keeps lines of concurrent
    // callers whole without a lock.
    const int fd = ::open(previewLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace orv::develop
