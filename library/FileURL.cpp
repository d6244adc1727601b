#include "library/FileURL.h"

namespace orv::library {

namespace {
bool keptAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
        case ')': case '*': case '+': case ',': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}
}  // namespace

std::string fileURL(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size() + 16);
    if (path.empty() || path[0] != '/') out.push_back('/');
    for (unsigned char c : path) {
        if (keptAsIs(c)) { out.push_back(char(c)); continue; }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

}  // namespace orv::library
