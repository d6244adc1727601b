// From class heat maps to labels, without the network: synthetic heat maps
// pin the offset, the order, the vocabulary and the people/crowd peaks.
#include "platform/vision/SceneLabels.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace orv::platform::vision;

constexpr int kSide = 16;

struct Heat {
    std::vector<float> v = std::vector<float>(std::size_t(kCocoClasses) * kSide * kSide, 0.02f);
    float& at(int cls, int x, int y) { return v[(std::size_t(cls) * kSide + y) * kSide + x]; }
};

int classOf(std::string_view name) {
    for (int i = 0; i < kCocoClasses; ++i)
        if (cocoName(i) == name) return i;
    ADD_FAILURE() << "no COCO class " << name;
    return 0;
}

std::vector<std::pair<std::string, float>> flat(const std::vector<SceneLabel>& labels) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& l : labels) out.emplace_back(l.label, l.confidence);
    return out;
}

TEST(SceneLabels, OffsetOrderVocabularyAndOneLabelPerWord) {
    Heat h;
    h.at(classOf("dog"), 3, 3) = 0.50f;          // 0.35
    h.at(classOf("car"), 9, 2) = 0.31f;          // 0.16: kept, the tagger's 0.15 will keep it too
    h.at(classOf("cell phone"), 1, 1) = 0.45f;   // phone 0.30
    h.at(classOf("orange"), 5, 5) = 0.40f;       // fruit 0.25, then apple's fruit is not repeated
    h.at(classOf("apple"), 6, 6) = 0.20f;
    h.at(classOf("truck"), 7, 7) = 0.15f;        // exactly the offset: confidence 0, dropped
    h.at(classOf("toothbrush"), 8, 8) = 0.10f;   // below the offset
    const auto got = flat(labelsFromHeat(h.v.data(), kCocoClasses, kSide));
    ASSERT_EQ(got.size(), 4u);
    const char* order[] = {"dog", "phone", "fruit", "car"};
    const float conf[] = {0.35f, 0.30f, 0.25f, 0.16f};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, order[i]);
        EXPECT_NEAR(got[i].second, conf[i], 1e-6);
    }
}

TEST(SceneLabels, VocabularyTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"motorbike", "motorcycle"}, {"cell phone", "phone"}, {"laptop", "computer"}, {"orange", "fruit"},
        {"dining table", "table"},   {"potted plant", "plant"}, {"teddy bear", "toy"}, {"sports ball", "ball"},
        {"dog", "dog"},              {"truck", "truck"},       {"parking meter", "parking meter"}};
    for (auto [from, to] : cases) EXPECT_EQ(vocabularyLabel(from), to) << from;
    EXPECT_EQ(cocoName(0), "person");
    EXPECT_EQ(cocoName(79), "toothbrush");
    EXPECT_EQ(cocoName(80), "");
    EXPECT_EQ(cocoName(-1), "");
}

// Person peaks on a blurred-looking map: each peak a 3 × 3 bump, so only its
// centre is a local maximum.
TEST(SceneLabels, PeopleAndCrowdFromPersonPeaks) {
    struct Case { int peaks; float height; std::vector<std::string> labels; } cases[] = {
        {1, 0.9f, {"person"}},
        {2, 0.9f, {"person"}},
        {3, 0.9f, {"person", "people"}},
        {7, 0.9f, {"person", "people"}},
        {8, 0.9f, {"person", "people", "crowd"}},
        {8, 0.30f, {"person"}},  // peaks must rise above 0.30
    };
    for (const auto& c : cases) {
        Heat h;
        for (int p = 0; p < c.peaks; ++p) {
            const int cx = 1 + (p % 4) * 4, cy = 1 + (p / 4) * 4;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (cx + dx >= 0 && cy + dy >= 0) h.at(0, cx + dx, cy + dy) = c.height * 0.8f;
            h.at(0, cx, cy) = c.height;
        }
        EXPECT_EQ(countPeaks(h.v.data(), kSide), c.height > kPeakHeat ? c.peaks : 0);
        std::vector<std::string> got;
        for (const auto& l : labelsFromHeat(h.v.data(), kCocoClasses, kSide)) got.push_back(l.label);
        EXPECT_EQ(got, c.labels) << c.peaks << " peaks of " << c.height;
    }
}

TEST(SceneLabels, PlateausCountOnceAndEdgesCount) {
    struct Case { std::vector<std::pair<int, int>> hot; int peaks; } cases[] = {
        {{{4, 4}, {5, 4}}, 1},                  // two equal neighbours: one person
        {{{4, 4}, {5, 5}, {4, 5}, {5, 4}}, 1},  // a 2 × 2 plateau
        {{{0, 0}, {15, 15}, {0, 15}}, 3},       // corners are peaks too
        {{{2, 2}, {4, 2}}, 2},                  // one pixel apart: two
    };
    for (const auto& c : cases) {
        std::vector<float> heat(kSide * kSide, 0.0f);
        for (auto [x, y] : c.hot) heat[std::size_t(y) * kSide + x] = 0.7f;
        EXPECT_EQ(countPeaks(heat.data(), kSide), c.peaks);
    }
}

}  // namespace
