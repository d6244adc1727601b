#pragma once
// Picking a negative's film base by hand: a viewable picture of the raw
// linear negative scaled to the film base found automatically
// (baseNegativo), and a click on it probed at nine points around it and
// compared with that reference (muestrearBase). Both read one cached decode
// per photo and rotation, so the clicks that follow the picture decode
// nothing. A BasePicker may be used from several workers at once (a pick on
// a photo of a silent share must not hold one on a local photo): its one
// entry is swapped under a lock, and decoding runs outside it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/density/FilmBase.h"
#include "imaging/Image.h"

namespace orv::develop {

// Mean linear RGB of the 9 x 9 patch around a normalised point; none when
// the point leaves the picture or the patch is empty.
using PatchMedia = std::function<std::optional<std::array<float, 3>>(double x, double y)>;

struct ClicBase {
    std::string motivo;  // "ok", "mesa" or "oscuro"
    std::vector<std::array<float, 3>> muestras;  // accepted means, empty unless "ok"
};

inline constexpr float kUmbralOscuro = 0.55f;

// The probe rule: nine probes in order (the click, then two rings of four);
// the click's own dark patch rejects at once; fewer than three accepted
// probes reject "mesa" when light-table probes outnumber dark ones, else
// "oscuro". `bn` switches the colour test (red below blue is not film) off.
ClicBase clasificarClicBase(double x, double y, const std::array<float, 3>& ref, bool bn,
                            float umbralOscuro, const PatchMedia& media);

struct BaseLineal {
    imaging::Image px;  // linear RGBA, packed, rows from the top
    int w = 0, h = 0;
    engine::FilmBaseReference borde;
};

class BasePicker {
public:
    using LogLine = std::function<void(const std::string&)>;
    explicit BasePicker(LogLine log = {}) : log_(std::move(log)) {}

    // The cached pixels of path at that rotation, shared, never copied,
    // decoding (at most 1600 pixels on the long side) only for a new key;
    // null when the file cannot be decoded (the cache then keeps its entry).
    std::shared_ptr<const BaseLineal> baseLineal(const std::string& path, std::int64_t rot);

    // {"imagen":"data:image/jpeg;base64,…","w":…,"h":…} or {"error":"no_se_pudo"}.
    std::string baseNegativo(const std::string& path, std::int64_t rot);
    // {"ok":true,"baseR":…,"baseG":…,"baseB":…,"tramos":n} or
    // {"ok":false,"motivo":"mesa"|"oscuro"|"error"}.
    std::string muestrearBase(const std::string& path, std::int64_t rot, double x, double y,
                              const std::string& filmStock);

    // Decodes made so far (each new photo or rotation is one).
    int decodes() const { return decodes_.load(); }

private:
    LogLine log_;
    std::mutex m_;  // guards clave_ and entry_
    std::string clave_;
    std::shared_ptr<const BaseLineal> entry_;
    std::atomic<int> decodes_{0};
};

}  // namespace orv::develop
