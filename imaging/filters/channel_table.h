#pragma once
// A per-channel curve sampled once per setting, so pixel loops look values up
// instead of calling pow/exp/splines: 4096 intervals per unit with linear
// interpolation between samples. The samples reach a little beyond 0..1
// (kBelow under 0, kAbove over 1): contrast and exposure routinely push
// black borders under 0 and highlights over 1, and those pixels must not pay
// for the exact function. Values further out (and NaN) still go through it.
// The sample points on 0..1 are exactly i / 4096 whatever the reach.
#include <functional>
#include <memory>
#include <vector>

namespace orv::imaging::filters {

class ChannelTable {
public:
    static constexpr int kIntervals = 4096;  // per unit
    static constexpr int kBelow = kIntervals / 2;  // samples under 0: down to -0.5
    static constexpr int kAbove = kIntervals;      // samples over 1: up to 2

    ChannelTable() = default;  // the identity
    explicit ChannelTable(std::function<float(float)> exact);

    bool isIdentity() const { return !samples_; }

    // What an eight-wide lookup needs: values in [low(), high()] read the
    // samples from firstSample() at index min(trunc(v * kIntervals + kBelow),
    // lastCell()) and interpolate; others take the exact function. Not for
    // the identity.
    const float* firstSample() const { return first_; }
    float low() const { return lo_; }
    float high() const { return hi_; }
    int lastCell() const { return lastCell_; }

    float operator()(float v) const {
        if (!samples_) return v;
        if (v >= lo_ && v <= hi_) {
            const float t = v * float(kIntervals) + float(kBelow);
            const int i = int(t) < lastCell_ ? int(t) : lastCell_;
            const float* s = first_ + i;
            return s[0] + (t - float(i)) * (s[1] - s[0]);
        }
        return exact_(v);
    }

    // The same curve on red, green and blue; alpha untouched.
    void process(float* rgba, int n) const;

private:
    std::shared_ptr<const std::vector<float>> samples_;  // shared: copies stay cheap
    std::function<float(float)> exact_;
    const float* first_ = nullptr;  // the sample at -kBelow / kIntervals
    // Sampled range: where the exact function gave finite values, at least 0..1.
    float lo_ = 0.0f, hi_ = 1.0f;
    int lastCell_ = 0;  // index of the last interval inside the range
};

// Three curves, one per colour channel; an identity table skips its channel.
struct PerChannelTables {
    ChannelTable r, g, b;

    bool isIdentity() const { return r.isIdentity() && g.isIdentity() && b.isIdentity(); }

    void process(float* rgba, int n) const;
};

// Red, green and blue of n RGBA pixels through their tables, eight pixels at
// a time where the processor allows; an identity table leaves its channel
// as it is, alpha is untouched.
void lookUpRows(const ChannelTable& r, const ChannelTable& g, const ChannelTable& b, float* rgba, int n);

}  // namespace orv::imaging::filters
