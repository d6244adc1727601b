// Draws the grease-pencil artwork of the strip sheet: two versions of each
// of the five marks (corner brackets, oval ring, zig-zag scribble, large
// cross, filled blot) as 8-bit grey + alpha PNGs, white everywhere, the
// stroke carried by the alpha channel alone. Strokes are cairo lines whose
// width follows a pressure curve, retraced once, then roughened by a seeded
// waxy grain, so the output is the same on every run.
//
//   orv-pencil-marks <folder>     writes <kind>-<version>.png into <folder>
//
// The PNGs are committed under output/pencil/ and embedded into the program
// at build time (output/CMakeLists.txt); run this only to redraw them.
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A small deterministic generator (the same sequence on every machine).
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return double(s >> 11) / double(1ull << 53);
    }
    double range(double a, double b) { return a + (b - a) * next(); }
};

struct Pt {
    double x, y;
};

// A value-noise field on a lattice of `cell` pixels, smoothly interpolated.
class Noise {
public:
    Noise(int w, int h, double cell, Rng& rng) : cell_(cell), gw_(int(w / cell) + 3), gh_(int(h / cell) + 3) {
        grid_.resize(std::size_t(gw_) * gh_);
        for (double& v : grid_) v = rng.next();
    }
    double at(double x, double y) const {
        const double gx = x / cell_, gy = y / cell_;
        const int ix = int(gx), iy = int(gy);
        const double fx = smooth(gx - ix), fy = smooth(gy - iy);
        const double a = v(ix, iy), b = v(ix + 1, iy), c = v(ix, iy + 1), d = v(ix + 1, iy + 1);
        return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
    }

private:
    static double smooth(double t) { return t * t * (3 - 2 * t); }
    double v(int x, int y) const {
        return grid_[std::size_t(std::clamp(y, 0, gh_ - 1)) * gw_ + std::clamp(x, 0, gw_ - 1)];
    }
    double cell_;
    int gw_, gh_;
    std::vector<double> grid_;
};

// The stroke coverage is drawn into an A8 surface.
class Sheet {
public:
    Sheet(int w, int h) : w_(w), h_(h) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cr_ = cairo_create(surface_);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    }
    ~Sheet() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    int w() const { return w_; }
    int h() const { return h_; }

    // A pencil line through `pts`: the width follows the pressure, which
    // rises at the start, wavers along the way and lifts at the end.
    void stroke(const std::vector<Pt>& pts, double width, Rng& rng, double opacity = 1) {
        if (pts.size() < 2) return;
        const double waver = rng.range(0, 6.28), speed = rng.range(2.5, 5.5);
        const std::size_t n = pts.size();
        for (std::size_t i = 1; i < n; ++i) {
            const double t = double(i) / double(n - 1);
            const double rise = std::min(1.0, t / 0.12), lift = std::min(1.0, (1 - t) / 0.18);
            const double pressure = (0.45 + 0.55 * std::sqrt(std::max(0.0, rise * lift))) *
                                    (0.88 + 0.12 * std::sin(waver + speed * 6.28 * t));
            cairo_set_line_width(cr_, std::max(1.5, width * pressure));
            cairo_set_source_rgba(cr_, 0, 0, 0, opacity);
            cairo_move_to(cr_, pts[i - 1].x, pts[i - 1].y);
            cairo_line_to(cr_, pts[i].x, pts[i].y);
            cairo_stroke(cr_);
        }
    }

    void fill(const std::vector<Pt>& pts) {
        if (pts.size() < 3) return;
        cairo_move_to(cr_, pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
        cairo_close_path(cr_);
        cairo_set_source_rgba(cr_, 0, 0, 0, 1);
        cairo_fill(cr_);
    }

    // The coverage roughened by the wax grain: the paper's tooth leaves
    // gaps inside the stroke and ragged edges, heavier where it was light.
    std::vector<std::uint8_t> waxyAlpha(Rng& rng) {
        cairo_surface_flush(surface_);
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        Noise fine(w_, h_, 2.2, rng), mid(w_, h_, 6.5, rng), coarse(w_, h_, 23, rng);
        std::vector<std::uint8_t> alpha(std::size_t(w_) * h_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const double cov = data[std::size_t(y) * stride + x] / 255.0;
                if (cov <= 0) continue;
                // Streaks run slightly diagonal, like wax dragged over paper.
                const double tooth = 0.55 * fine.at(x + 0.35 * y, y) + 0.45 * mid.at(x, y + 0.2 * x);
                const double body = coarse.at(x, y);
                const double keep = std::clamp((tooth - (0.62 - 0.5 * cov)) / 0.22, 0.0, 1.0);
                const double a = cov * keep * (0.72 + 0.28 * body);
                alpha[std::size_t(y) * w_ + x] = std::uint8_t(std::lround(std::clamp(a, 0.0, 1.0) * 255));
            }
        return alpha;
    }

private:
    int w_, h_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// A hand's wobble: a point moved by a slow random offset.
std::vector<Pt> wobbly(const std::vector<Pt>& path, double amount, Rng& rng) {
    const double a = rng.range(0, 6.28), b = rng.range(0, 6.28), f = rng.range(1.2, 2.4);
    std::vector<Pt> out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const double t = double(i) / double(std::max<std::size_t>(path.size() - 1, 1));
        out.push_back(
            {path[i].x + amount * std::sin(a + f * 6.28 * t), path[i].y + amount * std::cos(b + f * 5.1 * t)});
    }
    return out;
}

