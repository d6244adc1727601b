/*
 * Builds lcms2 matrix-shaper profiles of the three spaces from their D65 primaries and curves, and
 * uses them in three ways: saved once as the bytes written into files, as references an embedded
 * profile is matched against, and as the destination of a float transform that converts an image
 * in place.
 */
#include "imaging/color/Icc.h"

#include "imaging/Log.h"
#include "imaging/Parallel.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <memory>

namespace orv::imaging {

namespace {

// A null handle is skipped, so a failed open needs no special case.
struct ProfileCloser {
    void operator()(void* p) const { if (p) cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

// sRGB, and any value not listed, takes the sRGB primaries.
cmsCIExyYTRIPLE primariesXyY(ColorSpace s) {
    switch (s) {
        case ColorSpace::DisplayP3: return {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
        case ColorSpace::AdobeRGB: return {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
        case ColorSpace::SRGB: break;
    }
    return {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
}

const char* profileName(ColorSpace s) {
    switch (s) {
        case ColorSpace::DisplayP3: return "Display P3";
        case ColorSpace::AdobeRGB: return "Adobe RGB (1998)";
        case ColorSpace::SRGB: break;
    }
    return "sRGB IEC61966-2.1";
}

// The white is D65. Linear gives gamma 1, Adobe RGB the power 563/256, and the others lcms2's
// type-4 parametric curve with the sRGB constants; one curve serves all three channels.
ProfilePtr buildProfile(ColorSpace s, Encoding enc) {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim = primariesXyY(s);
    cmsToneCurve* curve = nullptr;
    if (enc == Encoding::Linear) {
        curve = cmsBuildGamma(nullptr, 1.0);
    } else if (s == ColorSpace::AdobeRGB) {
        curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    } else {
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    ProfilePtr prof(cmsCreateRGBProfile(&white, &prim, curves));
    cmsFreeToneCurve(curve);
    if (!prof) return prof;
    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    // Linear profiles get " Linear" appended to the name, e.g. "Display P3 Linear".
    cmsMLUsetASCII(desc, "en", "US", enc == Encoding::Linear ? (std::string(profileName(s)) + " Linear").c_str()
                                                               : profileName(s));
    cmsWriteTag(prof.get(), cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    cmsSetHeaderRenderingIntent(prof.get(), INTENT_PERCEPTUAL);
    return prof;
}

// Asks for the size first, then writes the bytes; any failure or a zero size gives an empty
// vector.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(p, nullptr, &n) || n == 0) return {};
    std::vector<std::uint8_t> bytes(n);
    if (!cmsSaveProfileToMem(p, bytes.data(), &n)) return {};
    return bytes;
}

// A missing tag on either side never counts as close.
bool close(const cmsCIEXYZ* a, const cmsCIEXYZ* b, double tol) {
    return a && b && std::fabs(a->X - b->X) < tol && std::fabs(a->Y - b->Y) < tol && std::fabs(a->Z - b->Z) < tol;
}

}  // namespace

const std::vector<std::uint8_t>& iccProfile(ColorSpace space) {
    // Built once on first use; slot i is ColorSpace(i), so the enum's order fixes the slots, and a
    // space whose profile failed to build or save has an empty entry.
    static const std::array<std::vector<std::uint8_t>, 3> bytes = [] {
        std::array<std::vector<std::uint8_t>, 3> b;
        for (int i = 0; i < 3; ++i) {
            ProfilePtr p = buildProfile(ColorSpace(i), Encoding::Encoded);
            if (p) b[i] = saveProfile(p.get());
        }
        return b;
    }();
    return bytes[int(space)];
}

std::optional<ColorSpace> recognizeIcc(std::span<const std::uint8_t> icc) {
    if (icc.empty()) return std::nullopt;
    ProfilePtr in(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    // Only RGB matrix-shapers go on, since the loop reads their colorant and TRC tags.
    if (!in || cmsGetColorSpace(in.get()) != cmsSigRgbData || !cmsIsMatrixShaper(in.get())) return std::nullopt;
    // Tried in this order; the first full match wins.
    for (ColorSpace s : {ColorSpace::SRGB, ColorSpace::DisplayP3, ColorSpace::AdobeRGB}) {
        ProfilePtr ref = buildProfile(s, Encoding::Encoded);
        if (!ref) continue;
        bool match = true;
        for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
            auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(in.get(), tag));
            auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(ref.get(), tag));
            if (!close(a, b, 2e-3)) { match = false; break; }
        }
        if (!match) continue;
        // The reference's three curves are one curve, so its red TRC stands for all of them; each
        // input channel is sampled at six points and must stay within 1e-3 of it.
        auto* refCurve = static_cast<const cmsToneCurve*>(cmsReadTag(ref.get(), cmsSigRedTRCTag));
        for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
            auto* c = static_cast<const cmsToneCurve*>(cmsReadTag(in.get(), tag));
            if (!c || !refCurve) { match = false; break; }
            for (float v : {0.02f, 0.1f, 0.3f, 0.5f, 0.8f, 1.0f})
                if (std::fabs(cmsEvalToneCurveFloat(c, v) - cmsEvalToneCurveFloat(refCurve, v)) > 1e-3f) match = false;
        }
        if (match) return s;
    }
    return std::nullopt;
}

bool convertFromIcc(Image& img, std::span<const std::uint8_t> icc, ColorSpace to, Encoding toEnc) {
    // An empty image succeeds without opening the profile.
    if (img.empty()) return true;
    ProfilePtr in(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    if (!in || cmsGetColorSpace(in.get()) != cmsSigRgbData) {
        logReason("icc: embedded profile unreadable or not RGB");
        return false;
    }
    ProfilePtr out = buildProfile(to, toEnc);
    if (!out) return false;
    // NOCACHE makes the transform safe to share between the row bands.
    cmsHTRANSFORM t = cmsCreateTransform(in.get(), TYPE_RGBA_FLT, out.get(), TYPE_RGBA_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    // Every failure returns before a pixel is written. Rows are transformed in place with alpha
    // copied through, and the transform is deleted after forEachRowBand returns.
    if (!t) {
        logReason("icc: no transform from the embedded profile");
        return false;
    }
    const int w = img.width();
    forEachRowBand(img.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) cmsDoTransform(t, img.row(y), img.row(y), cmsUInt32Number(w));
    });
    cmsDeleteTransform(t);
    return true;
}

}  // namespace orv::imaging
