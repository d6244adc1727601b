#include "adjust/retouch/Fill.h"

#include "imaging/ImageMat.h"
#include "imaging/Parallel.h"

#include <tbb/parallel_for.h>
#include "imaging/filters/disk_morphology.h"
#include "imaging/filters/fast_blur.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>

namespace orv::adjust::retouch {

using imaging::Image;

cv::Mat diskKernel(double r) {
    int h = int(std::floor(std::max(r, 0.0)));
    cv::Mat k(2 * h + 1, 2 * h + 1, CV_8U);
    for (int y = -h; y <= h; ++y)
        for (int x = -h; x <= h; ++x) k.at<std::uint8_t>(y + h, x + h) = (x * x + y * y <= r * r) ? 1 : 0;
    return k;
}

namespace {

using imaging::filters::Extreme;

// Masks are read in cells of 32 x 32 pixels.
constexpr int kCell = 32;

// Per cell (row by row): 1 where some pixel of the cell passes `holds`.
template <class Holds>
std::vector<std::uint8_t> cellsHolding(const cv::Mat& mask, Holds holds) {
    const int w = mask.cols, h = mask.rows;
    const int cx = (w + kCell - 1) / kCell, cy = (h + kCell - 1) / kCell;
    std::vector<std::uint8_t> cells(std::size_t(cx) * cy, 0);
    imaging::forEachRowBand(cy, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j)
            for (int y = j * kCell; y < std::min((j + 1) * kCell, h); ++y) {
                const float* m = mask.ptr<float>(y);
                for (int i = 0; i < cx; ++i) {
                    std::uint8_t& c = cells[std::size_t(j) * cx + i];
                    for (int x = i * kCell; x < std::min((i + 1) * kCell, w) && !c; ++x) c = holds(m[x]);
                }
            }
    }, 1);
    return cells;
}

// The cells within g cells (across or diagonally) of a cell set in `held`.
std::vector<std::uint8_t> cellsReached(const std::vector<std::uint8_t>& held, int cx, int cy, int g) {
    std::vector<std::uint8_t> reached(held.size(), 0);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i)
            if (held[std::size_t(j) * cx + i])
                for (int b = std::max(j - g, 0); b <= std::min(j + g, cy - 1); ++b)
                    std::fill_n(&reached[std::size_t(b) * cx + std::max(i - g, 0)],
                                std::min(i + g, cx - 1) - std::max(i - g, 0) + 1, std::uint8_t(1));
    return reached;
}

imaging::filters::PlaneRef planeOf(const cv::Mat& m) {
    return {m.ptr<float>(), m.step1(), m.cols, m.rows, m.channels()};
}

