#include "imaging/Log.h"

#include <cstdio>
#include <mutex>

namespace orv::imaging {

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LogSink& sink() {
    static LogSink s;
    return s;
}
}  // namespace

void setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

void logReason(std::string_view message) {
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(message);
        return;
    }
    std::fprintf(stderr, "orv imaging: %.*s\n", int(message.size()), message.data());
}

}  // namespace orv::imaging
