/*
 * Draws the light-leak layers of a film border with cairo on 8-bit canvases whose x runs along the
 * film. borde turns the seed into the leak's edge, a tilted line with three sine waves across the
 * film, sitting 0.2 to 0.55 of the photo length past the photo's start. capas picks the shape and
 * streak count from the same seed and crops the canvas to how far the leak can reach. It then
 * fills from the film's start up to that edge, strokes it or scatters blotches according to the
 * shape, and blurs each canvas into a layer.
 */
#include "adjust/frames/Velado.h"

#include "adjust/frames/Canvas8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace orv::adjust::velado {

using imaging::Image;

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Stop {
    double r, g, b, a, at;
};

// The random draws and the leak edge of one frame.
struct Borde {
    std::uint64_t semilla;
    // A is the film's width across, lambda the photo's length along it, c the edge's position at
    // mid-width and d its shift from one side to the other.
    double A, lambda, c, d;
    std::array<double, 3> amp{}, frec{}, fase{};

    double r(int k) const { return canto::azar(semilla, std::uint64_t(k)); }
    // At y = 0 the line term is c − d/2 and at y = A it is c + d/2; the three sines are added on
    // top.
    double x(double y) const {
        double v = c + d * (y / A - 0.5);
        for (int i = 0; i < 3; ++i) v += amp[std::size_t(i)] * std::sin(frec[std::size_t(i)] * y + fase[std::size_t(i)]);
        return v;
    }
    // Spacing of the edge samples across the film: A/220, never under 2 px. For A = 300 that gives
    // 2 px, for A = 2200 it gives 10 px.
    double paso() const { return std::max(A / 220.0, 2.0); }
};

Borde borde(double A, double inicioFoto, double lambda, std::uint64_t semilla) {
    Borde b{semilla, A, lambda, 0, 0};
    for (int i = 1; i <= 3; ++i) {
        // Harmonic i has an amplitude of 0.002–0.008 of lambda divided by i, and makes (0.6–2.2)·i
        // cycles over the width A.
        b.amp[std::size_t(i - 1)] = lambda * (b.r(109 + i) * 0.006 + 0.002) / i;
        b.frec[std::size_t(i - 1)] = kTwoPi * (b.r(119 + i) * 1.6 + 0.6) * i / A;
        b.fase[std::size_t(i - 1)] = kTwoPi * b.r(129 + i);
    }
    b.c = inicioFoto + lambda * (b.r(101) * 0.35 + 0.2);
    b.d = lambda * 0.05 * (b.r(102) - 0.5);
    return b;
}

// Closed path from x = −2 up to the edge over the whole width plus a 2 px margin. The loop stops
// before the first sample past A + 2, and the path closes back along x = −2.
void region(cairo_t* cr, const Borde& b) {
    cairo_new_path(cr);
    cairo_move_to(cr, -2, -2);
    const double s = b.paso();
    for (long i = 0;; ++i) {
        const double y = -2 + double(i) * s;
        if (y > b.A + 2) break;
        cairo_line_to(cr, b.x(y), y);
    }
    cairo_line_to(cr, -2, b.A + 2);
    cairo_close_path(cr);
}

// Open path along the edge shifted by o; unlike region, it keeps the first sample past A + 2, so a
// stroke runs off the canvas.
void lineaBorde(cairo_t* cr, const Borde& b, double o) {
    cairo_new_path(cr);
    cairo_move_to(cr, b.x(-2) + o, -2);
    const double s = b.paso();
    for (long i = 1;; ++i) {
        const double y = -2 + double(i) * s;
        cairo_line_to(cr, b.x(y) + o, y);
        if (y > b.A + 2) break;
    }
}