std::vector<Pt> line(Pt a, Pt b, double bow, int steps = 60) {
    std::vector<Pt> out;
    const double nx = -(b.y - a.y), ny = b.x - a.x, len = std::hypot(nx, ny);
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps, off = bow * std::sin(M_PI * t) / std::max(len, 1e-9);
        out.push_back({a.x + (b.x - a.x) * t + nx * off, a.y + (b.y - a.y) * t + ny * off});
    }
    return out;
}

// Retraced strokes: the second pass lighter and slightly off the first.
void pencil(Sheet& sheet, const std::vector<Pt>& path, double width, Rng& rng) {
    sheet.stroke(wobbly(path, width * 0.25, rng), width, rng);
    std::vector<Pt> again = wobbly(path, width * 0.35, rng);
    const double dx = rng.range(-0.3, 0.3) * width, dy = rng.range(-0.3, 0.3) * width;
    for (Pt& p : again) p = {p.x + dx, p.y + dy};
    sheet.stroke(again, width * 0.7, rng, 0.8);
}

void brackets(Sheet& s, Rng& rng) {
    const double m = 16, w = s.w(), h = s.h(), width = rng.range(13, 16);
    const double ax = w * rng.range(0.2, 0.26), ay = h * rng.range(0.24, 0.3);
    const Pt corners[4] = {{m, m}, {w - m, m}, {w - m, h - m}, {m, h - m}};
    const int sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
    for (int k = 0; k < 4; ++k) {
        const Pt c = corners[k];
        std::vector<Pt> path = line({c.x, c.y + sy[k] * ay}, c, rng.range(-4, 4), 30);
        const auto arm = line(c, {c.x + sx[k] * ax, c.y}, rng.range(-4, 4), 30);
        path.insert(path.end(), arm.begin() + 1, arm.end());
        pencil(s, path, width, rng);
    }
}

void ring(Sheet& s, Rng& rng) {
    const double width = rng.range(14, 17), cx = s.w() / 2.0, cy = s.h() / 2.0;
    const double rx = cx - width - 6, ry = cy - width - 6;
    const double start = rng.range(-2.4, -1.6), sweep = 2 * M_PI + rng.range(0.25, 0.5);
    const double bumpA = rng.range(0, 6.28), bumpB = rng.range(0, 6.28);
    std::vector<Pt> path;
    const int steps = 220;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps, a = start + sweep * t;
        // The hand spirals inward a little as the ring closes over itself.
        const double shrink = 1 - 0.045 * t + 0.02 * std::sin(bumpA + 3 * a) + 0.015 * std::sin(bumpB + 5 * a);
        path.push_back({cx + rx * shrink * std::cos(a), cy + ry * shrink * std::sin(a)});
    }
    pencil(s, path, width, rng);
}

