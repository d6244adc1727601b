#pragma once
// Timestamps written into files, records and file names. Only numeric
// fields, so the text is the same in every locale.
#include <ctime>
#include <string>

namespace orv::platform {

// "yyyy-MM-ddTHH:mm:ssZ" in UTC.
std::string isoTimestampUTC(std::time_t t);
// "yyyyMMdd-HHmmss" in local time (names of set-aside files).
std::string localStamp(std::time_t t);

}  // namespace orv::platform
