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

}  // namespace orv::imaging
