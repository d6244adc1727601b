// Grease-pencil marks: the seeded generator, the embedded artwork, colour
// codes, the kinds an entry asks for, tinting, placement and the caches.
#include "output/PencilMarks.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/json.h"

namespace orv::output {
namespace {

namespace bj = boost::json;

TEST(SemillaGrasa, FnvSeedAndLcgSequence) {
    SemillaGrasa abc("abc");
    EXPECT_EQ(abc.state(), 440920331u);
    EXPECT_NEAR(abc.sig(), 0.980517, 1e-6);
    EXPECT_EQ(abc.state(), 4211288814u);
    EXPECT_EQ(SemillaGrasa("").state(), 2166136261u);
    // UTF-8 bytes, not characters: "ñ" is two bytes.
    SemillaGrasa a("\u00f1"), b("\u00f1");
    EXPECT_NE(a.state(), SemillaGrasa("n").state());
    for (int i = 0; i < 5; ++i) {
        const double x = a.sig();
        EXPECT_EQ(x, b.sig());
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
}

// Each of the five kinds in the embedded JSON has two versions, each a PNG with its recorded width
// and height, and marcaTenida decodes one into an image of four bytes per pixel whose alpha
// carries the pencil stroke.
TEST(PencilArtwork, TwoGreyAlphaVersionsOfEveryKind) {
    const auto root = json::parse(marcasLapizJSON());
    ASSERT_TRUE(root && root->is_object());
    const char* kinds[] = {"esquinas", "circulo", "rayado", "cruz", "punto"};
    // Exactly five kinds sit at the top level, so a kind added to the artwork fails here until it
    // is also listed in kinds.
    ASSERT_EQ(root->as_object().size(), 5u);
    for (const char* kind : kinds) {
        ASSERT_EQ(versionesDe(kind), 2) << kind;
        for (int v = 0; v < 2; ++v) {
            const auto& version = root->at(kind).at("v").at(std::size_t(v)).as_object();
            // The PNG header is grey + alpha, 8 bits.
            const std::string png(version.at("png").as_string());
            ASSERT_GT(png.size(), 40u);
            auto image = marcaTenida(kind, v, "b");
            ASSERT_TRUE(image) << kind << v;
            EXPECT_EQ(image->width, version.at("w").as_int64());
            EXPECT_EQ(image->height, version.at("h").as_int64());
            EXPECT_GE(image->width, 553);
            EXPECT_LE(image->width, 620);
            EXPECT_GE(image->height, 401);
            EXPECT_LE(image->height, 537);
            // Some stroke, some clear paper, and texture (partial alpha).
            int clear = 0, solid = 0, partial = 0;
            for (int y = 0; y < image->height; ++y)
                for (int x = 0; x < image->width; ++x) {
                    // Alpha is the fourth byte of each pixel, and rows are stride bytes apart,
                    // which can be more than width times four.
                    const unsigned a = image->pixels[std::size_t(y) * image->stride + x * 4 + 3];
                    (a == 0 ? clear : a > 200 ? solid : partial)++;
                }
            EXPECT_GT(clear, 0) << kind;
            EXPECT_GT(solid, 1000) << kind;
            EXPECT_GT(partial, 1000) << kind;
        }
    }
    // An unknown kind reports zero versions, and an unknown kind or an out-of-range version gives
    // an empty pointer rather than an image.
    EXPECT_EQ(versionesDe("estrella"), 0);
    EXPECT_FALSE(marcaTenida("punto", 2, "v"));
    EXPECT_FALSE(marcaTenida("punto", -1, "v"));
    EXPECT_FALSE(marcaTenida("estrella", 0, "v"));
}

TEST(PencilMarks, ColourCodesTable) {
    struct Case {
        bj::object entry;
        std::string code;
    };
    const Case cases[] = {
        {{}, "v"},
        {{{"ko", "b"}}, "b"},
        {{{"ko", "a"}}, "a"},
        {{{"ko", "z"}}, "v"},
        {{{"ko", 2}}, "v"},
        {{{"ko", nullptr}}, "v"},
        {{{"kx", "a"}}, "v"},  // another key's code
    };
    // Only the strings "b" and "a" under the asked key are kept. A missing key, an unknown letter,
    // a number, null, or a code under another key all fall back to "v".
    for (const Case& c : cases) EXPECT_EQ(lapizCode(c.entry, "ko"), c.code) << bj::serialize(c.entry);
    EXPECT_EQ(lapizSrgb("a"), (std::array<double, 3>{0.875, 0.655, 0.173}));
    // An unknown code gets the same colour as "v".
    EXPECT_EQ(lapizSrgb("?"), lapizSrgb("v"));
}

TEST(PencilMarks, KindsInDrawingOrder) {
    auto kinds = [](const bj::object& entry) {
        std::string out;
        // Each mark prints as kind, suffix and colour key run together, so a pick reads "circulo",
        // ":o" and "ko" as "circulo:oko".
        for (const auto& m : marksOf(entry)) out += m.kind + m.suffix + m.colourKey + " ";
        return out;
    };
    struct Case {
        bj::object entry;
        std::string kinds;
    };
    // A pick flag gives a circle and a reject flag a cross, drawn first. Then c, t and p give
    // corners, hatching and a dot in that order. A value of 0.5 counts while 0.4 does not, and a
    // "maybe" flag draws nothing.
    const Case cases[] = {
        {{{"flag", "pick"}, {"c", 1}, {"t", 1}, {"p", 1}}, "circulo:oko esquinas:ckc rayado:tkt punto:pkp "},
        {{{"p", 1}, {"flag", "reject"}}, "cruz:xkx punto:pkp "},
        {{{"flag", "maybe"}, {"c", 0.4}}, ""},
        {{{"c", 0.5}}, "esquinas:ckc "},
        // Another type counts as absent.
        {{{"flag", 1}, {"c", "1"}, {"t", true}, {"p", bj::array{1}}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kinds(c.entry), c.kinds) << bj::serialize(c.entry);
}

TEST(PencilMarks, TintKeepsTheAlphaAndTruncatesTheColour) {
    auto white = marcaTenida("punto", 0, "b");
    auto amber = marcaTenida("punto", 0, "a");
    ASSERT_TRUE(white && amber);
    // A second request for the same kind, version and colour returns the same pointer instead of a
    // new image.
    EXPECT_EQ(marcaTenida("punto", 0, "a"), amber) << "made once, then cached";
    const sheet::Rgb p3 = sheet::fromSrgb(0.875, 0.655, 0.173);
    // The target colour is converted by fromSrgb and truncated to 0–255, so a component of 0.5
    // gives 127.
    const unsigned R = unsigned(p3[0] * 255), G = unsigned(p3[1] * 255), B = unsigned(p3[2] * 255);
    int checked = 0;
    for (std::size_t i = 0; i + 3 < amber->pixels.size(); i += 4) {
        const unsigned A = amber->pixels[i + 3];
        ASSERT_EQ(A, white->pixels[i + 3]);
        // Clear and fully opaque pixels prove nothing about scaling, so they are skipped. After a
        // couple of thousand checks the rest are skipped too.
        if (A == 0 || A == 255 || checked > 2000) continue;
        // Premultiplied ARGB32 in memory order B, G, R, A.
        ASSERT_EQ(amber->pixels[i + 2], A * R / 255);
        ASSERT_EQ(amber->pixels[i + 1], A * G / 255);
        ASSERT_EQ(amber->pixels[i + 0], A * B / 255);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST(PencilMarks, PlacementIsRepeatableAndStaysNearItsBox) {
    for (const char* kind : {"esquinas", "circulo", "rayado", "cruz", "punto"})
        for (const char* id : {"a", "IMG_0001", "\u00f1and\u00fa"}) {
            // Two generators seeded with the same id plus ":o" must place the mark identically,
            // including for non-ASCII ids.
            SemillaGrasa s1(std::string(id) + ":o"), s2(std::string(id) + ":o");
            const auto a = placeMark(kind, s1, 40, 120), b = placeMark(kind, s2, 40, 120);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->version, b->version);
            EXPECT_EQ(a->degrees, b->degrees);
            EXPECT_EQ(a->scale, b->scale);
            EXPECT_LE(std::abs(a->degrees), 2.5);
            EXPECT_GE(a->scale, 0.97);
            EXPECT_LT(a->scale, 1.03);
            // Fitted inside the box, touching two of its sides.
            const auto box = *cajaMarca(kind);
            // The kind's box is given in fractions of a 150 by 100 window, so a box.w of 0.2 is 30
            // units wide.
            const double bw = box.w * 150, bh = box.h * 100;
            EXPECT_LE(a->dw, bw + 1e-9);
            EXPECT_LE(a->dh, bh + 1e-9);
            // The mark is scaled to fit while keeping its proportions, so one of its two sides
            // equals the box exactly.
            EXPECT_TRUE(std::abs(a->dw - bw) < 1e-9 || std::abs(a->dh - bh) < 1e-9) << kind;
            EXPECT_DOUBLE_EQ(a->cx, 40 + box.x * 150 + bw / 2);
            EXPECT_DOUBLE_EQ(a->cy, 120 + box.y * 100 + bh / 2);
        }
    // The generator decides: r1 turns, r2 scales, r3 picks the version.
    SemillaGrasa abc("abc");
    const auto m = placeMark("punto", abc, 0, 0);
    SemillaGrasa ref("abc");
    // These are three draws, in order, from a reference generator on the same seed.
    const double r1 = ref.sig(), r2 = ref.sig(), r3 = ref.sig();
    ASSERT_TRUE(m);
    // r1 maps to a turn within ±2.5 degrees, so r1 of 0.2 gives 1.5 degrees.
    EXPECT_DOUBLE_EQ(m->degrees, (0.5 - r1) * 5);
    EXPECT_DOUBLE_EQ(m->scale, 0.97 + 0.06 * r2);
    // r3 times two picks a version, capped at 1, so r3 of 0.7 gives version 1.
    EXPECT_EQ(m->version, std::min(1, int(r3 * 2)));
}

TEST(PencilMarks, CachesAreSharedSafelyAcrossThreads) {
    std::vector<std::shared_ptr<const TintedMark>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&got, t] { got[std::size_t(t)] = marcaTenida("rayado", 1, "a"); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
        ASSERT_TRUE(g);
        EXPECT_EQ(g, got[0]);
    }
}

}  // namespace
}  // namespace orv::output
