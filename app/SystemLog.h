#pragma once
// The few host events that always reach the operating system's log (launch,
// reveal, termination, web-process death), whether or not the diagnostic
// log is on. They are also echoed to standard error for whoever started us.
#include <syslog.h>

#include <cstdio>
#include <string>

namespace orv::app {

inline void systemLog(const std::string& line) {
    static const bool opened = (openlog("orvane", LOG_PID, LOG_USER), true);
    (void)opened;
    syslog(LOG_NOTICE, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace orv::app
