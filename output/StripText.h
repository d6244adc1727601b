#pragma once
// The one text rule of the strip sheet's lettering (header, note and the
// film's edge printing): the condensed edge face, one line on a baseline,
// measured as its advance minus one kern (the kern also follows the last
// letter). Sizes and positions are in pixels.
#include <string>

#include "output/sheet/Sheet8.h"

namespace orv::output {

enum class StripAlign { left, centre, right };

struct StripLabel {
    double size = 0, kern = 0;  // pixels
    sheet::Rgb colour{0, 0, 0};
    double alpha = 1;
};

// The measured width of `text` in pixels.
double stripLabelWidth(const std::string& text, const StripLabel& style);

// Draws `text` as it stands (callers upper-case first where the sheet asks
// for it); nothing for an empty text or a size of 0.5 pixels or less.
void drawStripLabel(sheet::Canvas8& page, const std::string& text, const StripLabel& style, double x,
                    double baseline, StripAlign align);

}  // namespace orv::output
