#include "adjust/Plan.h"

#include "imaging/Parallel.h"

#include <cstring>

namespace orv::adjust {

using imaging::Image;

void Plan::mark(int step) { ops_.push_back({Kind::Mark, step, {}, {}, {}, {}}); }

void Plan::pixel(int step, RowFn fn) { ops_.push_back({Kind::Pixel, step, std::move(fn), {}, {}, {}}); }

void Plan::guided(int step, PrepareFn prepare) {
    ops_.push_back({Kind::Guided, step, {}, std::move(prepare), {}, {}});
}

void Plan::whole(int step, WholeFn fn, ImageTest when) {
    ops_.push_back({Kind::Whole, step, {}, {}, std::move(fn), std::move(when)});
}

namespace {

void traceStep(std::vector<int>* trace, int step) {
    if (trace && (trace->empty() || trace->back() != step)) trace->push_back(step);
}

// One pass: copies `src` into a fresh image (unless it may be written in
// place) and applies every row function to each row while it is in cache.
Image runPass(const Image& src, bool inPlace, const std::vector<const RowFn*>& fns) {
    Image dst = inPlace ? src : Image(src.width(), src.height());
    if (!inPlace) {
        dst.extentX = src.extentX;
        dst.extentY = src.extentY;
    }
    const int w = src.width(), h = src.height();
    const std::size_t rowBytes = std::size_t(w) * Image::kChannels * sizeof(float);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = dst.row(y);
            if (!inPlace) std::memcpy(row, src.row(y), rowBytes);
            for (const RowFn* fn : fns) (*fn)(row, w, y, h);
        }
    }, 4);
    return dst;
}

}  // namespace

Image Plan::run(Image input, std::vector<int>* trace) const {
    Image cur = std::move(input);
    // True while no one else holds `cur`'s pixels: a buffer this run made,
    // or an input handed over alone (a frame-sized copy saved).
    bool owned = cur.ownsPixelsAlone();
    std::vector<RowFn> prepared;  // keeps prepared row functions alive
    prepared.reserve(ops_.size());
    std::vector<const RowFn*> pending;

    auto flush = [&] {
        if (pending.empty()) return;
        if (!cur.empty()) {
            cur = runPass(cur, owned && cur.contiguous(), pending);
            owned = true;
        }
        pending.clear();
    };

    for (const Op& op : ops_) {
        switch (op.kind) {
        case Kind::Mark:
            traceStep(trace, op.step);
            break;
        case Kind::Pixel:
            pending.push_back(&op.row);
            traceStep(trace, op.step);
            break;
        case Kind::Guided:
            flush();
            if (cur.empty()) break;
            prepared.push_back(op.prepare(cur));
            if (prepared.back()) pending.push_back(&prepared.back());
            traceStep(trace, op.step);
            break;
        case Kind::Whole: {
            flush();
            if (op.when && !op.when(cur)) break;
            Image next = op.whole(cur);
            // A whole operation may hand back its input or a view of it, so
            // the next pass writes a fresh buffer.
            if (!next.empty()) {
                if (!next.sharesPixelsWith(cur)) owned = false;
                cur = next;
            }
            traceStep(trace, op.step);
            break;
        }
        }
    }
    flush();
    return cur;
}

}  // namespace orv::adjust
