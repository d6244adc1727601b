/*
 * Turns a StripLabel into a TextStyle on the edge font, then measures or draws one line, moving
 * its start left for centred or right alignment.
 */
#include "output/StripText.h"

#include "adjust/frames/FrameFonts.h"

namespace orv::output {

namespace {

sheet::TextStyle textStyle(const StripLabel& style) {
    const auto& font = adjust::frames::edgeFont();
    return {.size = style.size,
            .weight = font.weight,
            .kern = style.kern,
            .colour = style.colour,
            .alpha = style.alpha,
            .family = font.family};
}

}  // namespace

double stripLabelWidth(const std::string& text, const StripLabel& style) {
    // The advance includes a kern after the last letter; subtracting it aligns on the visible
    // letters. For example, an advance of 100 with kern 2 measures 98.
    return sheet::measureText(text, textStyle(style))[0] - style.kern;
}

void drawStripLabel(sheet::Canvas8& page, const std::string& text, const StripLabel& style, double x,
                    double baseline, StripAlign align) {
    // The negated test also rejects a NaN size.
    if (text.empty() || !(style.size > 0.5)) return;
    double left = x;
    if (align != StripAlign::left) {
        const double width = stripLabelWidth(text, style);
        // Centred moves the start by half the width, right by all of it, so x becomes the line's
        // right end.
        left -= align == StripAlign::centre ? width / 2 : width;
    }
    sheet::drawTextOnBaseline(page, text, textStyle(style), left, baseline);
}

}  // namespace orv::output