// A straight streak at p with the edge's shift d, so it runs parallel to the edge's mean line over
// the full width.
void veta(cairo_t* cr, const Borde& b, double p, double ancho, std::array<double, 3> rgb, double alpha) {
    cairo_new_path(cr);
    cairo_move_to(cr, p - b.d / 2, -2);
    cairo_line_to(cr, p + b.d / 2, b.A + 2);
    cairo_set_line_width(cr, ancho);
    const auto k = frames::srgbToCanvas(rgb[0], rgb[1], rgb[2]);
    cairo_set_source_rgba(cr, k[0], k[1], k[2], alpha);
    cairo_stroke(cr);
}

void source(cairo_t* cr, double r, double g, double bl, double a) {
    const auto k = frames::srgbToCanvas(r, g, bl);
    cairo_set_source_rgba(cr, k[0], k[1], k[2], a);
}

void elipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
    // Negated tests also skip NaN radii.
    if (!(rx > 0) || !(ry > 0)) return;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, kTwoPi);
    // The path keeps the scaled circle; restoring before the fill keeps the translate and scale
    // from reaching later drawing.
    cairo_restore(cr);
    cairo_fill(cr);
}

// Paints the whole clip with a gradient along the film from 0 to `hasta`, padded, so past `hasta`
// the last stop's colour goes on. If the pattern cannot be made, nothing is painted.
void degradado(cairo_t* cr, std::initializer_list<Stop> stops, double hasta) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, hasta, 0);
    if (!p || cairo_pattern_status(p) != CAIRO_STATUS_SUCCESS) {
        if (p) cairo_pattern_destroy(p);
        return;
    }
    for (const Stop& s : stops) {
        const auto k = frames::srgbToCanvas(s.r, s.g, s.b);
        cairo_pattern_add_color_stop_rgba(p, s.at, k[0], k[1], k[2], s.a);
    }
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

// A drawing canvas whose x runs along the film and y across it.
frames::Canvas8 lienzo(int W, int H, bool apaisada) {
    frames::Canvas8 c = frames::makeCanvas(W, H);
    if (c.ok() && !apaisada) {
        cairo_matrix_t swap;
        // The swap matrix exchanges x and y, so a portrait frame's film runs down the canvas with
        // the same drawing code.
        cairo_matrix_init(&swap, 0, 1, 1, 0, 0, 0);
        cairo_transform(c.cr.get(), &swap);
    }
    return c;
}

std::optional<frames::Layer> imagen(frames::Canvas8& c, double sigma) {
    if (!c.ok()) return std::nullopt;
    return frames::blurredLayer(c, sigma);
}

}  // namespace

Forma forma(canto::Tipo t, std::uint64_t semilla) {
    const double r = canto::azar(semilla, 100);
    switch (t) {
        // Colour stocks: 45% quemado, 30% naranja, 25% rojo. bn: 60% quemado, 40% lavado.
        // diapositiva: 60% quemado, 40% naranja. For example, r = 0.5 on colour gives naranja.
        case canto::Tipo::color: return r < 0.45 ? Forma::quemado : r < 0.75 ? Forma::naranja : Forma::rojo;
        case canto::Tipo::bn: return r >= 0.6 ? Forma::lavado : Forma::quemado;
        case canto::Tipo::diapositiva: return r >= 0.6 ? Forma::naranja : Forma::quemado;
    }
    return Forma::quemado;
}

int cuenta(Forma f, std::uint64_t semilla) {
    switch (f) {
        // For draws in [0, 1): rojo gives 4–6, naranja 2–4, quemado 3–6.
        case Forma::rojo: return int(std::floor(canto::azar(semilla, 107) * 3)) + 4;
        case Forma::naranja: return int(std::floor(canto::azar(semilla, 107) * 3)) + 2;
        case Forma::quemado: return int(std::floor(canto::azar(semilla, 106) * 4)) + 3;
        case Forma::lavado: return 0;
    }
    return 0;
}

