#include "imaging/Log.h"
#include "imaging/codec/CapturePreview.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/Metadata.h"
#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/hand_made_files.h"
#include "tests/support/not_files.h"
#include "tests/support/wide_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using namespace orv::imaging;
namespace fs = std::filesystem;

namespace {

struct BadInputTest : ::testing::Test {
    orv::test::TempHome home;
    fs::path dir = home.dir("bad");
    std::mutex m;
    std::vector<std::string> reasons;
    void SetUp() override {
        setLogSink([this](std::string_view s) {
            std::lock_guard l(m);
            reasons.emplace_back(s);
        });
    }
    void TearDown() override { setLogSink({}); }
    bool said(std::string_view what) {
        std::lock_guard l(m);
        for (const auto& r : reasons)
            if (r.find(what) != std::string::npos) return true;
        return false;
    }
    std::string allSaid() {
        std::lock_guard l(m);
        std::string all;
        for (const auto& r : reasons) all += r + "\n";
        return all;
    }
};

std::uint32_t crc32Of(const std::vector<std::uint8_t>& v) {
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : v) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(std::uint8_t(x >> s));
}

// A PNG whose header claims `w` x `h` and whose data is a few bytes.
std::vector<std::uint8_t> pngClaiming(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
    put32(ihdr, w);
    put32(ihdr, h);
    for (std::uint8_t b : {8, 2, 0, 0, 0}) ihdr.push_back(b);
    put32(v, 13);
    v.insert(v.end(), ihdr.begin(), ihdr.end());
    put32(v, crc32Of(ihdr));
    return v;
}

TEST_F(BadInputTest, RefusedFilesGiveNoneWithAReason) {
    std::vector<std::pair<std::string, fs::path>> cases;
    auto add = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        fs::path p = dir / name;
        orv::test::writeBytes(p, bytes);
        cases.emplace_back(name, p);
    };
    add("empty.jpg", {});
    add("huge.png", pngClaiming(100000, 100000));
    add("garbage.nef", std::vector<std::uint8_t>(4096, 0x5a));
    // A TIFF that claims 100000 x 100000 8-bit RGB.
    {
        auto p = orv::test::writeTiff(dir / "small.tif", orv::test::gradientImage(8, 8), {.bits = 8});
        auto bytes = orv::test::readBytes(p);
        // Patch width and length (first two SHORT/LONG entries) in the IFD.
        std::uint32_t ifd = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24);
        std::uint16_t n = bytes[ifd] | (bytes[ifd + 1] << 8);
        for (std::uint16_t i = 0; i < n; ++i) {
            std::uint8_t* e = &bytes[ifd + 2 + 12 * i];
            std::uint16_t tag = e[0] | (e[1] << 8), type = e[2] | (e[3] << 8);
            if (tag == 256 || tag == 257) {
                std::uint32_t big = 100000;
                if (type == 3) { e[8] = 0xa0; e[9] = 0x86; }  // 100000 does not fit a SHORT: use 34464
                else std::memcpy(e + 8, &big, 4);
            }
        }
        add("huge.tif", bytes);
    }
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        reasons.clear();
        EXPECT_FALSE(decodeImage(path).has_value());
        EXPECT_FALSE(decodeLinearNegative(path, 1000).has_value());
        EXPECT_FALSE(reasons.empty());
    }
    EXPECT_FALSE(nativeSize(dir / "empty.jpg").has_value());
    EXPECT_FALSE(decodeImage(dir / "does-not-exist.png").has_value());
}

// A 64 x 64 grey TIFF laid out as scanners write it, its directory first,
// then its pixels in four strips or sixteen tiles; cut short in the third.
fs::path cutGreyTiff(const fs::path& dir, bool tiled) {
    using orv::test::TiffField;
    constexpr std::uint16_t S = orv::test::kTiffShort, L = orv::test::kTiffLong;
    const std::uint32_t units = tiled ? 16 : 4, unitBytes = 64 * 64 / units, offsets = 300, dataAt = 512;
    std::vector<TiffField> fields{{256, S, 1, 64}, {257, S, 1, 64}, {258, S, 1, 8}, {259, S, 1, 1}, {262, S, 1, 1}};
    if (tiled)
        fields.insert(fields.end(), {{277, S, 1, 1}, {322, S, 1, 16}, {323, S, 1, 16}, {324, L, units, offsets},
                                     {325, L, units, offsets + 4 * units}});
    else
        fields.insert(fields.end(), {{273, L, units, offsets}, {277, S, 1, 1}, {278, S, 1, 16},
                                     {279, L, units, offsets + 4 * units}});
    orv::test::HandMadeFile f;
    f.tiffHeader(8);
    f.directory(8, fields);
    std::vector<std::uint8_t> where;
    for (std::uint32_t u = 0; u < units; ++u)
        for (int k = 0; k < 4; ++k) where.push_back(std::uint8_t((dataAt + u * unitBytes) >> (8 * k)));
    for (std::uint32_t u = 0; u < units; ++u)
        for (int k = 0; k < 4; ++k) where.push_back(std::uint8_t(unitBytes >> (8 * k)));
    f.put(offsets, where);
    std::vector<std::uint8_t> pixels(std::size_t(dataAt) + 64 * 64);
    for (std::size_t i = dataAt; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7);
    pixels.resize(dataAt + 2 * unitBytes + unitBytes / 2);
    f.put(dataAt, {pixels.begin() + dataAt, pixels.end()});
    return f.write(dir / (tiled ? "cut-tiles.tif" : "cut-strips.tif"));
}

