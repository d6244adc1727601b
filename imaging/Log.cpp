/*
 * Sends each reason to a replaceable sink under one mutex, falling back to standard error. The
 * first reason on a thread is also stored in the innermost live FirstReason, found through a
 * thread-local chain linked by outer_.
 */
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
thread_local FirstReason* tCatcher = nullptr;
}  // namespace

FirstReason::FirstReason() : outer_(tCatcher) { tCatcher = this; }

FirstReason::~FirstReason() { tCatcher = outer_; }

std::string FirstReason::why(std::string_view path) const {
    const std::string marker = std::string(path) + ": ";
    // For "decode: a.raw: bad header", why("a.raw") gives "bad header".
    const auto at = path.empty() ? std::string::npos : first_.find(marker);
    return at == std::string::npos ? first_ : first_.substr(at + marker.size());
}

void setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

void logReason(std::string_view message) {
    // Only the thread's own catcher is touched, so this needs no lock, and later reasons leave it
    // unchanged.
    if (tCatcher && tCatcher->first_.empty()) tCatcher->first_ = std::string(message);
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(message);
        return;
    }
    std::fprintf(stderr, "orv imaging: %.*s\n", int(message.size()), message.data());
}

}  // namespace orv::imaging
