#include "tests/fuzz/FuzzSupport.h"

#include "imaging/Log.h"
#include "tests/support/TempHome.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace orv::fuzz {

const std::filesystem::path& home() {
    // Made once, before any input, and kept for the process: the program's
    // folders (data, caches, logs) all land inside it.
    static const test::TempHome kept;
    static const bool quiet = [] {
        imaging::setLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    return kept.root();
}

std::filesystem::path inputFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path p = home() / name;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "wb"), std::fclose);
    if (!f || (size && std::fwrite(data, 1, size, f.get()) != size)) throw std::runtime_error("cannot write " + p.string());
    return p;
}

}  // namespace orv::fuzz
