/*
 * Serves the manual film-base pick: one cached linear decode per path and rotation, a
 * gamma-encoded JPEG of it scaled to the automatic base reference, and a click classifier that
 * probes patches around the click against that reference. baseNegativo and muestrearBase each call
 * baseLineal first, so a click that follows the picture of the same key reuses its decode. The
 * cache holds one entry, replaced whenever a different key decodes successfully.
 */
#include "develop/BasePicking.h"

#include <memory>
#include <mutex>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <boost/json.hpp>
#include <tbb/parallel_for.h>

#include "develop/FastPreview.h"
#include "imaging/codec/Encode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/geometry/Geometry.h"
#include "platform/json.h"

namespace orv::develop {

namespace {

constexpr double kBaseMaxDim = 1600;
constexpr float kFactorMesa = 1.25f;
constexpr float kFactorNaranja = 1.3f;
constexpr std::size_t kMinTramos = 3;
constexpr float kNaranjaFuerte = 1.6f;
constexpr float kLuzMax = 2.5f;
constexpr int kRadio = 4;  // 9 x 9 patch
// Probe offsets in normalised coordinates: the click itself, then a ring of four at 0.012 and a
// ring of four at 0.024 along each axis.
constexpr std::array<std::array<double, 2>, 9> kSondas{{{0, 0},
                                                        {0.012, 0},
                                                        {-0.012, 0},
                                                        {0, 0.012},
                                                        {0, -0.012},
                                                        {0.024, 0},
                                                        {-0.024, 0},
                                                        {0, 0.024},
                                                        {0, -0.024}}};

std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string bordeText(const std::array<float, 3>& ref) {
    return fixed(ref[0], 4) + " " + fixed(ref[1], 4) + " " + fixed(ref[2], 4);
}

std::optional<std::array<float, 3>> patchMean(const BaseLineal& b, double x, double y) {
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
    // The centre is clamped inside the picture, so x = 1 lands on the last column; the patch then
    // shrinks at the edges, there to 5 columns instead of 9.
    const int cx = std::min(b.w - 1, int(x * b.w));
    const int cy = std::min(b.h - 1, int(y * b.h));
    const int x0 = std::max(0, cx - kRadio), x1 = std::min(b.w - 1, cx + kRadio);
    const int y0 = std::max(0, cy - kRadio), y1 = std::min(b.h - 1, cy + kRadio);
    double s[3] = {0, 0, 0};
    int n = 0;
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) {
            const float* p = b.px.pixel(xx, yy);
            s[0] += p[0];
            s[1] += p[1];
            s[2] += p[2];
            ++n;
        }
    // n is zero only when the picture has no rows or no columns.
    if (n == 0) return std::nullopt;
    return std::array<float, 3>{float(s[0] / n), float(s[1] / n), float(s[2] / n)};
}

}  // namespace

ClicBase clasificarClicBase(double x, double y, const std::array<float, 3>& ref, bool bn, float umbralOscuro,
                            const PatchMedia& media) {
    ClicBase out;
    int luz = 0, oscuro = 0;
    for (std::size_t i = 0; i < kSondas.size(); ++i) {
        const double px = x + kSondas[i][0], py = y + kSondas[i][1];
        // Probes falling outside the picture are skipped, not counted as dark or light.
        if (px < 0 || px > 1 || py < 0 || py > 1) continue;
        const auto m = media(px, py);
        if (!m) continue;
        const auto& c = *m;
        // Only green is compared with the reference. Above 1.25 times its green counts as light.
        // Below umbralOscuro times it, or red under blue on colour film, counts as dark. Anything
        // else is accepted.
        if (c[1] > kFactorMesa * ref[1]) {
            ++luz;
        } else if (c[1] < umbralOscuro * ref[1] || (!bn && c[0] < c[2])) {
            if (i == 0) return {"oscuro", {}};
            ++oscuro;
        } else {
            out.muestras.push_back(c);
        }
    }
    // Ties between light and dark probes reject as oscuro; for example, 2 accepted, 3 light and 2
    // dark gives mesa.
    if (out.muestras.size() < kMinTramos) return {oscuro < luz ? "mesa" : "oscuro", {}};
    out.motivo = "ok";
    return out;
}

std::shared_ptr<const BaseLineal> BasePicker::baseLineal(const std::string& path, std::int64_t rot) {
    // The key uses rot as given, so 1 and 5 map to the same steps yet are separate keys.
    const std::string clave = path + "|r" + std::to_string(rot);
    std::shared_ptr<const BaseLineal> cached;
    {
        std::lock_guard<std::mutex> g(m_);
        // The lock covers only the key check and the swap, while decoding runs outside it. Two
        // callers on the same new key may therefore both decode, and the later one's entry stays.
        if (entry_ && clave_ == clave) cached = entry_;
    }
    if (cached) return cached;
    if (path.empty()) return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    // Counted before decoding, so a failed attempt still counts.
    ++decodes_;
    auto neg = imaging::decodeLinearNegative(path, kBaseMaxDim);
    if (!neg) return nullptr;
    // A rot of -1 gives 3 steps, and 6 gives 2.
    const int steps = int(((rot % 4) + 4) % 4);
    auto px = imaging::renderLinearPixels(imaging::rotate90Steps(*neg, steps));
    if (!px) return nullptr;
    BaseLineal b;
    b.borde = engine::referenciaBorde(*px, true);
    b.w = px->width();
    b.h = px->height();
    b.px = std::move(*px);
    auto entry = std::make_shared<const BaseLineal>(std::move(b));
    {
        std::lock_guard<std::mutex> g(m_);
        entry_ = entry;
        clave_ = clave;
    }
    return entry;
}

