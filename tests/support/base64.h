#pragma once
// The bytes behind Base64 text (what the preview and thumbnail data URLs
// hold); "" for text that is not Base64.
#include <string>
#include <string_view>

#include "platform/base64.h"

namespace orv::test {

inline std::string unbase64(std::string_view s) { return platform::base64Decode(s).value_or(std::string()); }

}  // namespace orv::test
