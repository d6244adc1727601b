// engine/records.h — the engine's value records and their one JSON coding.
//
// Density analyses, conversion settings, roll references, pooled roll colours
// and emulsion profiles travel between the engine, the catalog, the roll files
// and tether ingest; every reader and writer goes through the functions here so
// the coding cannot drift. Reading is all-or-nothing: a record with a missing
// required key, a key of the wrong JSON type, a fraction in an integer field or
// a number a float cannot hold yields no record at all. Writing refuses
// non-finite numbers (the JSON writer fails the whole value).
//
// The records keep whatever array shapes they were given; code that reads a
// curve or a base checks the shape at the point of use (see hasColorShape()).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

namespace orv::engine {

// A rectangle normalised to an image (fractions of width and height, origin at
// the top left). Width or height may be negative when a caller built it so;
// the standardised accessors give the smallest corner and the sizes.
struct NormRect {
    double x = 0, y = 0, w = 0, h = 0;
    double minX() const { return w < 0 ? x + w : x; }
    double minY() const { return h < 0 ? y + h : y; }
    double width() const { return w < 0 ? -w : w; }
    double height() const { return h < 0 ? -h : h; }
    bool operator==(const NormRect&) const = default;
};

using FloatRows = std::vector<std::vector<float>>;

// The density analysis of one negative: film-base transmission (red, green,
// blue), per-channel control points mapping each channel's density to
// green-equivalent density, black and white points, and the optional
// percentiles and median chroma spread.
struct DensityAnalysis {
    std::vector<float> base;
    FloatRows ctrlX;
    FloatRows ctrlY;
    float bp = 0;
    float wp = 0;
    std::optional<FloatRows> labPcts;
    std::optional<float> medChroma;

    bool operator==(const DensityAnalysis&) const = default;

    // Three base values and three curves (x and y rows for each channel):
    // what every consumer of an analysis needs before indexing into it.
    bool hasColorShape() const { return base.size() >= 3 && ctrlX.size() >= 3 && ctrlY.size() >= 3; }
    // Whether a conversion can make a picture with it: the colour shape, a
    // film base that passes light in every channel, every density (curve
    // points, black and white points, percentiles) finite and within what a
    // negative can hold, and the black point not above the white point. The
    // one rule every conversion (tables, pooled colours) and every report of
    // a damaged stored analysis reads; a record can be readable and still
    // fail it (a zero base converts to black, an absurd curve to one colour).
    bool convertible() const;

    // Green-equivalent density of `x` for channel 0..2. A channel index
    // outside the curves, or a curve with fewer than two points, is the
    // identity; x and y rows of different lengths use the shorter.
    float curve(int channel, float x) const;
    // Whether the points may be interpolated as they stand.
    static bool curvaSana(const std::vector<float>& xs, const std::vector<float>& ys);
    // The value at x of the curve repaired to be monotone.
    static float curvaMonotona(const std::vector<float>& xs, const std::vector<float>& ys, float x);

    static std::optional<DensityAnalysis> fromJson(const boost::json::value& v);
    boost::json::value toJson() const;
    // Appends the text json::write(toJson()) gives, without building the
    // value; false (`out` then holds a partial text) on a non-finite number.
    bool appendJson(std::string& out) const;
    // Text forms (a catalog record keeps the analysis as JSON text).
    static std::optional<DensityAnalysis> parse(std::string_view text);
    std::optional<std::string> serialize() const;
};

// One channel's curve made ready for many evaluations (the 4096 entries of a
// table, every sample of an analysis): exactly the values of
// analysis.curve(channel, x), with the checks, and the monotone repair a
// damaged curve needs, done once instead of on every call. Keeps pointers
// into the analysis, which must outlive it.
class ChannelCurve {
public:
    ChannelCurve(const DensityAnalysis& analysis, int channel);
    float operator()(float x) const;

    // The repaired curve: points merged and pooled until y never falls.
    struct Monotone {
        std::vector<double> x, y;
        float at(float v) const;
    };
    static Monotone repaired(const std::vector<float>& xs, const std::vector<float>& ys);

private:
    enum class Kind { identity, points, repaired } kind_ = Kind::identity;
    const std::vector<float>* xs_ = nullptr;
    const std::vector<float>* ys_ = nullptr;
    std::size_t n_ = 0;
    Monotone monotone_;
};

// A photo's conversion settings for the density engine. All zero is neutral.
struct DensityConvParams {
    double exposure = 0;
    double red = 0;
    double blue = 0;
    double warmth = 0;
    std::int64_t profile = 0;
    double lab = 0;
    double vib = 0;
    double sky = 0;
    double contrast = 0;
    double shadows = 0;
    double highlights = 0;
    double rangoAltas = 0;
    double baseR = 0;
    double baseG = 0;
    double baseB = 0;
    double bn = 0;
    std::int64_t bnFiltro = 0;
    double sombrasMagenta = 0;

    static const DensityConvParams neutral;

