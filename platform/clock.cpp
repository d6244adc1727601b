/*
 * Turns a time_t into numeric text, in UTC or local time, through one helper whose formats take
 * six ints in year-to-second order.
 */
#include "platform/clock.h"

#include <cstdio>

namespace orv::platform {

namespace {
std::string format(const std::tm& tm, const char* fmt) {
    char buf[80];  // room for any int the fields could hold
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03.
    std::snprintf(buf, sizeof buf, fmt, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}
}  // namespace

std::string isoTimestampUTC(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return format(tm, "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

std::string localStamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return format(tm, "%04d%02d%02d-%02d%02d%02d");
}

}  // namespace orv::platform
