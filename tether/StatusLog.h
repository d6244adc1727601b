#pragma once
// Camera status texts arrive from several threads (the camera's queues, the
// SDK's threads, the main thread); each is pushed to the page every time but
// written to the diagnostic log only when it differs from the last one.
#include <array>
#include <mutex>
#include <string>
#include <string_view>

namespace orv::tether {

// A status that says a picture the camera took did not arrive: a copy that
// failed, a name or folder it could not be saved under, shots owed that
// never came. The page replaces one status with the next, so these also
// stay listed there until the photographer has seen them. Matched on the
// native (Spanish) text by the fixed parts around its varying one.
inline bool saysAPictureWasLost(std::string_view text) {
    struct Frame {
        std::string_view before, after;
    };
    static constexpr std::array<Frame, 8> kLost{{
        {"No se pudo descargar ", ""},
        {"Error al descargar: ", ""},
        {"Nombre de archivo no válido en la cámara: ", ""},
        {"Sin carpeta donde guardar ", ""},
        {"", " no llegó a descargarse: sigue en la cámara"},
        {"", " no llegaron a descargarse: siguen en la cámara"},
        {"", " no se encontró en la tarjeta"},
        {"", " no se encontraron en la tarjeta"},
    }};
    for (const auto& f : kLost)
        if (text.size() > f.before.size() + f.after.size() && text.starts_with(f.before) && text.ends_with(f.after))
            return true;
    return false;
}

class StatusLog {
public:
    // True when `msg` differs from the last text noted (it becomes the last).
    bool changed(const std::string& msg) {
        std::lock_guard lk(mu_);
        if (msg == last_) return false;
        last_ = msg;
        return true;
    }

private:
    std::mutex mu_;
    std::string last_;  // "" at first: an empty first status is not logged
};

}  // namespace orv::tether
