#pragma once
// Decodes Base64 text (what the preview and thumbnail data URLs hold); empty
// when the text is not valid Base64.
#include <string>
#include <string_view>

#include "platform/base64.h"

namespace orv::test {

inline std::string unbase64(std::string_view s) { return platform::decodeBase64(s).value_or(std::string()); }

}  // namespace orv::test