// A TIFF cut short says so, and names no part by libtiff's row counter,
// which a fresh handle leaves at -1.
TEST_F(BadInputTest, ACutTiffSaysItEndsEarly) {
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        const fs::path file = cutGreyTiff(home.dir(tiled ? "tiles" : "strips"), tiled);
        for (const auto& [way, decode] : std::vector<std::pair<const char*, std::function<bool()>>>{
                 {"whole", [&] { return decodeImage(file).has_value(); }},
                 {"reduced", [&] { return decodeLinearNegative(file, 24).has_value(); }},
             }) {
            SCOPED_TRACE(way);
            reasons.clear();
            EXPECT_FALSE(decode());
            EXPECT_TRUE(said("the file ends early")) << allSaid();
            EXPECT_FALSE(said("4294967295")) << allSaid();
        }
    }
}

TEST_F(BadInputTest, TruncatedAndFlippedFixturesNeverCrash) {
    const Image src = orv::test::gradientImage(48, 40);
    const std::vector<fs::path> fixtures = {
        orv::test::writeJpeg(dir / "f.jpg", src),
        orv::test::writePng(dir / "f.png", src, 16),
        orv::test::writeTiff(dir / "f.tif", src, {.bits = 16}),
        orv::test::writeTiff(dir / "t.tif", src, {.bits = 8, .tiled = true}),
        orv::test::writeHeic(dir / "f.heic", src),
        orv::test::writeDng(dir / "f.dng", src),
    };
    std::mt19937 rng(1234);  // fixed seed: the same mutations every run
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.string());
        const auto bytes = orv::test::readBytes(f);
        ASSERT_GT(bytes.size(), 64u);
        const fs::path mutant = dir / ("m" + f.extension().string());
        // Truncations: every file cut at a few points must decode to none or
        // to an image of the right size, never crash.
        for (double frac : {0.0, 0.01, 0.1, 0.3, 0.5, 0.9, 0.99}) {
            orv::test::writeBytes(mutant, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::size_t(bytes.size() * frac)));
            auto d = decodeImage(mutant);
            if (d) {
                EXPECT_FALSE(d->empty());
            }
            (void)nativeSize(mutant);
            (void)readMetadata(mutant);
        }
        // Flips: random bytes overwritten, headers included.
        for (int round = 0; round < 25; ++round) {
            auto copy = bytes;
            const int flips = 1 + int(rng() % 8);
            for (int i = 0; i < flips; ++i) {
                // Half the flips land in the first 256 bytes, where headers live.
                std::size_t at = (rng() & 1) ? rng() % std::min<std::size_t>(256, copy.size()) : rng() % copy.size();
                copy[at] = std::uint8_t(rng());
            }
            orv::test::writeBytes(mutant, copy);
            auto d = decodeImage(mutant, [] { DecodeOptions o; o.maxDim = 32; return o; }());
            if (d) {
                EXPECT_LE(std::max(d->width(), d->height()), 32);
            }
            (void)nativeSize(mutant);
        }
    }
}

// A valid picture a million pixels wide, read for a small size: its reduction
// band would be past the largest picture the image type takes, so every
// decode entry refuses it as an unreadable file, with a logged reason, and
// no exception reaches the caller. The same file read at a size whose band
// fits still decodes.
constexpr int kWide = 1 << 20;

DecodeOptions at(int maxDim, DecodeOptions::Color color = DecodeOptions::Color::WorkingP3) {
    DecodeOptions o;
    o.maxDim = maxDim;
    o.color = color;
    return o;
}

