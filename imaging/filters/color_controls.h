#pragma once
// Saturation, brightness and contrast, our formula for the platform's
// "colour controls" filter. Per pixel, in this order, on the values as they
// stand (encoded, not linearised; alpha untouched):
//   Y  = 0.2126 R + 0.7152 G + 0.0722 B            (Rec. 709 luma weights)
//   c' = Y + saturation × (c − Y)                   (saturation 0 gives grey Y)
//   c' = c' + brightness
//   c' = (c' − 0.5) × contrast + 0.5                (contrast pivots on mid grey)
// No clamping, so extended-range values survive.
namespace orv::imaging::filters {

struct ColorControls {
    static constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
    static constexpr float kContrastPivot = 0.5f;

    float saturation = 1.0f;  // neutral 1; 0 gives grey
    float brightness = 0.0f;  // neutral 0; added to every channel
    float contrast = 1.0f;    // neutral 1; slope about the pivot

    bool isNeutral() const { return saturation == 1.0f && brightness == 0.0f && contrast == 1.0f; }

    void process(float* rgba, int n) const {
        // Folds brightness and contrast into one affine step: (c + b − p) k + p.
        const float s = saturation, k = contrast;
        const float offset = (brightness - kContrastPivot) * k + kContrastPivot;
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            const float y = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
            const float ys = y * (1.0f - s);
            p[0] = (ys + s * p[0]) * k + offset;
            p[1] = (ys + s * p[1]) * k + offset;
            p[2] = (ys + s * p[2]) * k + offset;
        }
    }
};

}  // namespace orv::imaging::filters
