#include "library/thumbnails/ThumbnailVersions.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

namespace orv::library {

namespace {

// Counters by the hash of the file name (thumbs/<id>.jpg; a record may
// spell the folder differently from the writer). Two names may share one:
// a write then also changes the other's URL, which costs the page one
// needless load and never shows a stale picture. A fixed table needs no
// lock on the listing's many reads and never grows.
constexpr std::size_t kCounters = std::size_t(1) << 18;
std::array<std::atomic<std::uint32_t>, kCounters> counters{};

std::atomic<std::uint32_t>& counterOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return counters[std::hash<std::string_view>{}(name) & (kCounters - 1)];
}

std::string makeRunToken() {
    std::random_device random;
    std::uint64_t bits = (std::uint64_t(random()) << 32) ^ random();
    bits ^= std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    static const char* hex = "0123456789abcdef";
    std::string token(16, '0');
    for (int i = 15; i >= 0; --i, bits >>= 4) token[std::size_t(i)] = hex[bits & 15];
    return token;
}

const std::string& runToken() {
    static const std::string token = makeRunToken();
    return token;
}

}  // namespace

void noteThumbnailWritten(const std::filesystem::path& path) {
    counterOf(path.native()).fetch_add(1, std::memory_order_acq_rel);
}

void appendThumbnailVersion(std::string& out, std::string_view path) {
    const std::uint32_t n = counterOf(path).load(std::memory_order_acquire);
    out += runToken();
    out += '-';
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

}  // namespace orv::library
