#include "adjust/Plan.h"

#include "imaging/Parallel.h"
#include "imaging/filters/luminance.h"
#include "imaging/filters/temperature_tint.h"

#include <cstring>
#include <deque>

namespace orv::adjust {

using imaging::Image;

void Plan::mark(int step) { ops_.push_back({Kind::Mark, step, {}, {}, {}, {}, {}, {}}); }

void Plan::pixel(int step, RowOp op) { ops_.push_back({Kind::Pixel, step, std::move(op), {}, {}, {}, {}, {}}); }

void Plan::curve(int step, std::function<float(float)> curve, RowOp row) {
    ops_.push_back({Kind::Pixel, step, std::move(row), {}, {}, {}, {}, {std::move(curve), {}}});
}

void Plan::linearLight(int step, const imaging::filters::LinearLightChain::Stage& stage) {
    RowFn row = [stage](float* px, int width, int, int) {
        imaging::filters::linearLightRows(stage.m.data(), stage.clamp, px, width);
    };
    ops_.push_back({Kind::Pixel, step, RowOp(std::move(row)), {}, {}, {}, {}, {{}, stage}});
}

void Plan::guided(int step, PrepareFn prepare) {
    ops_.push_back({Kind::Guided, step, {}, std::move(prepare), {}, {}, {}, {}});
}

void Plan::guidedByLuma(int step, LumaPrepareFn prepare) {
    ops_.push_back({Kind::GuidedByLuma, step, {}, {}, {}, {}, std::move(prepare), {}});
}

void Plan::whole(int step, WholeFn fn, ImageTest when) {
    ops_.push_back({Kind::Whole, step, {}, {}, std::move(fn), std::move(when), {}, {}});
}

namespace {

void traceStep(std::vector<int>* trace, int step) {
    if (trace && step >= 0 && (trace->empty() || trace->back() != step)) trace->push_back(step);
}

// One pass: copies `src` into a fresh image (unless it may be written in
// place; a first operation with a copying form does the copy as it works)
// and applies every row function to each row while it is in cache; with
// `luma`, also writes each finished row's luma there.
Image runPass(const Image& src, bool inPlace, const std::vector<const RowOp*>& fns, imaging::Plane* luma) {
    Image dst = inPlace ? src : Image(src.width(), src.height());
    if (!inPlace) {
        dst.extentX = src.extentX;
        dst.extentY = src.extentY;
    }
    const int w = src.width(), h = src.height();
    const std::size_t rowBytes = std::size_t(w) * Image::kChannels * sizeof(float);
    const bool firstCopies = !inPlace && !fns.empty() && fns.front()->copying;
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = dst.row(y);
            std::size_t next = 0;
            if (firstCopies) fns[next++]->copying(src.row(y), row, w, y, h);
            else if (!inPlace) std::memcpy(row, src.row(y), rowBytes);
            for (; next < fns.size(); ++next) fns[next]->inPlace(row, w, y, h);
            if (luma) imaging::filters::lumaRow(row, w, luma->data() + std::size_t(y) * std::size_t(w));
        }
    }, 4);
    return dst;
}

// The row functions of one pass, with each run of curves followed by
// linear-light matrices made one chain (kept alive in `keep`).
std::vector<const RowOp*> fusedRows(const std::vector<const RowOp*>& rows,
                                    const std::vector<const Plan::FusibleForm*>& forms, std::deque<RowOp>& keep) {
    std::vector<const RowOp*> out;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && forms[j] && forms[j]->curve) ++j;
        std::size_t k = j;
        while (k < n && forms[k] && forms[k]->linear) ++k;
        // Worth a chain when it saves a decoding or an encoding.
        if (k > j && k - i >= 2) {
            std::vector<std::function<float(float)>> curves;
            for (std::size_t c = i; c < j; ++c) curves.push_back(forms[c]->curve);
            std::function<float(float)> curve;
            if (!curves.empty())
                curve = [curves = std::move(curves)](float v) {
                    for (const auto& f : curves) v = f(v);
                    return v;
                };
            std::vector<imaging::filters::LinearLightChain::Stage> stages;
            for (std::size_t c = j; c < k; ++c) stages.push_back(*forms[c]->linear);
            auto chain = std::make_shared<const imaging::filters::LinearLightChain>(std::move(curve), std::move(stages));
            keep.push_back(RowFn([chain](float* px, int width, int, int) { chain->process(px, width); }));
            out.push_back(&keep.back());
            i = k;
            continue;
        }
        // Nothing to fuse from here: this one runs as it is.
        out.push_back(rows[i]);
        ++i;
    }
    return out;
}

}  // namespace

Image Plan::run(const Image& input, std::vector<int>* trace, bool inputIsScratch) const {
    Image cur = input;
    bool owned = inputIsScratch;  // true once `cur` is a buffer this run may write
    // Keeps the pending pass's prepared row functions (and its fused chains)
    // alive; a deque, so no element moves. Emptied after each pass, so what
    // they hold (a luma plane, a blurred copy) goes back to the pixel pool
    // before the next step prepares its own from it.
    std::deque<RowOp> prepared;
    std::vector<const RowOp*> pending;
    std::vector<const FusibleForm*> forms;  // beside each pending row: what it is, when it says

    auto add = [&](const RowOp* row, const FusibleForm* form) {
        pending.push_back(row);
        forms.push_back(form);
    };
    // Runs the pending pass; with `luma`, the pass also fills it, and the
    // answer says whether it did.
    auto flush = [&](imaging::Plane* luma = nullptr) {
        bool wroteLuma = false;
        if (pending.empty()) return wroteLuma;
        if (!cur.empty()) {
            cur = runPass(cur, owned && cur.contiguous(), fusedRows(pending, forms, prepared), luma);
            owned = true;
            wroteLuma = luma != nullptr;
        }
        pending.clear();
        forms.clear();
        prepared.clear();
        return wroteLuma;
    };

    for (const Op& op : ops_) {
        switch (op.kind) {
        case Kind::Mark:
            traceStep(trace, op.step);
            break;
        case Kind::Pixel:
            add(&op.row, op.form.curve || op.form.linear ? &op.form : nullptr);
            traceStep(trace, op.step);
            break;
        case Kind::Guided:
            flush();
            if (cur.empty()) break;
            prepared.push_back(op.prepare(cur));
            if (prepared.back()) add(&prepared.back(), nullptr);
            traceStep(trace, op.step);
            break;
        case Kind::GuidedByLuma: {
            imaging::Plane luma(pending.empty() || cur.empty() ? 0 : cur.pixelCount());
            if (!flush(&luma)) luma = cur.empty() ? imaging::Plane() : imaging::filters::lumaPlane(cur);
            if (cur.empty()) break;
            prepared.push_back(op.prepareByLuma(cur, std::move(luma)));
            if (prepared.back()) add(&prepared.back(), nullptr);
            traceStep(trace, op.step);
            break;
        }
        case Kind::Whole: {
            // The test reads the size and place only, which the pending
            // pass does not change: a skipped operation does not split it.
            if (op.when && !op.when(cur)) break;
            flush();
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