void diskMorph(const cv::Mat& src, cv::Mat& dst, double r, Extreme e) {
    if (src.depth() != CV_32F || src.empty()) {
        if (e == Extreme::Min) cv::erode(src, dst, diskKernel(r), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        else cv::dilate(src, dst, diskKernel(r), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        return;
    }
    cv::Mat out(src.rows, src.cols, src.type());
    const int w = src.cols, h = src.rows;
    const int R = r >= 1 ? int(std::floor(r)) : 0;
    if (src.channels() == 1 && R >= 1) {
        // Masks are mostly +0, and a pixel whose disk reads nothing else is
        // +0 after either extreme: only cells within the disk's reach of a
        // cell holding something else are worked out.
        const std::vector<std::uint8_t> held =
            cellsHolding(src, [](float v) { return std::bit_cast<std::uint32_t>(v) != 0; });
        const int cx = (w + kCell - 1) / kCell, cy = (h + kCell - 1) / kCell, g = (R + kCell - 1) / kCell;
        const std::vector<std::uint8_t> reached = cellsReached(held, cx, cy, g);
        if (std::find(reached.begin(), reached.end(), 0) != reached.end()) {
            const imaging::filters::PlaneRef in = planeOf(src);
            imaging::forEachRowBand(cy, [&](int j0, int j1) {
                for (int j = j0; j < j1; ++j) {
                    const int y0 = j * kCell, rows = std::min(kCell, h - y0);
                    const std::uint8_t* row = &reached[std::size_t(j) * cx];
                    for (int i = 0; i < cx;) {
                        int i1 = i;
                        while (i1 < cx && row[i1] == row[i]) ++i1;
                        const int x0 = i * kCell, cols = std::min(i1 * kCell, w) - x0;
                        if (row[i])
                            imaging::filters::diskExtremeRect(in, r, e, {x0, y0, cols, rows}, out.ptr<float>(y0) + x0,
                                                              out.step1());
                        else
                            for (int y = y0; y < y0 + rows; ++y) std::fill_n(out.ptr<float>(y) + x0, cols, 0.0f);
                        i = i1;
                    }
                }
            }, 1);
            dst = out;
            return;
        }
    }
    imaging::filters::diskExtreme(planeOf(src), r, e, out.ptr<float>(), out.step1());
    dst = out;
}

}  // namespace

void erodeDisk(const cv::Mat& src, cv::Mat& dst, double r) { diskMorph(src, dst, r, Extreme::Min); }

void dilateDisk(const cv::Mat& src, cv::Mat& dst, double r) { diskMorph(src, dst, r, Extreme::Max); }

cv::Mat specksMask(const Image& image, double rho, float thr) {
    const int w = image.width(), h = image.height();
    const int R = int(std::floor(std::max(rho, 0.0)));
    if (image.empty()) return cv::Mat::zeros(h, w, CV_32F);
    cv::Mat mask(h, w, CV_32F);  // the tiles below write every pixel
    // The opening tile by tile: the erosion over the tile grown by R (read
    // with the image's own edges), then the dilation of that over the tile.
    // Every value is the whole-image opening's. Only red, green and blue
    // are opened: each tile first packs them from the tile grown by 2R (the
    // erosion reads no further, and where that meets the image's edge, the
    // edge is the crop's too).
    constexpr int kW = 256, kH = 64;
    const int tx = (w + kW - 1) / kW, ty = (h + kH - 1) / kH;
    tbb::parallel_for(0, tx * ty, [&](int k) {
        using imaging::filters::PixelRect;
        const PixelRect t{(k % tx) * kW, (k / tx) * kH, std::min(kW, w - (k % tx) * kW), std::min(kH, h - (k / tx) * kH)};
        auto grown = [&](const PixelRect& r, int by) {
            const int x0 = std::max(r.x - by, 0), y0 = std::max(r.y - by, 0);
            return PixelRect{x0, y0, std::min(r.x + r.w + by, w) - x0, std::min(r.y + r.h + by, h) - y0};
        };
        const PixelRect e = grown(t, R), c = grown(t, 2 * R);
        // Scratch kept by the thread: each is written whole before being
        // read, and fresh blocks this size would be zeroed and faulted in
        // for every tile.
        thread_local std::vector<float> rgb, eroded, opened;
        rgb.resize(std::max(rgb.size(), std::size_t(c.w) * c.h * 3));
        eroded.resize(std::max(eroded.size(), std::size_t(e.w) * e.h * 3));
        opened.resize(std::max(opened.size(), std::size_t(t.w) * t.h * 3));
        for (int y = 0; y < c.h; ++y) {
            const float* a = image.pixel(c.x, c.y + y);
            float* o = &rgb[std::size_t(y) * c.w * 3];
            for (int x = 0; x < c.w; ++x)
                for (int ch = 0; ch < 3; ++ch) o[3 * x + ch] = a[4 * x + ch];
        }
        const imaging::filters::PlaneRef in{rgb.data(), std::size_t(c.w) * 3, c.w, c.h, 3};
        imaging::filters::diskExtremeRect(in, rho, Extreme::Min, {e.x - c.x, e.y - c.y, e.w, e.h}, eroded.data(),
                                          std::size_t(e.w) * 3);
        const imaging::filters::PlaneRef er{eroded.data(), std::size_t(e.w) * 3, e.w, e.h, 3};
        imaging::filters::diskExtremeRect(er, rho, Extreme::Max, {t.x - e.x, t.y - e.y, t.w, t.h}, opened.data(),
                                          std::size_t(t.w) * 3);
        for (int y = t.y; y < t.y + t.h; ++y) {
            const float* a = image.pixel(t.x, y);
            const float* o = &opened[std::size_t(y - t.y) * t.w * 3];
            float* m = mask.ptr<float>(y) + t.x;
            for (int x = 0; x < t.w; ++x)
                m[x] = std::max({a[4 * x] - o[3 * x], a[4 * x + 1] - o[3 * x + 1], a[4 * x + 2] - o[3 * x + 2]}) > thr
                           ? 1.0f
                           : 0.0f;
        }
    });
    return mask;
}


void blurMask(cv::Mat& mask, double sigma) {
    if (!mask.isContinuous()) mask = mask.clone();
    const int w = mask.cols, h = mask.rows;
    if (w == 0 || h == 0) return;
    // Cells holding a set pixel before the blur. The running sums of the
    // wide blurs leave rounding residue (~1e-8) along every row and column a
    // speck's blur passes through; beyond the blur's reach of every set pixel
    // the exact blur is 0, and so is the mask made here. Without this, a few
    // specks spread a fill over the whole scan.
    const int cx = (w + kCell - 1) / kCell, cy = (h + kCell - 1) / kCell;
    const std::vector<std::uint8_t> set = cellsHolding(mask, [](float v) { return v != 0; });
    imaging::filters::gaussianBlurInterleaved(mask.ptr<float>(), w, h, 1, float(sigma));
    const int g = (imaging::filters::blurReach(float(sigma)) + kCell - 1) / kCell;
    const std::vector<std::uint8_t> reached = cellsReached(set, cx, cy, g);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* m = mask.ptr<float>(y);
            const std::uint8_t* r = &reached[std::size_t(y / kCell) * cx];
            for (int i = 0; i < cx; ++i)
                if (!r[i]) std::fill(m + i * kCell, m + std::min((i + 1) * kCell, w), 0.0f);
        }
    });
}

