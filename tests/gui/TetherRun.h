#pragma once
// What the tether panel's window tests share: the panel's parts as a driver
// finds them, a watched folder on the tests' own FUSE share, and a capture
// handed over into a watched folder the way a capture program does it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bridge/StallingVolume.h"
#include "tests/support/fixtures.h"

namespace orv::test::gui {

// The panel's parts, opened and in view. A language switch mounts the panel
// anew, so a driver asks parts() again after one and calls show().
inline constexpr const char* kTetherPanelParts = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded, 'the first listing');
  const { setLang } = await import('./i18n.js');
  const parts = () => {
    const panel = panelBody('tether');
    return { panel, status: panel.querySelector('.orv-tether-status'),
             msg: panel.querySelector('.orv-tether-start-msg'),
             failures: panel.querySelector('.orv-tether-failures') };
  };
  const show = () => {
    const { panel } = parts();
    for (let p = panel; p; p = p.parentElement) if (p.tagName === 'DETAILS') p.open = true;
    panel.scrollIntoView({ block: 'start' });
  };
  let { panel, status, msg, failures } = parts();
  show();
)JS";

// The folder "roll" of the share, made in its backing folder (where another
// machine's files land) and answered as the application sees it, through
// the share.
inline std::filesystem::path watchedFolderOn(const orv::test::StallingVolume& share) {
    std::filesystem::create_directories(share.backing() / "roll");
    return share.mountPoint() / "roll";
}

// A capture as a camera program writes it, made at `staging` (out of the
// watched folder until it is handed over), and its first third, as a save
// cut short leaves it.
struct JpegCapture {
    std::filesystem::path whole;
    std::vector<std::uint8_t> cut;
};
inline JpegCapture jpegCapture(const std::filesystem::path& staging) {
    JpegCapture c;
    c.whole = orv::test::writeJpeg(staging / "whole.jpg", orv::test::syntheticNegative(1200, 800));
    const auto bytes = orv::test::readBytes(c.whole);
    c.cut.assign(bytes.begin(), bytes.begin() + bytes.size() / 3);
    return c;
}

// Puts `bytes` into `folder` as `name` in one rename from `staging` (on the
// same disk), so the watch never sees the file half written.
inline void handOver(const std::filesystem::path& staging, const std::filesystem::path& folder,
                     const std::string& name, const std::vector<std::uint8_t>& bytes) {
    orv::test::writeBytes(staging / name, bytes);
    std::filesystem::rename(staging / name, folder / name);
}

}  // namespace orv::test::gui