    // Doubles compare as numbers: -0 equals 0 and a NaN field equals nothing,
    // so a record holding NaN is equal to no record, itself included.
    bool operator==(const DensityConvParams&) const = default;
    bool isNeutral() const { return *this == DensityConvParams{}; }

    // The fixed film base, when all three of baseR/G/B are greater than 0.
    std::optional<std::array<float, 3>> baseFija() const;
    // Black-and-white channel weights, when bn is greater than 0.
    std::optional<std::array<float, 3>> pesosBN() const;
    bool hasTone() const { return contrast != 0 || shadows != 0 || highlights != 0; }

    // The slider response: sign(t)·|t|^1.7 with t = v/100 limited to -1..1
    // (NaN acts as +1), computed in double and given as float.
    static float slider(double v);
    float expD() const;
    float redD() const;
    float blueD() const;
    float warmT() const;
    float labS() const;
    float vibK() const;
    float skyS() const;
    float contrastK() const;
    float shadowsK() const;
    float highlightsK() const;

    // The text of these settings inside cache keys: empty when neutral,
    // otherwise "|cp…". Sliders that differ below the printed precision share
    // a key, so a cache must also compare exactKey() on a hit.
    std::string cacheKey() const;
    // A lossless text of all eighteen fields (shortest round-trip numbers):
    // equal texts mean equal settings (NaN aside).
    std::string exactKey() const;

    static std::optional<DensityConvParams> fromJson(const boost::json::value& v);
    boost::json::value toJson() const;
    static std::optional<DensityConvParams> parse(std::string_view text);
    std::optional<std::string> serialize() const;
};

// The reference analysis shared by the photos of one roll.
struct RollReference {
    DensityAnalysis analysis;
    bool syncExposure = false;
    std::string refPhotoId;
    std::string refName;

    bool operator==(const RollReference&) const = default;
    static std::optional<RollReference> fromJson(const boost::json::value& v);
    boost::json::value toJson() const;
    // As DensityAnalysis::appendJson, with json::Bytes::keep: a name that is
    // not UTF-8 is written back byte for byte.
    bool appendJson(std::string& out) const;
};

// The colour balance pooled over the analyses of one roll.
struct PooledColor {
    static constexpr int K = 12;  // sample points per channel in devN

    float ratioR = 0;
    float ratioB = 0;
    FloatRows devN;
    std::int64_t n = 0;

    bool operator==(const PooledColor&) const = default;
    // Three rows of at least K deviations: what applying the colour needs.
    bool hasColorShape() const;
    static std::optional<PooledColor> fromJson(const boost::json::value& v);
    boost::json::value toJson() const;
};

// A named, saved analysis the library can apply to a roll as its reference.
struct EmulsionProfile {
    std::string name;
    DensityAnalysis analysis;
    bool syncExposure = false;

    bool operator==(const EmulsionProfile&) const = default;
    static std::optional<EmulsionProfile> fromJson(const boost::json::value& v);
    boost::json::value toJson() const;
};

// The roll files as whole values: an object from roll name to record (or an
// array of profiles). A single invalid entry makes the whole value unreadable,
// so a damaged file is never half-loaded and then overwritten.
using RollRefMap = std::unordered_map<std::string, RollReference>;
using RollColorMap = std::unordered_map<std::string, PooledColor>;
std::optional<RollRefMap> rollRefsFromJson(const boost::json::value& v);
boost::json::value rollRefsToJson(const RollRefMap& m);
std::optional<RollColorMap> rollColorsFromJson(const boost::json::value& v);
boost::json::value rollColorsToJson(const RollColorMap& m);
std::optional<std::vector<EmulsionProfile>> emulsionProfilesFromJson(const boost::json::value& v);
boost::json::value emulsionProfilesToJson(const std::vector<EmulsionProfile>& profiles);

// Records of the classic per-stock inversion; never written anywhere.

struct ChannelAnalysis {
    double rBlack = 0, gBlack = 0, bBlack = 0;
    double rWhite = 0, gWhite = 0, bWhite = 0;
    double rMean = 0, gMean = 0, bMean = 0;
    bool detectedBW = false;
    std::optional<NormRect> contentRect;
    bool operator==(const ChannelAnalysis&) const = default;
};

enum class ToneProfile { linear, linearGamma, logarithmic, standard };

struct FilmCharacter {
    ToneProfile toneProfile = ToneProfile::linearGamma;
    double warmth = 0;
    double tintShift = 0;
    double saturationBoost = 0;
    double shadowWarmth = 0;
    double highlightWarmth = 0;
    double shadowGreen = 0;
    double highlightMagenta = 0;
    double labFade = 0;
    double labGlow = 0;
    double blacksAdjust = 0;
    double whitesAdjust = 0;
    double lightsAdjust = 0;
    double darksAdjust = 0;
    bool isBW = false;
    bool operator==(const FilmCharacter&) const = default;
};

}  // namespace orv::engine