namespace {

// Rectangles covering every masked pixel, each filled from its own crop
// grown by the blur's reach. The mask is read in 32-pixel cells; touching
// cells (8-neighbours) form a group, and a group is one rectangle, its cells'
// bounding box, unless that spans more than 16 cells, when it is cut along a
// 256-pixel grid. A speck costs its own neighbourhood, not a whole tile's.
// Rectangles may overlap; each cell is written by its owner alone.
struct FillPlan {
    std::vector<cv::Rect> rects;
    std::vector<int> owner;  // per cell: the rectangle writing it, or -1
    int cellsX = 0;
};

FillPlan fillPlan(const cv::Mat& mask) {
    constexpr int kMaxCells = 16, kCut = 256;
    const int w = mask.cols, h = mask.rows;
    const int cx = (w + kCell - 1) / kCell, cy = (h + kCell - 1) / kCell;
    std::vector<std::uint8_t> used = cellsHolding(mask, [](float v) { return v > 0; });
    FillPlan plan;
    plan.cellsX = cx;
    plan.owner.assign(std::size_t(cx) * cy, -1);
    std::vector<cv::Rect>& rects = plan.rects;
    std::vector<int> stack, cells;
    for (int start = 0; start < cx * cy; ++start) {
        if (used[std::size_t(start)] != 1) continue;
        used[std::size_t(start)] = 2;
        stack.assign(1, start);
        cells.clear();
        int i0 = cx, i1 = -1, j0 = cy, j1 = -1;
        while (!stack.empty()) {
            const int c = stack.back();
            stack.pop_back();
            cells.push_back(c);
            const int i = c % cx, j = c / cx;
            i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j), j1 = std::max(j1, j);
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int ni = i + di, nj = j + dj;
                    if (ni < 0 || nj < 0 || ni >= cx || nj >= cy) continue;
                    std::uint8_t& u = used[std::size_t(nj) * cx + ni];
                    if (u == 1) {
                        u = 2;
                        stack.push_back(nj * cx + ni);
                    }
                }
        }
        auto cellRect = [&](int a0, int a1, int b0, int b1) {
            return cv::Rect(a0 * kCell, b0 * kCell, (a1 - a0 + 1) * kCell, (b1 - b0 + 1) * kCell) & cv::Rect(0, 0, w, h);
        };
        if (i1 - i0 < kMaxCells && j1 - j0 < kMaxCells) {
            for (int c : cells) plan.owner[std::size_t(c)] = int(rects.size());
            rects.push_back(cellRect(i0, i1, j0, j1));
            continue;
        }
        // A long or sprawling group: the bounding box of its cells within
        // each cut of the grid.
        constexpr int per = kCut / kCell;
        std::vector<std::array<int, 5>> boxes;  // cut index, i0, i1, j0, j1
        for (int c : cells) {
            const int i = c % cx, j = c / cx, cut = (j / per) * ((cx + per - 1) / per) + i / per;
            auto it = std::find_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b[0] == cut; });
            if (it == boxes.end()) boxes.push_back({cut, i, i, j, j});
            else (*it)[1] = std::min((*it)[1], i), (*it)[2] = std::max((*it)[2], i), (*it)[3] = std::min((*it)[3], j),
                 (*it)[4] = std::max((*it)[4], j);
        }
        for (int c : cells) {
            const int cut = ((c / cx) / per) * ((cx + per - 1) / per) + (c % cx) / per;
            plan.owner[std::size_t(c)] = int(rects.size()) +
                int(std::find_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b[0] == cut; }) - boxes.begin());
        }
        for (const auto& b : boxes) rects.push_back(cellRect(b[1], b[2], b[3], b[4]));
    }
    return plan;
}

}  // namespace

