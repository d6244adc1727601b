#pragma once
// The sRGB transfer curve between encoded working values and linear light,
// extended to the whole real line by odd symmetry (negative values mirror the
// positive curve; values above 1 follow the power law). Inside -1...1 a dense
// table with linear interpolation keeps per-pixel cost to a lookup.
namespace orv::adjust {

float srgbToLinearExact(float v);
float linearToSrgbExact(float v);

struct SrgbTables {
    static constexpr int kSize = 16384;
    float toLinear[kSize + 1];
    float toEncoded[kSize + 1];
};
const SrgbTables& srgbTables();

inline float tableLookup(const float* t, float v) {
    float f = v * float(SrgbTables::kSize);
    int i = int(f);
    float a = f - float(i);
    return t[i] + a * (t[i + 1] - t[i]);
}

inline float srgbToLinear(float v) {
    float a = v < 0.0f ? -v : v;
    if (!(a < 1.0f)) return srgbToLinearExact(v);
    float r = tableLookup(srgbTables().toLinear, a);
    return v < 0.0f ? -r : r;
}

inline float linearToSrgb(float v) {
    float a = v < 0.0f ? -v : v;
    if (!(a < 1.0f)) return linearToSrgbExact(v);
    float r = tableLookup(srgbTables().toEncoded, a);
    return v < 0.0f ? -r : r;
}

}  // namespace orv::adjust
