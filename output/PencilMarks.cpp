/*
 * Draws pencil-style marks on a sheet's frames from artwork held as JSON, each kind of mark a list
 * of versions carrying a base64 PNG silhouette. drawFrameMarks asks marksOf which marks an entry
 * calls for, seeds a SemillaGrasa from the frame id and the mark's suffix, lets placeMark pick a
 * version and fit it into the mark's box, and paints the silhouette tinted by marcaTenida. The
 * parsed artwork, the decoded silhouettes and the tinted copies live in one cache under a single
 * mutex, filled on first use and shared by every thread. Because the seed depends only on the
 * text, a frame's marks come out the same on every draw.
 */
#include "output/PencilMarks.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base64.h"
#include "platform/json.h"
#include "platform/jsonread.h"

namespace orv::output {

namespace bj = boost::json;

// FNV-1a over the bytes of the text; a hash of 0 becomes 1 so the seed is never zero.
SemillaGrasa::SemillaGrasa(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    s_ = h == 0 ? 1 : h;
}

// A linear congruential step; the new state divided by 2^32 is returned as the next fraction.
double SemillaGrasa::sig() {
    s_ = s_ * 1664525u + 1013904223u;
    return double(s_) / 4294967296.0;
}

// Each box is a fraction of the frame (x, y, width, height); placeMark scales x and width by 150
// and y and height by 100, so "punto" covers 30×20 units starting at (111, 6) from the frame's
// corner. An unknown kind gives none, and placeMark then draws nothing.
std::optional<MarkBox> cajaMarca(std::string_view kind) {
    if (kind == "circulo") return MarkBox{0.02, 0.03, 0.96, 0.94};
    if (kind == "cruz") return MarkBox{0.01, 0.01, 0.98, 0.98};
    if (kind == "esquinas") return MarkBox{0.03, 0.04, 0.94, 0.92};
    if (kind == "rayado") return MarkBox{0.04, 0.06, 0.92, 0.88};
    if (kind == "punto") return MarkBox{0.74, 0.06, 0.20, 0.20};
    return std::nullopt;
}

// Only the exact strings "b" and "a" are kept; a missing member, a non-string or any other text
// gives "v".
std::string lapizCode(const bj::object& entry, std::string_view key) {
    const bj::value* v = json::member(entry, key);
    if (v && v->is_string() && (v->get_string() == "b" || v->get_string() == "a")) return std::string(v->get_string());
    return "v";
}

// Any code other than "b" or "a" gets the third colour, so it matches what lapizCode falls back
// to.
std::array<double, 3> lapizSrgb(std::string_view code) {
    if (code == "b") return {0.937, 0.914, 0.863};
    if (code == "a") return {0.875, 0.655, 0.173};
    return {0.447, 0.184, 0.216};
}

namespace {

// The parsed artwork and both image caches are shared by every sheet that
// draws marks, whichever thread it runs on.
struct Caches {
    std::mutex mu;
    std::optional<bj::object> root;  // none until parsed
    std::map<std::string, std::shared_ptr<const TintedMark>, std::less<>> silhouettes;
    std::map<std::string, std::shared_ptr<const TintedMark>, std::less<>> tinted;
};

Caches& caches() {
    static Caches c;
    return c;
}

// Called with the lock held. A failed parse is tried again next time.
const bj::array* versionsLocked(Caches& c, std::string_view kind) {
    // The root is set only after a parse that yields an object, so a failed parse leaves it empty
    // and the next call parses again.
    if (!c.root) {
        auto parsed = json::parse(marcasLapizJSON());
        if (parsed && parsed->is_object()) c.root = std::move(parsed->get_object());
    }
    if (!c.root) return nullptr;
    const bj::value* k = json::member(*c.root, kind);
    if (!k || !k->is_object()) return nullptr;
    const bj::value* v = json::member(k->get_object(), "v");
    if (!v || !v->is_array()) return nullptr;
    // A single entry that is not an object rejects the whole list, so callers may call
    // get_object() on every item without checking.
    for (const auto& item : v->get_array())
        if (!item.is_object()) return nullptr;
    return &v->get_array();
}

struct PngReader {
    std::string_view bytes;
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    // The read position never goes past the buffer, so this subtraction cannot wrap; a PNG that
    // asks for more than remains fails with a read error.
    if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// The white-with-alpha silhouette as premultiplied ARGB32 (white at alpha A
// is A in every component).
std::shared_ptr<const TintedMark> decodePng(std::string_view png) {
    PngReader reader{png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
    std::shared_ptr<TintedMark> out;
    // A PNG without alpha decodes to another format and is refused here, as is any failed decode.
    // The surface is destroyed on every path.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) {
        cairo_surface_flush(s);
        out = std::make_shared<TintedMark>();
        out->width = cairo_image_surface_get_width(s);
        out->height = cairo_image_surface_get_height(s);
        out->stride = cairo_image_surface_get_stride(s);
        const auto* data = cairo_image_surface_get_data(s);
        // All stride × height bytes are copied, row padding included, so rows can be reached at y
        // × stride exactly as cairo laid them out.
        out->pixels.assign(data, data + std::size_t(out->stride) * out->height);
    }
    cairo_surface_destroy(s);
    if (out && (out->width <= 0 || out->height <= 0)) out.reset();
    return out;
}

// Called with the lock held.
std::shared_ptr<const TintedMark> silhouetteLocked(Caches& c, std::string_view kind, int version) {
    // Only successful decodes are stored, so a version that fails to decode is decoded again on
    // every call.
    const std::string key = std::string(kind) + "|" + std::to_string(version);
    if (auto it = c.silhouettes.find(key); it != c.silhouettes.end()) return it->second;
    const bj::array* versions = versionsLocked(c, kind);
    // A negative or too-large version gives null before any decoding is attempted.
    if (!versions || version < 0 || std::size_t(version) >= versions->size()) return nullptr;
    const bj::value* png = json::member((*versions)[std::size_t(version)].get_object(), "png");
    if (!png || !png->is_string()) return nullptr;
    const auto bytes = platform::base64Decode(png->get_string());
    if (!bytes) return nullptr;
    auto decoded = decodePng(*bytes);
    if (decoded) c.silhouettes.emplace(key, decoded);
    return decoded;
}

// The artwork's own size of one version; none when it cannot be decoded.
std::optional<std::pair<int, int>> silhouetteSize(std::string_view kind, int version) {
    Caches& c = caches();
    std::lock_guard lk(c.mu);
    auto s = silhouetteLocked(c, kind, version);
    if (!s) return std::nullopt;
    return std::pair{s->width, s->height};
}

}  // namespace

// Gives 0 when the artwork is missing or malformed, and placeMark treats that as nothing to draw.
int versionesDe(std::string_view kind) {
    Caches& c = caches();
    std::lock_guard lk(c.mu);
    const bj::array* v = versionsLocked(c, kind);
    return v ? int(v->size()) : 0;
}

std::shared_ptr<const TintedMark> marcaTenida(std::string_view kind, int version, std::string_view code) {
    Caches& c = caches();
    std::lock_guard lk(c.mu);
    // Tinted copies are keyed per kind, version and code, and each one keeps its own pixels copied
    // from the silhouette.
    const std::string key = std::string(kind) + "|" + std::to_string(version) + "|" + std::string(code);
    if (auto it = c.tinted.find(key); it != c.tinted.end()) return it->second;
    auto silhouette = silhouetteLocked(c, kind, version);
    if (!silhouette) return nullptr;
    // The pencil colour in the sheet's values, as whole 8-bit components
    // (truncated); each pixel takes it at its own alpha.
    const auto srgb = lapizSrgb(code);
    const sheet::Rgb p3 = sheet::fromSrgb(srgb[0], srgb[1], srgb[2]);
    const unsigned R = unsigned(std::clamp(p3[0], 0.0, 1.0) * 255);
    const unsigned G = unsigned(std::clamp(p3[1], 0.0, 1.0) * 255);
    const unsigned B = unsigned(std::clamp(p3[2], 0.0, 1.0) * 255);
    auto out = std::make_shared<TintedMark>(*silhouette);
    for (int y = 0; y < out->height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out->pixels.data() + std::size_t(y) * out->stride);
        for (int x = 0; x < out->width; ++x) {
            const unsigned A = row[x] >> 24;
            // Each component becomes A × C / 255 (premultiplied): for A = 128 and R = 200 that is
            // 25600 / 255, which rounds down to 100, and for A = 0 the pixel stays fully clear.
            row[x] = (A << 24) | ((A * R / 255) << 16) | ((A * G / 255) << 8) | (A * B / 255);
        }
    }
    c.tinted.emplace(key, out);
    return out;
}

std::optional<MarkPlacement> placeMark(std::string_view kind, SemillaGrasa& seed, double fx, double fy) {
    // r1 and r2 are drawn before the count is checked, so the version is always taken from the
    // third value of the sequence.
    const double r1 = seed.sig(), r2 = seed.sig();
    const int count = versionesDe(kind);
    if (count <= 0) return std::nullopt;
    const double r3 = seed.sig();
    MarkPlacement m;
    // With 3 versions, r3 = 0.5 picks floor(1.5) = 1; the min keeps the index in range should r3 ×
    // count reach count.
    m.version = std::min(count - 1, int(std::floor(r3 * count)));
    // The artwork's own size sets the aspect.
    const auto size = silhouetteSize(kind, m.version);
    const auto box = cajaMarca(kind);
    if (!size || !box) return std::nullopt;
    const double iw = size->first, ih = size->second;
    const double bx = fx + box->x * 150, by = fy + box->y * 100, bw = box->w * 150, bh = box->h * 100;
    // The artwork keeps its aspect and is fitted inside the box: a 200×100 image in a 30×20 box
    // gives k = min(0.2, 0.15) = 0.15, so it is drawn 30×15, centred in the box.
    const double k = std::min(bh / ih, bw / iw);
    m.dw = k * iw;
    m.dh = k * ih;
    m.cx = bx + bw / 2;
    m.cy = by + bh / 2;
    // r1 is in [0, 1), so the turn lies in (−2.5, 2.5] degrees, and the scale lies between 0.97
    // and 1.03.
    m.degrees = (0.5 - r1) * 5;
    m.scale = 0.97 + 0.06 * r2;
    return m;
}

// A pick or a reject adds at most one mark, since the flag holds one value; then corners, hatching
// and dot are added, in that order, for each number of at least 0.5. The last two fields of each
// request are the seed suffix and the colour key.
std::vector<MarkRequest> marksOf(const bj::object& entry) {
    std::vector<MarkRequest> out;
    const bj::value* flag = json::member(entry, "flag");
    const std::string_view f = flag && flag->is_string() ? std::string_view(flag->get_string()) : std::string_view();
    if (f == "pick") out.push_back({"circulo", ":o", "ko"});
    if (f == "reject") out.push_back({"cruz", ":x", "kx"});
    auto on = [&](std::string_view key) {
        const bj::value* v = json::member(entry, key);
        const auto n = v ? json::asNumber(*v) : std::nullopt;
        return n && *n >= 0.5;
    };
    if (on("c")) out.push_back({"esquinas", ":c", "kc"});
    if (on("t")) out.push_back({"rayado", ":t", "kt"});
    if (on("p")) out.push_back({"punto", ":p", "kp"});
    return out;
}

void drawFrameMarks(sheet::Canvas8& page, double s, double fx, double fy, const std::string& id,
                    const bj::object& entry) {
    cairo_t* cr = page.cr.get();
    for (const MarkRequest& m : marksOf(entry)) {
        // The suffix gives each mark of a frame its own repeatable random sequence.
        SemillaGrasa seed(id + m.suffix);
        const auto at = placeMark(m.kind, seed, fx, fy);
        if (!at) continue;
        auto image = marcaTenida(m.kind, at->version, lapizCode(entry, m.colourKey));
        if (!image) continue;
        // The cached pixels are only read: a fresh surface over them per
        // draw keeps cairo's own bookkeeping off the shared image.
        cairo_surface_t* src = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image->pixels.data()),
                                                                   CAIRO_FORMAT_ARGB32, image->width, image->height,
                                                                   image->stride);
        cairo_save(cr);
        // The steps apply in reverse to the image: it is centred on the origin, sized to dw × dh
        // page units times s, jittered in scale, turned, and then moved to the mark's centre in
        // pixels.
        cairo_translate(cr, at->cx * s, at->cy * s);
        // The page is y-down: a turn counter-clockwise as seen is negative.
        cairo_rotate(cr, -at->degrees * M_PI / 180);
        cairo_scale(cr, at->scale, at->scale);
        cairo_scale(cr, at->dw * s / image->width, at->dh * s / image->height);
        cairo_set_source_surface(cr, src, -image->width / 2.0, -image->height / 2.0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(src);
    }
}

}  // namespace orv::output