Image inpaintFill(const Image& image, const cv::Mat& mask, double radius) {
    const int w = image.width(), h = image.height();
    if (image.empty() || mask.cols != w || mask.rows != h) return image;
    const FillPlan plan = fillPlan(mask);
    const std::vector<cv::Rect>& tiles = plan.rects;
    if (tiles.empty()) return image;
    const float sigma = float(radius);
    const int reach = imaging::filters::blurReach(sigma);
    Image out = image.clone();
    tbb::parallel_for(std::size_t(0), tiles.size(), [&](std::size_t k) {
        const cv::Rect t = tiles[k];
        const cv::Rect c = cv::Rect(t.x - reach, t.y - reach, t.width + 2 * reach, t.height + 2 * reach) &
                           cv::Rect(0, 0, w, h);
        // Valid pixels premultiplied by their weight, the weight in alpha:
        // one blur of four channels gives the blurred sum and the blurred weight.
        // Written whole below, so not zeroed first. Not scratch kept by the
        // thread: the blur runs on all cores, and this thread may take up
        // another rectangle while it waits.
        const auto acc = std::make_unique_for_overwrite<float[]>(std::size_t(c.width) * c.height * 4);
        for (int y = 0; y < c.height; ++y) {
            const float* in = image.pixel(c.x, c.y + y);
            const float* m = mask.ptr<float>(c.y + y) + c.x;
            float* a = &acc[std::size_t(y) * c.width * 4];
            for (int x = 0; x < c.width; ++x) {
                float v = 1.0f - m[x];
                a[4 * x] = v * in[4 * x];
                a[4 * x + 1] = v * in[4 * x + 1];
                a[4 * x + 2] = v * in[4 * x + 2];
                a[4 * x + 3] = v;
            }
        }
        imaging::filters::gaussianBlurInterleaved(acc.get(), c.width, c.height, 4, sigma);
        for (int y = t.y; y < t.y + t.height; ++y) {
            const float* m = mask.ptr<float>(y);
            const float* a = &acc[(std::size_t(y - c.y) * c.width + std::size_t(t.x - c.x)) * 4];
            float* o = out.pixel(t.x, y);
            const int* owner = &plan.owner[std::size_t(y / kCell) * plan.cellsX];
            for (int x = 0; x < t.width; ++x) {
                float kx = m[t.x + x];
                if (kx == 0 || owner[(t.x + x) / kCell] != int(k)) continue;
                float inv = 1.0f / (a[4 * x + 3] + 0.004f);
                for (int ch = 0; ch < 3; ++ch)
                    o[4 * x + ch] = kx * (a[4 * x + ch] * inv) + (1 - kx) * o[4 * x + ch];
            }
        }
    });
    return out;
}

}  // namespace orv::adjust::retouch
