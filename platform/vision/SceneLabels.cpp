/*
 * Turns CenterNet class heat maps into scene labels. labelsFromHeat takes each class's highest
 * heat minus kHeatOffset, keeps the positive ones sorted by confidence, and maps their COCO names
 * through vocabularyLabel. For the person class it also counts peaks on the first plane to add
 * "people" or "crowd". Labels are deduplicated, so classes that share a vocabulary word keep the
 * highest confidence.
 */
#include "platform/vision/SceneLabels.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orv::platform::vision {

namespace {

// The array order is the detector's class order; cocoName reads it by index, with person at 0.
constexpr std::array<std::string_view, kCocoClasses> kCoco = {
    "person", "bicycle", "car", "motorcycle", "airplane", "bus", "train", "truck", "boat", "traffic light",
    "fire hydrant", "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow",
    "elephant", "bear", "zebra", "giraffe", "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee",
    "skis", "snowboard", "sports ball", "kite", "baseball bat", "baseball glove", "skateboard", "surfboard",
    "tennis racket", "bottle", "wine glass", "cup", "fork", "knife", "spoon", "bowl", "banana", "apple",
    "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza", "donut", "cake", "chair", "couch",
    "potted plant", "bed", "dining table", "toilet", "tv", "laptop", "mouse", "remote", "keyboard",
    "cell phone", "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase",
    "scissors", "teddy bear", "hair drier", "toothbrush"};

// Only where the tag vocabulary has the better word; "orange" in particular
// must not read as the colour.
constexpr std::pair<std::string_view, std::string_view> kToVocabulary[] = {
    {"motorbike", "motorcycle"}, {"stop sign", "sign"},       {"backpack", "bag"},
    {"handbag", "bag"},          {"tie", "clothing"},         {"skis", "skiing"},
    {"sports ball", "ball"},     {"surfboard", "surfing"},    {"tennis racket", "tennis"},
    {"wine glass", "wine"},      {"banana", "fruit"},         {"apple", "fruit"},
    {"orange", "fruit"},         {"broccoli", "vegetable"},   {"carrot", "vegetable"},
    {"sandwich", "food"},        {"hot dog", "food"},         {"donut", "dessert"},
    {"couch", "furniture"},      {"potted plant", "plant"},   {"dining table", "table"},
    {"laptop", "computer"},      {"cell phone", "phone"},     {"teddy bear", "toy"},
};

}  // namespace

std::string_view cocoName(int index) {
    // Any index outside 0..79 gives an empty view.
    return index >= 0 && index < kCocoClasses ? kCoco[std::size_t(index)] : std::string_view();
}

std::string_view vocabularyLabel(std::string_view name) {
    // A linear scan of the small table; the first matching name wins.
    for (const auto& [from, to] : kToVocabulary)
        if (from == name) return to;
    return name;
}

int countPeaks(const float* heat, int side) {
    int peaks = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float v = heat[std::size_t(y) * side + x];
            // Written as !(v > kPeakHeat) so that NaN cells are skipped as well.
            if (!(v > kPeakHeat)) continue;
            bool peak = true;
            // A plateau counts once: equal heat wins only against later neighbours.
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1 && peak; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((!dx && !dy) || nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
                    const float n = heat[std::size_t(ny) * side + nx];
                    // "Earlier" means rows above, or cells to the left on the same row: the cells
                    // the scan has already visited.
                    const bool earlier = dy < 0 || (dy == 0 && dx < 0);
                    // Example: two adjacent cells both at 0.5. The left one sees an equal but
                    // later neighbour and stays a peak; the right one sees an equal earlier
                    // neighbour and is dropped, so the pair counts once.
                    if (n > v || (earlier && n == v)) peak = false;
                }
            peaks += peak;
        }
    return peaks;
}

std::vector<SceneLabel> labelsFromHeat(const float* heat, int classes, int side) {
    struct Found { int cls; float confidence; };
    std::vector<Found> found;
    const std::size_t plane = std::size_t(side) * side;
    for (int c = 0; c < std::min(classes, kCocoClasses); ++c) {
        const float* h = heat + plane * std::size_t(c);
        // A side of 0 gives an empty plane. top is then 0, which fails the offset test, and
        // max_element never runs on an empty range.
        const float top = plane ? *std::max_element(h, h + plane) : 0.0f;
        // Example: a top heat of 0.42 gives confidence 0.27, while a top of 0.15 or below adds
        // nothing.
        if (top - kHeatOffset > 0) found.push_back({c, top - kHeatOffset});
    }
    // stable_sort keeps class order among equal confidences, so ties go to the lower class index.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.confidence > b.confidence; });

    std::vector<SceneLabel> out;
    auto add = [&out](std::string_view label, float confidence) {
        // Example: banana at 0.4 and apple at 0.3 both map to "fruit"; banana comes first after
        // sorting, so "fruit" keeps 0.4.
        if (std::none_of(out.begin(), out.end(), [&](const SceneLabel& l) { return l.label == label; }))
            out.push_back({std::string(label), confidence});
    };
    for (const Found& f : found) {
        add(vocabularyLabel(cocoName(f.cls)), f.confidence);
        // Only the person class looks for group labels, and it appears at most once in found, so
        // the peaks are counted once.
        if (f.cls != 0) continue;
        const int people = countPeaks(heat, side);
        // Eight or more peaks give both "people" and "crowd", each at the person confidence.
        if (people >= 3) add("people", f.confidence);
        if (people >= 8) add("crowd", f.confidence);
    }
    return out;
}

}  // namespace orv::platform::vision