TEST_F(BadInputTest, AWidePictureIsRefusedByEveryDecodeEntry) {
    const std::vector<fs::path> files = {
        orv::test::writeWideTiff(dir / "wide.tif", kWide, 64),
        orv::test::writeWidePng(dir / "wide.png", kWide, 64),
        orv::test::writeWidePng(dir / "interlaced.png", kWide, 64, true),
    };
    const std::vector<std::pair<std::string, std::function<bool(const fs::path&)>>> entries = {
        {"decodeFile at 1600", [](const fs::path& p) { return decodeFile(p, at(1600)).has_value(); }},
        {"decodeImage linear at 256",
         [](const fs::path& p) { return decodeImage(p, at(256, DecodeOptions::Color::LinearP3)).has_value(); }},
        {"rawBase", [](const fs::path& p) { return rawBase(p).has_value(); }},
        {"decodeLinearNegative", [](const fs::path& p) { return decodeLinearNegative(p, 1600).has_value(); }},
        {"decodeLinearNegativeInBands", [](const fs::path& p) { return decodeLinearNegativeInBands(p, 1600).has_value(); }},
        {"decodeLinearNegativeSamples",
         [&](const fs::path& p) { return decodeLinearNegativeSamples(p, 1600, [](Size) { return 4; }).has_value(); }},
    };
    for (const auto& file : files) {
        for (const auto& [name, decode] : entries) {
            SCOPED_TRACE(file.filename().string() + " through " + name);
            reasons.clear();
            bool decoded = true;
            EXPECT_NO_THROW(decoded = decode(file));
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(said("image too large"));
        }
    }
}

TEST_F(BadInputTest, AWidePictureWhoseBandFitsStillDecodes) {
    // A tenth of the width: its band at the same size is well inside the limit.
    const fs::path file = orv::test::writeWidePng(dir / "narrower.png", kWide / 10, 4);
    const auto d = decodeFile(file, at(1600));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->nativeWidth, kWide / 10);
    EXPECT_EQ(d->image.width(), 1600);
    EXPECT_FALSE(said("image too large"));
}

}  // namespace

// Paths that name no regular file, whatever their extension says: a FIFO
// (which no one writes), a terminal (which no one types into) and a folder.
// Every reader of originals refuses each at once; none waits on it.
TEST_F(BadInputTest, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
    std::vector<fs::path> odd, fifos;
    std::vector<std::unique_ptr<orv::test::Terminal>> terminals;
    int made = 0;
    for (const char* ext : {".jpg", ".png", ".tif", ".heic", ".dng"}) {
        const fs::path fifo = dir / ("fifo" + std::to_string(++made) + ext);
        ASSERT_TRUE(orv::test::makeFifo(fifo));
        fifos.push_back(fifo);
        const fs::path folder = dir / ("folder" + std::to_string(++made) + ext);
        fs::create_directory(folder);
        const fs::path link = dir / ("terminal" + std::to_string(++made) + ext);
        terminals.push_back(std::make_unique<orv::test::Terminal>(link));
        odd.insert(odd.end(), {fifo, folder});
        if (*terminals.back()) odd.push_back(link);
    }
    const std::pair<const char*, std::function<bool(const fs::path&)>> readers[] = {
        {"decodeFile", [](const fs::path& p) { return decodeFile(p).has_value(); }},
        {"decodeImage reduced", [](const fs::path& p) { return decodeImage(p, {.maxDim = 64}).has_value(); }},
        {"decodeLinearNegative", [](const fs::path& p) { return decodeLinearNegative(p, 0).has_value(); }},
        {"decodeLinearNegativeInBands", [](const fs::path& p) { return decodeLinearNegativeInBands(p, 64).has_value(); }},
        {"rawBase", [](const fs::path& p) { return rawBase(p).has_value(); }},
        {"capturePreview", [](const fs::path& p) { return capturePreview(p, 256).has_value(); }},
        {"nativeSize", [](const fs::path& p) { return nativeSize(p).has_value(); }},
        {"readMetadata", [](const fs::path& p) { return readMetadata(p).has_value(); }},
        {"decodePeakBytes", [](const fs::path& p) { return decodePeakBytes(p) != 0; }},
        {"sniffFormat", [](const fs::path& p) { return sniffFormat(p) != FileFormat::Unknown; }},
        {"platform::readFile", [](const fs::path& p) { return orv::platform::readFile(p).has_value(); }},
    };
    for (const auto& path : odd) {
        for (const auto& [name, read] : readers) {
            auto done = std::async(std::launch::async, read, path);
            if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << name << " waits on " << path.filename();
                // Let every stuck reader go, so that the failure ends.
                for (const auto& f : fifos) orv::test::releaseFifo(f);
                for (auto& t : terminals) t->hangUp();
                return;
            }
            EXPECT_FALSE(done.get()) << name << " read " << path.filename();
        }
    }
}
