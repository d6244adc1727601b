#pragma once
// Diag: the process-wide diagnostic log. Off unless ORV_DIAG is exactly "1"
// or the marker file diagnostico.txt exists in the data folder; decided once,
// at first use. When on, every line "HH:mm:ss.SSS  message\n" is appended to
// $XDG_STATE_HOME/Orvane/ORV-diagnostico.log from its own serial queue; the
// file is opened in append mode (created 0600) and never replaced.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/queues.h"

namespace orv::platform {

class Diag {
public:
    // The instance of the process, created on first use (thread-safe).
    static Diag& shared();

    // The on/off rule: `envValue` is ORV_DIAG (null when unset).
    static bool decide(const char* envValue, bool markerExists);
    static std::filesystem::path markerPath();   // <data>/diagnostico.txt
    static std::filesystem::path defaultLogPath(); // <state>/ORV-diagnostico.log
    // Whether the marker is there, asked within kOwnFolderBound: false when
    // the data folder does not answer in time.
    static bool markerAnswers();

    // A log with a fixed decision and file (tests, tools).
    Diag(bool activo, std::filesystem::path url);

    bool activo() const { return activo_; }
    const std::filesystem::path& url() const { return url_; }

    // Never blocks on the file and never fails; does nothing when off.
    void log(std::string_view message);
    // Waits until every line submitted so far is written.
    void flush();
    // True on the thread that writes the lines.
    bool onItsQueue() const { return cola_.isCurrent(); }

private:
    void write(const std::string& line);
    bool activo_;
    std::filesystem::path url_;
    SerialQueue cola_{"orv.diag"};
};

// "HH:mm:ss.SSS" of the current local time, independent of the locale.
std::string diagTimestamp();

// A callback id as a log line shows it. The page chooses ids freely: a
// control character is shown as an escape (so an id never ends or forges a
// line), and an id longer than kLoggedIdGraphemes is cut there and followed
// by its whole length in bytes.
inline constexpr std::size_t kLoggedIdGraphemes = 64;
std::string idForLog(std::string_view id);

}  // namespace orv::platform
