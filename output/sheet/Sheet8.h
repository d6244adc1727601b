#pragma once
// The 8-bit page the layouts draw (before/after curtain, contact and strip
// sheets): a cairo ARGB32 surface whose components are Display P3 values,
// never widened to our float image (a full contact sheet is 1.4 GB at
// 8 bits, almost 6 GB in floats). Coordinates are y-down from the top left;
// a layout that places things bottom-up converts once, where it measures.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "adjust/frames/Canvas8.h"
#include "imaging/Image.h"

namespace orv::output::sheet {

using Canvas8 = adjust::frames::Canvas8;
using Rgb = std::array<double, 3>;  // Display P3 components

// A width x height page, y-down; not ok() when cairo cannot allocate it
// (the caller answers its own failure instead of crashing).
Canvas8 makePage(int width, int height);

// The Display P3 components of an sRGB colour (what the layouts specify).
Rgb fromSrgb(double r, double g, double b);
inline Rgb greySrgb(double v) { return fromSrgb(v, v, v); }

void fillRect(Canvas8& page, double x, double y, double w, double h, const Rgb& colour, double alpha = 1);

// Places `picture` (working values) into the rectangle: reduced to the
// drawn size by the widening resampler first (cairo's own downscale
// aliases), then painted with its alpha. The rectangle is rounded to whole
// pixels; nothing happens for an empty picture or rectangle.
void paintPicture(Canvas8& page, const imaging::Image& picture, double x, double y, double w, double h);

// Copies columns [from, to) of `picture` to the same place of the page
// (the picture's top left on the page's), with its alpha.
void copyColumns(Canvas8& page, const imaging::Image& picture, int from, int to);

struct TextStyle {
    double size = 12;    // absolute pixels
    int weight = 400;    // Pango weight: 400 regular, 600 semibold, 700 bold
    double kern = 0;     // extra space after each letter, pixels
    Rgb colour{0, 0, 0};
    double alpha = 1;
    bool centred = false;
    std::string family;  // empty: the interface face
};

// One line inside the box (left, top, width, height), laid out from the
// box's top, cut at the tail with an ellipsis when it does not fit, clipped
// to the box.
void drawTextBox(Canvas8& page, const std::string& text, const TextStyle& style, double left, double top,
                 double width, double height);

// One unclipped line whose line box has its top left at (left, top).
void drawTextAt(Canvas8& page, const std::string& text, const TextStyle& style, double left, double top);
// One unclipped line whose baseline starts at (left, baseline).
void drawTextOnBaseline(Canvas8& page, const std::string& text, const TextStyle& style, double left,
                        double baseline);
// The advance width and line height of one line of `text`.
std::array<double, 2> measureText(const std::string& text, const TextStyle& style);

// The same line as a soft black shadow: drawn at `alpha` black, blurred by a
// Gaussian of `sigma` pixels, laid under whatever is drawn next.
void drawTextShadow(Canvas8& page, const std::string& text, const TextStyle& style, double left, double top,
                    double alpha, double sigma);

// The page as a JPEG with the Display P3 profile; none on failure.
std::optional<std::string> encodeJpeg(Canvas8& page, double quality);

}  // namespace orv::output::sheet
