#pragma once
// A per-channel curve sampled once per setting, so pixel loops look values up
// instead of calling pow/exp/splines: 4097 samples on 0..1 with linear
// interpolation between them; values outside 0..1 (extended range, NaN) go
// through the exact function, which is rare on real images.
#include <functional>
#include <memory>
#include <vector>

namespace orv::imaging::filters {

class ChannelTable {
public:
    static constexpr int kIntervals = 4096;

    ChannelTable() = default;  // the identity
    explicit ChannelTable(std::function<float(float)> exact);

    bool isIdentity() const { return !samples_; }

    float operator()(float v) const {
        if (!samples_) return v;
        if (v >= 0.0f && v <= 1.0f) {
            const float t = v * float(kIntervals);
            int i = int(t);
            if (i >= kIntervals) i = kIntervals - 1;
            const float* s = samples_->data() + i;
            return s[0] + (t - float(i)) * (s[1] - s[0]);
        }
        return exact_(v);
    }

    // The same curve on red, green and blue; alpha untouched.
    void process(float* rgba, int n) const {
        if (!samples_) return;
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = (*this)(p[0]);
            p[1] = (*this)(p[1]);
            p[2] = (*this)(p[2]);
        }
    }

private:
    std::shared_ptr<const std::vector<float>> samples_;  // shared: copies stay cheap
    std::function<float(float)> exact_;
};

// Three curves, one per colour channel; an identity table skips its channel.
struct PerChannelTables {
    ChannelTable r, g, b;

    bool isIdentity() const { return r.isIdentity() && g.isIdentity() && b.isIdentity(); }

    void process(float* rgba, int n) const {
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = r(p[0]);
            p[1] = g(p[1]);
            p[2] = b(p[2]);
        }
    }
};

}  // namespace orv::imaging::filters