std::string BasePicker::baseNegativo(const std::string& path, std::int64_t rot) {
    const auto b = baseLineal(path, rot);
    if (!b) return R"({"error":"no_se_pudo"})";
    // The floor keeps a zero reference green from dividing by zero. Dividing by 1.15 times it puts
    // the reference green at about 0.87 linear, so the base itself sits just below white.
    const float g = std::max(b->borde.ref[1], 1e-4f);
    const float div = g * 1.15f;
    imaging::Image pic(b->w, b->h);
    tbb::parallel_for(0, b->h, [&](int y) {
        const float* in = b->px.row(y);
        float* out = pic.row(y);
        for (int x = 0; x < b->w; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = std::min(in[4 * x + c] / div, 1.0f);
                // Negative and NaN values become 0.
                if (!(v > 0)) v = 0;
                // Whole bytes as the picture shows them; the encoder keeps them.
                out[4 * x + c] = std::clamp(std::round(std::pow(v, 0.45454544f) * 255.0f), 0.0f, 255.0f) / 255.0f;
            }
            out[4 * x + 3] = 1;
        }
    });
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Jpeg;
    o.quality = 0.85;
    o.space = imaging::ColorSpace::SRGB;
    const auto jpeg = imaging::encodeImage(pic, o);
    if (!jpeg) return R"({"error":"no_se_pudo"})";
    return json::write(boost::json::object{{"imagen", jpegDataURL(*jpeg)}, {"w", b->w}, {"h", b->h}})
        .value_or(R"({"error":"no_se_pudo"})");
}

std::string BasePicker::muestrearBase(const std::string& path, std::int64_t rot, double x, double y,
                                      const std::string& filmStock) {
    const std::string error = R"({"ok":false,"motivo":"error"})";
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return error;
    const auto b = baseLineal(path, rot);
    if (!b) return error;
    const auto& ref = b->borde.ref;
    // Treated as black-and-white when the stock says so or the reference red is under 1.3 times
    // its blue.
    const bool bn = filmStock == "bw" || ref[0] < kFactorNaranja * ref[2];
    const auto clic = clasificarClicBase(x, y, ref, bn, kUmbralOscuro,
                                         [&](double px, double py) { return patchMean(*b, px, py); });
    const std::string nombre = std::filesystem::path(path).filename().string();
    if (clic.motivo != "ok") {
        if (log_)
            log_("BASE A MANO: " + nombre + " · clic (" + fixed(x, 3) + ", " + fixed(y, 3) + ") rechazado: " +
                 clic.motivo + " (borde de referencia " + bordeText(ref) + ")");
        return json::write(boost::json::object{{"ok", false}, {"motivo", clic.motivo}}).value_or(error);
    }
    std::array<float, 3> med{};
    const std::size_t n = clic.muestras.size();
    for (int c = 0; c < 3; ++c) {
        std::vector<float> v;
        v.reserve(n);
        for (const auto& m : clic.muestras) v.push_back(m[std::size_t(c)]);
        std::sort(v.begin(), v.end());
        // v[n / 2] is the upper median for even counts: four samples give the third smallest.
        med[std::size_t(c)] = v[n / 2];
    }
    float k = 1;
    // Only on a strongly orange reference, with red above 1.6 times blue, is a median darker in
    // green than the reference brightened, all three channels by one factor capped at 2.5. A
    // reference green of 0.4 with a median green of 0.2 gives 2, while a median green of 0.1 would
    // give 4 and is held to 2.5.
    if (ref[0] > kNaranjaFuerte * ref[2] && med[1] > 0 && med[1] < ref[1]) {
        k = std::min(ref[1] / med[1], kLuzMax);
        for (float& m : med) m *= k;
    }
    if (log_)
        log_("BASE A MANO: " + nombre + " · " + fixed(med[0], 4) + " " + fixed(med[1], 4) + " " + fixed(med[2], 4) +
             " (borde de referencia " + bordeText(ref) + (b->borde.mesa ? ", mesa aparte" : "") + ") · " +
             std::to_string(n) + " tramos · luz ×" + fixed(k, 2));
    return json::write(boost::json::object{{"ok", true},
                                           {"baseR", double(med[0])},
                                           {"baseG", double(med[1])},
                                           {"baseB", double(med[2])},
                                           {"tramos", n}})
        .value_or(error);
}

}  // namespace orv::develop
