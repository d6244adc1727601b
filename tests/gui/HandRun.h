#pragma once
// The window tests worked by a hand on the mouse: the real pointer (the X
// test extension, through orv_pointer_hand) presses, drags and holds on the
// shipped page. The page and the screen are matched once per run: the test
// puts the pointer on a known point of the screen and the page says where it
// saw it, so the places a driver reports (in page pixels) become points of
// the screen.
#ifdef ORV_POINTER_HAND
#include "tests/gui/PageRun.h"

#include <algorithm>
#include <cmath>

namespace orv::test::gui {

// Helpers a driver adds after the prelude. `calibrate(go)` is answered by
// HandRun::matchScreen; `place(el)` is an element's box as "x,y,w,h".
inline constexpr const char* kHandPrelude = R"JS(
const hand = { at: null };
window.addEventListener('pointermove', (e) => { hand.at = [e.clientX, e.clientY]; }, true);
async function calibrate(go) {
  await result('calibrate=ready');
  await fileAppears(go);
  await until(() => hand.at, 'the pointer seen by the page');
  await result('pointerSeen=' + hand.at.map(Math.round).join(','));
}
const place = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round).join(','); };
)JS";

class HandRun : public PageRun {
protected:
    struct Box {
        double x = 0, y = 0, w = 0, h = 0;
    };

    // Starts the hand on `steps` (see tools/pointer_hand.cpp); answers its process.
    pid_t hand(std::vector<std::string> steps) {
        steps.insert(steps.begin(), orv::test::inBuildTree(ORV_POINTER_HAND));
        const pid_t p = spawn(steps);
        if (p > 0) running_.push_back(p);
        return p;
    }
    int handDone(pid_t p) {
        const int status = waitExit(p, 300s);
        if (status >= 0) running_.erase(std::remove(running_.begin(), running_.end(), p), running_.end());
        return status;
    }

    // Answers the driver's calibrate(go): the pointer goes to a known point
    // and the page's view of it gives the page's place on the screen.
    bool matchScreen(const fs::path& go) {
        if (!waitForResult("calibrate", 240s)) return false;
        const int x = 700, y = 420;
        if (handDone(hand({"move", std::to_string(x - 20), std::to_string(y - 10), "glide", std::to_string(x),
                           std::to_string(y), "4"})) != 0)
            return false;
        answer(go);
        if (!waitForResult("pointerSeen", 60s)) return false;
        int cx = 0, cy = 0;
        if (std::sscanf(reported("pointerSeen").c_str(), "%d,%d", &cx, &cy) != 2) return false;
        dx_ = x - cx;
        dy_ = y - cy;
        return true;
    }

    // The boxes of a report "x,y,w,h;x,y,w,h…", in page pixels.
    static std::vector<Box> boxes(const std::string& text) {
        std::vector<Box> out;
        std::istringstream in(text);
        for (std::string one; std::getline(in, one, ';');) {
            Box b;
            if (std::sscanf(one.c_str(), "%lf,%lf,%lf,%lf", &b.x, &b.y, &b.w, &b.h) == 4) out.push_back(b);
        }
        return out;
    }
    // A point of the page as a point of the screen, as the hand's argument.
    std::string sx(double pageX) const { return std::to_string(int(std::lround(pageX)) + dx_); }
    std::string sy(double pageY) const { return std::to_string(int(std::lround(pageY)) + dy_); }
    int dx_ = 0, dy_ = 0;
};

}  // namespace orv::test::gui
#endif
