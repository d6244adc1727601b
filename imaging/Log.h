#pragma once
// Why a decode or encode gave nothing. Every refusal in imaging/ is reported
// here with the file and the reason; the application routes it to its log.
#include <functional>
#include <string>
#include <string_view>

namespace orv::imaging {

using LogSink = std::function<void(std::string_view message)>;

// Replaces the sink (default: one line on standard error). Thread-safe.
void setLogSink(LogSink sink);
// Reports one reason; callers keep it short: "<what>: <path>: <why>".
void logReason(std::string_view message);

// The first reason reported on this thread while it lives (every reason is
// still logged): for a caller that tells the photographer why a file gave
// nothing, in the decoder's own words. Catchers nest; the innermost hears.
class FirstReason {
public:
    FirstReason();
    ~FirstReason();
    FirstReason(const FirstReason&) = delete;
    FirstReason& operator=(const FirstReason&) = delete;

    // The reason as reported ("" when none was).
    const std::string& text() const { return first_; }
    // Its "<why>" for `path`: what follows "<path>: " in it, or all of it.
    std::string why(std::string_view path) const;

private:
    friend void logReason(std::string_view message);
    FirstReason* outer_;
    std::string first_;
};

}  // namespace orv::imaging
