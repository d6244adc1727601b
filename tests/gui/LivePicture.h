#pragma once
// Page-side reading of the tether panel's live picture for the window tests:
// `clearRed()` gives the red (0…255) of the clear film band of the wedge
// fixture (tests/support/live_frames.h) in the picture shown, dark in the
// positive and the orange mask in the negative. Expects `img` in scope.
namespace orv::test::gui {

inline constexpr const char* kClearRedJs = R"JS(
  const clearRed = () => {
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return g.getImageData(Math.round(c.width * 0.5), Math.round(c.height * 0.2), 1, 1).data[0];
  };
)JS";

}  // namespace orv::test::gui
