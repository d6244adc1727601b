#include "develop/FailureLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/paths.h"

namespace orv::develop {

std::filesystem::path previewLogPath() { return platform::stateDir() / "ORV-previa.log"; }

void apuntarFalloPrevia(std::string_view message) {
    const std::string text(message);
    ::syslog(LOG_NOTICE, "ORV previa: %s", text.c_str());

    const std::string line = platform::isoTimestampUTC(std::time(nullptr)) + "  " + text + "\n";
    // One write(2) in append mode per line keeps lines of concurrent
    // callers whole without a lock.
    const int fd = ::open(previewLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace orv::develop
