#pragma once
// Base64 (RFC 4648, standard alphabet, padded, no line breaks): the one
// encoder of the program (data URLs, live frames) and a strict decoder for
// text that arrives from outside (a camera's live frames). The decoder takes
// only whole four-character groups of the alphabet, "=" padding only at the
// end and zero bits where the padding leaves some: any other text is refused,
// so damaged frames are told apart from good ones rather than half-decoded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

std::string base64Encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out` (a prefix such as a data URL's
// header is written once, without a second copy of the text).
void base64Append(std::string& out, std::string_view bytes);
// The same for raw bytes. A string whose capacity already holds the result
// is not reallocated, so a caller reusing one string per frame never allocates.
inline void base64Append(std::string& out, const void* data, std::size_t size) {
    base64Append(out, std::string_view(static_cast<const char*>(data), size));
}
// None unless `text` is strict Base64 as above; "" decodes to "".
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace orv::platform
