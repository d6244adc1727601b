#pragma once
// What the ingest and the wiring ask of parts installed after them: the Sony
// camera session (its save folder) and the live view's calibration (its
// state reset, and the two steps that learn from a finished capture). The
// defaults do nothing, so captures and the watched folder work without them;
// those parts replace them by installing their own objects (the live view,
// tether/LiveView.h, is the calibration).
#include <string>

namespace orv::tether {

class SonySession {
public:
    virtual ~SonySession() = default;
    // Where the camera saves its shots; applies at once when connected.
    virtual void setSaveDir(const std::string& folder) { (void)folder; }
    // Releases the camera so the image-capture session may open it.
    virtual void disconnect() {}
    // Quitting begins: the camera is let go (its owed pictures still come),
    // the desktop's camera monitor stays paused until the catalog is written.
    virtual void letGoForQuit() {}
    // Pictures the camera still owes: shots it accepted and has not
    // reported, downloads under way.
    virtual int picturesOwed() const { return 0; }
};

class LiveCalibration {
public:
    virtual ~LiveCalibration() = default;
    // Forget the live view's analysis, colour trim and smoothing so the next
    // frame starts afresh (after new session settings).
    virtual void lvResetPreview() {}
    // A camera capture has arrived: its analysis may stand in for the live
    // view's. Changes only live-view state.
    virtual void adoptAnalysisFromCapture(const std::string& path) { (void)path; }
    // The capture and its converted thumbnail: trim the live colour to match.
    virtual void calibrateLiveTrim(const std::string& path, const std::string& thumbPath) {
        (void)path;
        (void)thumbPath;
    }
};

}  // namespace orv::tether
