/*
 * Encodes and strictly decodes padded standard Base64, using a 256-entry reverse table that is
 * built at compile time.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace orv::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for a character of the alphabet, -1 for any other byte.
constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kValues = makeValues();

}  // namespace

void base64Append(std::string& out, std::string_view bytes) {
    const std::size_t head = out.size();
    // Sized up front: every started group of three bytes gives four characters, e.g. 5 bytes give
    // (5+2)/3*4 = 8.
    out.resize(head + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + head;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make one 24-bit value, which is read as four 6-bit indexes from the top.
        const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // The missing bytes count as zero: one byte left gives two characters and "==", two bytes give
    // three characters and "=".
    if (const std::size_t rest = bytes.size() - i) {
        const unsigned v = (unsigned(p[i]) << 16) | (rest == 2 ? unsigned(p[i + 1]) << 8 : 0u);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    base64Append(out, bytes);
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // "=" is looked for only in the last two places; anywhere earlier it maps to -1 and fails
    // below.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    // Three bytes per group, minus one per "=", e.g. 8 characters ending in one "=" give 6 - 1 = 5
    // bytes.
    out.resize(text.size() / 4 * 3 - pad);
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t whole = pad ? text.size() - 4 : text.size();
    for (std::size_t i = 0; i < whole; i += 4) {
        const int a = kValues[p[i]], b = kValues[p[i + 1]], c = kValues[p[i + 2]], d = kValues[p[i + 3]];
        // The OR is negative when any value is -1, so one test refuses every byte outside the
        // alphabet.
        if ((a | b | c | d) < 0) return std::nullopt;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        *o++ = char(v >> 16);
        *o++ = char((v >> 8) & 0xFF);
        *o++ = char(v & 0xFF);
    }
    if (pad) {
        const std::size_t i = whole;
        const int a = kValues[p[i]], b = kValues[p[i + 1]];
        // With two "=" the third character is not read and counts as zero.
        const int c = pad == 1 ? kValues[p[i + 2]] : 0;
        if ((a | b | c) < 0) return std::nullopt;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6);
        // Bits the padding leaves over must be zero: one text, one meaning.
        if (pad == 2 ? (v & 0xFFFF) != 0 : (v & 0xFF) != 0) return std::nullopt;
        *o++ = char(v >> 16);
        if (pad == 1) *o++ = char((v >> 8) & 0xFF);
    }
    return out;
}

}  // namespace orv::platform
