/*
 * Derives tags from raw 8-bit pixels, with no model involved. Each public analysis first checks
 * with readable that every sampled byte lies inside the buffer, then walks a coarse grid through
 * forEachSample. shadowTags counts dark and bright luma samples. dominantColors sorts each sample
 * into a ColorClass through classify and keeps the frequent chromatic classes with their English
 * and Spanish names. colorClassOf returns classify's class for a single pixel.
 */
#include "library/vision/PixelAnalyses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace orv::library::vision {

namespace {

// readable rejects pictures narrower or shorter than this, so the analyses give nothing rather
// than judge a handful of pixels.
constexpr int kMinSide = 5;

// kClassCount (twelve) sizes both the name table and the per-class counters, and the enumerators
// index both, so kNames must list its entries in this same order.
enum ColorClass { Black, White, Gray, Red, Orange, Yellow, Green, Cyan, Blue, Purple, Pink, Brown, kClassCount };

struct ClassName {
    const char* english;
    const char* spanish;
};
constexpr std::array<ClassName, kClassCount> kNames{{{"black", "negro"},
                                                     {"white", "blanco"},
                                                     {"gray", "gris"},
                                                     {"red", "rojo"},
                                                     {"orange", "naranja"},
                                                     {"yellow", "amarillo"},
                                                     {"green", "verde"},
                                                     {"cyan", "cian"},
                                                     {"blue", "azul"},
                                                     {"purple", "violeta"},
                                                     {"pink", "rosa"},
                                                     {"brown", "marron"}}};

// Whether every sampled byte lies inside the buffer.
bool readable(const Picture8& p) {
    if (p.width < kMinSide || p.height < kMinSide || p.bytesPerPixel < 3 || p.stride < p.width * p.bytesPerPixel)
        return false;
    // The last row needs only its own pixels, not a full stride: a 10 x 10 RGBA picture with a
    // 48-byte stride needs 48 * 9 + 40 = 472 bytes.
    const std::size_t need = std::size_t(p.stride) * std::size_t(p.height - 1) + std::size_t(p.width) * p.bytesPerPixel;
    return p.bytes.size() >= need;
}

// Samples (x, y) on the grid x, y = 0, s, 2s, … with s = shorter side / per
// (integer division) when the shorter side reaches `per`, else 1.
template <class Fn>
void forEachSample(const Picture8& p, int per, Fn fn) {
    const int shorter = std::min(p.width, p.height);
    // For example, a 1000 x 600 picture with per = 120 gives step 5 and 200 x 120 samples, while a
    // 90-pixel shorter side samples every pixel. The grid always includes (0, 0), so an admitted
    // picture yields at least one sample.
    const int step = shorter >= per ? shorter / per : 1;
    for (int y = 0; y < p.height; y += step) {
        const std::uint8_t* row = p.bytes.data() + std::size_t(y) * p.stride;
        for (int x = 0; x < p.width; x += step) {
            const std::uint8_t* px = row + std::size_t(x) * p.bytesPerPixel;
            fn(px[0], px[1], px[2]);
        }
    }
}

struct Classified {
    ColorClass cls;
    double saturation;
};

// Saturation is (max - min) / max on the 0..1 scale. Very dark pixels are black whatever their
// hue, and low-saturation ones are white or gray by brightness, before any hue is worked out.
Classified classify(std::uint8_t rb, std::uint8_t gb, std::uint8_t bb) {
    const double r = rb / 255.0, g = gb / 255.0, b = bb / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double delta = mx - mn;
    const double s = mx > 0 ? delta / mx : 0.0;
    if (mx < 0.1) return {Black, s};
    if (s < 0.14) return {mx > 0.85 ? White : Gray, s};
    ColorClass c;
    if (delta <= 0.0001) {
        c = Red;
    } else {
        double h;
        if (mx == r) h = std::fmod((g - b) / delta, 6.0);  // remainder with the sign of the dividend
        else if (mx == g) h = (b - r) / delta + 2;
        else h = (r - g) / delta + 4;
        double hue = 60 * h;
        // For (255, 0, 128), the red sextant gives h of about -0.5, so the hue is about -30 and
        // wraps to 330, which is Pink.
        if (hue < 0) hue += 360;
        // Pure orange (255, 128, 0) has a hue of about 30, which is Orange; the red band wraps
        // around 0, covering hues below 15 and from 345 up.
        if (hue < 15 || hue >= 345) c = Red;
        else if (hue < 45) c = Orange;
        else if (hue < 70) c = Yellow;
        else if (hue < 165) c = Green;
        else if (hue < 200) c = Cyan;
        else if (hue < 255) c = Blue;
        else if (hue < 290) c = Purple;
        else c = Pink;
    }
    // Dark, moderately saturated reds and oranges become brown: (100, 60, 40) has max 0.39,
    // saturation 0.6 and hue 20, so it is Brown rather than Orange.
    if ((c == Red || c == Orange) && s < 0.75 && mx < 0.42) c = Brown;
    return {c, s};
}

}  // namespace

std::vector<std::string> shadowTags(const Picture8& picture) {
    if (!readable(picture)) return {};
    std::size_t n = 0, dark = 0, bright = 0;
    forEachSample(picture, 140, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Luma uses the Rec. 601 weights, scaled to 0..1.
        const double l = (0.299 * r + 0.587 * g + 0.114 * b) / 255.0;
        ++n;
        dark += l < 0.2;
        bright += l > 0.6;
    });
    // Both shares are needed, so a dark picture without highlights, or a bright one with little
    // shade, gets no tag. n is never zero, because readable admitted the picture. The Spanish tag
    // comes first here, unlike the colour names.
    if (double(dark) / double(n) >= 0.25 && double(bright) / double(n) >= 0.08) return {"sombras", "shadows"};
    return {};
}

std::vector<std::string> dominantColors(const Picture8& picture) {
    if (!readable(picture)) return {};
    std::array<std::size_t, kClassCount> counts{};
    std::size_t n = 0;
    double saturationSum = 0;
    forEachSample(picture, 120, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const Classified c = classify(r, g, b);
        ++counts[c.cls];
        saturationSum += c.saturation;
        ++n;
    });
    // The colourless test uses the mean saturation over all samples, black, white and gray ones
    // included.
    if (saturationSum / double(n) < 0.08) return {"black and white", "blanco y negro", "bw", "byn"};
    std::array<int, kClassCount> order{};
    for (int i = 0; i < kClassCount; ++i) order[i] = i;
    // Classes are ordered by descending count, and stable_sort keeps enum order among equal
    // counts.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
    std::vector<std::string> names;
    int taken = 0;
    for (int c : order) {
        if (c == Black || c == White || c == Gray) continue;
        // Example with 1000 samples of blue 400, green 150, red 130 and yellow 100: the result is
        // blue, azul, green, verde, red, rojo, since yellow's 10 % is under the 12 % bar. Neutral
        // classes never count toward the three.
        if (taken < 3 && double(counts[c]) >= 0.12 * double(n)) {
            names.emplace_back(kNames[c].english);
            names.emplace_back(kNames[c].spanish);
            ++taken;
        }
    }
    return names;
}

const char* colorClassOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return kNames[classify(r, g, b).cls].english; }

}  // namespace orv::library::vision