Capas capas(canto::Tipo t, int W, int H, bool apaisada, double inicioFoto, double lambda, std::uint64_t semilla) {
    Capas out;
    if (W <= 0 || H <= 0) return out;
    const double A = apaisada ? H : W;
    const Borde b = borde(A, inicioFoto, lambda, semilla);
    const Forma f = forma(t, semilla);
    const int n = cuenta(f, semilla);
    const bool bn = t == canto::Tipo::bn;

    // The farthest reach along the film: the edge's tilt and waves, the
    // glow's offset and half width, blotches and the widest blur's tail.
    double reach = b.c + std::fabs(b.d) / 2 + 0.45 * lambda + 4;
    for (double a : b.amp) reach += std::fabs(a);
    const int along = apaisada ? W : H;
    // A non-finite reach keeps the full length; otherwise it is rounded up and kept within
    // 1..along.
    const int largo = std::isfinite(reach) ? int(std::clamp(std::ceil(reach), 1.0, double(along))) : along;
    // Only the side along the film is cut; the width across stays whole.
    if (apaisada) W = largo;
    else {
        out.y = H - largo;
        H = largo;
    }

    if (f == Forma::rojo) {
        frames::Canvas8 c = lienzo(W, H, apaisada);
        if (!c.ok()) return out;
        cairo_t* cr = c.cr.get();
        // Blotches lie within the first 0.75·c along the film and anywhere across it, alternating
        // two reds at alpha 0.45–0.75.
        for (int j = 0; j < n; ++j) {
            if (j % 2 == 1) source(cr, 1, 0.45, 0.08, b.r(220 + j) * 0.3 + 0.45);
            else source(cr, 0.88, 0.12, 0.05, b.r(220 + j) * 0.3 + 0.45);
            elipse(cr, 0.75 * b.c * b.r(180 + j), A * b.r(190 + j), lambda * (b.r(200 + j) * 0.16 + 0.08),
                   A * (b.r(210 + j) * 0.32 + 0.14));
        }
        // Unclipped, so this warm wash covers the cropped canvas and fades out by inicioFoto +
        // 0.12·lambda.
        degradado(cr, {{1, 0.82, 0.45, 0.55, 0}, {1, 0.55, 0.15, 0, 1}}, inicioFoto + 0.12 * lambda);
        out.pantalla = imagen(c, 0.05 * lambda);
        return out;
    }
    if (f == Forma::lavado || f == Forma::naranja) {
        // A gradient from the film's start up to the edge, inside the leak.
        frames::Canvas8 c = lienzo(W, H, apaisada);
        if (!c.ok()) return out;
        cairo_t* cr = c.cr.get();
        region(cr, b);
        // The clip keeps the gradient and streaks on the film side of the edge.
        cairo_clip(cr);
        if (f == Forma::lavado) {
            degradado(cr, {{1, 1, 1, 0.96, 0}, {0.95, 0.95, 0.95, 0.85, 0.6}, {0.9, 0.9, 0.9, 0.55, 1}}, b.c);
            out.pantalla = imagen(c, 0.03 * lambda);
            return out;
        }
        degradado(cr, {{0.93, 0.18, 0.04, 0.95, 0}, {1, 0.46, 0.09, 0.92, 0.45}, {1, 0.78, 0.34, 0.8, 1}}, b.c);
        // Streak positions fall between 0.1 and 0.9 of c.
        for (int k = 0; k < n; ++k)
            veta(cr, b, b.c - b.c * (b.r(250 + k) * 0.8 + 0.1), lambda * (b.r(230 + k) * 0.04 + 0.01), {1, 0.86, 0.55},
                 b.r(240 + k) * 0.2 + 0.1);
        // The blur is 0.025–0.055 of lambda.
        out.pantalla = imagen(c, lambda * (b.r(109) * 0.03 + 0.025));
        return out;
    }

    // quemado: a glow screened over the frame and a burnt core laid on top.
    const double rh = b.r(103);
    // Four glow tints, chosen with shares of 40, 25, 20 and 15%.
    const std::array<double, 3> halo = rh < 0.4 ? std::array<double, 3>{1, 0.52, 0.12}
                                       : rh < 0.65 ? std::array<double, 3>{0.92, 0.18, 0.08}
                                       : rh < 0.85 ? std::array<double, 3>{0.86, 0.22, 0.52}
                                                   : std::array<double, 3>{1, 0.8, 0.25};
    const double rc = b.r(104);
    // bn always takes the neutral core; the other stocks choose among four by rc.
    const std::array<double, 3> nucleo = bn          ? std::array<double, 3>{0.985, 0.985, 0.98}
                                         : rc < 0.35 ? std::array<double, 3>{0.995, 0.988, 0.97}
                                         : rc < 0.6  ? std::array<double, 3>{1, 0.962, 0.88}
                                         : rc < 0.8  ? std::array<double, 3>{1, 0.945, 0.93}
                                                     : std::array<double, 3>{1, 0.95, 0.79};
    {
        frames::Canvas8 glow = lienzo(W, H, apaisada);
        // A failed glow canvas only drops `pantalla`; the core is still drawn.
        if (glow.ok()) {
            cairo_t* cr = glow.cr.get();
            // A band 0.22·lambda wide, centred 0.02·lambda past the edge and blurred by
            // 0.05·lambda, straddles the edge.
            lineaBorde(cr, b, 0.02 * lambda);
            cairo_set_line_width(cr, 0.22 * lambda);
            if (bn) source(cr, 0.85, 0.85, 0.85, 0.2);
            else source(cr, halo[0], halo[1], halo[2], 0.38);
            cairo_stroke(cr);
            out.pantalla = imagen(glow, 0.05 * lambda);
        }
    }
    frames::Canvas8 core = lienzo(W, H, apaisada);
    if (!core.ok()) return out;
    cairo_t* cr = core.cr.get();
    if (!bn) {
        lineaBorde(cr, b, 0);
        // Colour stocks get a narrow line along the edge under the core, 0.02–0.064 of lambda
        // wide.
        cairo_set_line_width(cr, 2 * lambda * (b.r(105) * 0.022 + 0.01));
        source(cr, halo[0], halo[1], halo[2], 0.95);
        cairo_stroke(cr);
    }
    region(cr, b);
    source(cr, nucleo[0], nucleo[1], nucleo[2], 0.985);
    // fill_preserve keeps the region path for the clip, so streaks and spots stay inside the core.
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    // Streaks lie 0.01–0.31·lambda before c.
    for (int j = 0; j < n; ++j)
        veta(cr, b, b.c - lambda * (b.r(140 + j) * 0.3 + 0.01), lambda * (b.r(150 + j) * 0.012 + 0.003),
             bn ? std::array<double, 3>{0.9, 0.9, 0.9} : std::array<double, 3>{0.97, 0.88, 0.7},
             b.r(160 + j) * 0.1 + 0.06);
    if (!bn) {
        for (int i = 0; i < 2; ++i) {
            const double yi = A * b.r(170 + i);
            const double rho = lambda * (b.r(176 + i) * 0.1 + 0.05);
            // The additions below undo these subtractions. Each spot is centred 0.05–0.2·lambda
            // before the edge as taken at yi, at the across position A·r(174 + i), with radii rho
            // and 1.6·rho.
            const double rx = b.x(yi) - lambda * (b.r(172 + i) * 0.15 + 0.05) - rho;
            const double ry = A * b.r(174 + i) - 1.6 * rho;
            if (i == 0) source(cr, 1, 0.86, 0.84, 0.12);
            else source(cr, 1, 0.92, 0.7, 0.12);
            elipse(cr, rx + rho, ry + 1.6 * rho, rho, 1.6 * rho);
        }
    }
    cairo_reset_clip(cr);
    // The blur is never below 0.8 px; for lambda = 1000 it is 2.2 px.
    out.encima = imagen(core, std::max(0.0022 * lambda, 0.8));
    return out;
}

}  // namespace orv::adjust::velado