void scribble(Sheet& s, Rng& rng) {
    const double width = rng.range(11, 14), m = width + 8;
    const int zigs = 7 + int(rng.next() * 3);
    std::vector<Pt> path;
    for (int k = 0; k <= zigs; ++k) {
        const double x = m + (s.w() - 2 * m) * k / zigs + rng.range(-10, 10);
        const double y = (k % 2 == 0) ? m + rng.range(0, 30) : s.h() - m - rng.range(0, 30);
        if (!path.empty()) {
            const auto seg = line(path.back(), {x, y}, rng.range(-12, 12), 40);
            path.insert(path.end(), seg.begin() + 1, seg.end());
        } else {
            path.push_back({x, y});
        }
    }
    pencil(s, path, width, rng);
}

void cross(Sheet& s, Rng& rng) {
    const double width = rng.range(16, 20), m = width + 6, w = s.w(), h = s.h();
    const Pt a{m + rng.range(0, 12), m + rng.range(0, 12)}, b{w - m, h - m - rng.range(0, 12)};
    pencil(s, line(a, b, rng.range(-18, 18), 90), width, rng);
    // One draw a statement: the order of arguments is not fixed by the language.
    const Pt c{w - m - rng.range(0, 12), m}, d{m, h - m - rng.range(0, 12)};
    pencil(s, line(c, d, rng.range(-18, 18), 90), width, rng);
}

void blot(Sheet& s, Rng& rng) {
    const double cx = s.w() / 2.0, cy = s.h() / 2.0, r = std::min(cx, cy) - 30;
    const double a1 = rng.range(0, 6.28), a2 = rng.range(0, 6.28);
    auto edge = [&](double a) { return r * (0.88 + 0.07 * std::sin(a1 + 3 * a) + 0.04 * std::sin(a2 + 7 * a)); };
    std::vector<Pt> outline;
    for (int i = 0; i < 120; ++i) {
        const double a = 2 * M_PI * i / 120;
        outline.push_back({cx + edge(a) * std::cos(a), cy + edge(a) * std::sin(a)});
    }
    s.fill(outline);
    // The pencil's rounds along the rim leave a rougher, heavier edge.
    std::vector<Pt> rim;
    for (int i = 0; i <= 160; ++i) {
        const double a = 2 * M_PI * 1.15 * i / 160, k = edge(a) - 6;
        rim.push_back({cx + k * std::cos(a), cy + k * std::sin(a)});
    }
    pencil(s, rim, 26, rng);
}

struct Mark {
    const char* kind;
    int w[2], h[2];
    void (*draw)(Sheet&, Rng&);
};

bool writeGreyAlphaPng(const fs::path& file, int w, int h, const std::vector<std::uint8_t>& alpha) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t(w) * 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[std::size_t(x) * 2] = 255;
            row[std::size_t(x) * 2 + 1] = alpha[std::size_t(y) * w + x];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Sizes near each mark's box on the frame (the fit keeps the aspect).
    const Mark marks[] = {
        {"esquinas", {612, 598}, {408, 401}, brackets},
        {"circulo", {606, 590}, {404, 410}, ring},
        {"rayado", {620, 604}, {401, 410}, scribble},
        {"cruz", {603, 586}, {402, 412}, cross},
        {"punto", {560, 553}, {537, 520}, blot},
    };
    std::uint64_t seed = 20261215;
    for (const Mark& m : marks)
        for (int v = 0; v < 2; ++v) {
            Rng rng(++seed);
            Sheet sheet(m.w[v], m.h[v]);
            m.draw(sheet, rng);
            const auto alpha = sheet.waxyAlpha(rng);
            const fs::path file = folder / (std::string(m.kind) + "-" + std::to_string(v) + ".png");
            if (!writeGreyAlphaPng(file, m.w[v], m.h[v], alpha)) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
        }
    return 0;
}
