#pragma once
// The settings of a tether session: the film stock of new captures and, for
// camera captures, the conversion settings, edits, crop, quarter turns and
// roll name that the page chose; whether live frames are converted. One set
// for the process, not persisted.
//
// Readers (ingest, live view) take one immutable snapshot per capture or
// frame; writers (the page's actions, on the main thread) build a new set
// and swap it in whole, so a capture never sees half of a change.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "adjust/EditParams.h"
#include "engine/records.h"

namespace orv::tether {

inline constexpr const char* kDefaultRoll = "Tether";

struct TetherSettings {
    std::string stock = "generic";
    engine::DensityConvParams conv;          // neutral
    std::string edits;                       // the edits JSON text, as given
    adjust::EditParams editParams;           // its numeric members
    std::optional<std::vector<double>> crop; // x, y, w, h [, degrees]
    int rotate = 0;                          // quarter turns 0..3
    std::string roll = kDefaultRoll;
    bool liveConvertOn = true;
};

class SessionSettings {
public:
    std::shared_ptr<const TetherSettings> snapshot() const;
    // Copies the current set, lets `change` edit the copy, publishes it.
    template <class F>
    void update(F&& change) {
        std::lock_guard lk(writeMu_);
        auto next = std::make_shared<TetherSettings>(*snapshot());
        change(*next);
        std::lock_guard rk(readMu_);
        current_ = std::move(next);
    }

private:
    mutable std::mutex readMu_;   // held only to copy or swap the pointer
    std::mutex writeMu_;          // serialises whole read-modify-write updates
    std::shared_ptr<const TetherSettings> current_ = std::make_shared<const TetherSettings>();
};

// The session parameters message applied to `s`: conversion settings and
// edits replaced whole, crop only when the message has one (kept as given
// when it holds at least four numbers, cleared otherwise), quarter turns
// only when a number is given (truncated, masked with 3).
void applySessionParams(TetherSettings& s, const boost::json::object& message);

// The roll name trimmed of white space and line breaks; empty gives "Tether".
std::string rollName(std::string_view text);

}  // namespace orv::tether
