#pragma once
// The converted live view: each JPEG frame of a camera's live view (Base64
// text, about 15 a second) becomes a positive with the session's conversion
// settings and edits, analysed once per reset and reused so the colours hold
// still, blended with the last sent frame while the scene is still, and sent
// to the page (_tetherLiveFrame) as a JPEG data text. Slow conversion or a
// slow page drops frames, never queues them: one frame waits in a mailbox
// (the newest wins), one page evaluation is in flight. Switching the
// conversion on or off is exact at the page: once the switch has been made
// on the main context, no frame made for the other state reaches the page
// (a positive finished after the switch off is dropped, not shown after the
// raw frames that overtook it).
//
// Also the calibration that keeps it honest: the film-base eyedropper
// (anchorBase, answered with _tetherBaseResult on the next frame), and, after
// each camera capture, the capture's analysis adopted and a colour trim
// measured against the capture's thumbnail.
//
// Threads: handleLiveFrame on any thread (the camera's); the drain, the
// conversion and the eyedropper on the serial queue "orv.sony.lvconvert";
// the page side (lvInFlight) on the main context; the capture steps on the
// ingest worker. `mu_` guards the lv… state and is held only to copy or swap
// it, never during image work.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "engine/records.h"
#include "imaging/Image.h"
#include "platform/queues.h"
#include "tether/CameraSeams.h"
#include "tether/LiveFrames.h"
#include "tether/SessionSettings.h"

namespace orv::tether {

inline constexpr int kLiveMaxSide = 8000;          // larger frames go to the page unconverted
inline constexpr double kLiveJpegQuality = 0.85;
inline constexpr int kLiveLogEvery = 90;           // log lines on the 1st, 91st, … frame
inline constexpr int kAdoptSide = 1280;            // capture preview for the analysis
inline constexpr int kTrimSide = 640;              // capture preview for the trim

struct LiveViewHooks {
    // One snapshot of the session settings (null: the defaults).
    std::function<std::shared_ptr<const TetherSettings>()> settings;
    // Main context: calls a page function; `done(delivered)` runs once the
    // page has finished it, or at once (false) when there is no page.
    std::function<void(const std::string& function, const boost::json::array& args, std::function<void(bool)> done)>
        callPageThen;
    std::function<void(const std::string& line)> systemLog;  // empty: syslog(3)
    // A page evaluation that has not finished after this long no longer
    // holds frames back (the page may have died under it).
    std::chrono::milliseconds inFlightLimit{1000};
};

class LiveView : public LiveCalibration, public std::enable_shared_from_this<LiveView> {
public:
    static std::shared_ptr<LiveView> create(LiveViewHooks hooks);
    explicit LiveView(LiveViewHooks hooks);  // use create()
    ~LiveView() override;                    // finishes the frame under way
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // One frame of the camera's live view as Base64 JPEG text. Returns at once.
    void handleLiveFrame(std::string b64);
    // Sends one Base64 JPEG text to the page, unless an evaluation is still
    // in flight (the frame is dropped then). Any thread.
    void pushLiveFrame(std::string b64);
    // The page was (re)loaded: an evaluation of the old page will not finish.
    void pageLoaded();

    // The eyedropper request of the page: kept when both lie in 0…1 (a newer
    // one replaces it), served with the next frame the drain takes.
    void anchorBase(double x, double y);

    // LiveCalibration
    void lvResetPreview() override;
    void adoptAnalysisFromCapture(const std::string& path) override;
    void calibrateLiveTrim(const std::string& path, const std::string& thumbPath) override;

    // Quitting: frames handed in from now on are dropped, and the frame
    // being converted is finished (up to `limit`; false when it was not).
    bool stop(std::chrono::milliseconds limit);

    // Blocks until the mailbox is empty and no frame is being converted
    // (tests, benchmarks). Frames already handed to the main context may
    // still wait there.
    void waitIdle();

    // Read-outs of the state, for tests.
    std::optional<engine::DensityAnalysis> analysis() const;
    std::optional<LiveTrim> trim() const;
    std::optional<std::pair<double, double>> pendingAnchor() const;
    int frames() const { return lvFrames_.load(); }
    // How the drain sent its last frame.
    enum class Sent { nothing, raw, converted, blended };
    Sent lastSent() const { return lastSent_.load(); }

private:
    void lvDrain();
    void convertLiveAndPush(const std::string& b64);
    void serveAnchor(const std::string& b64, std::pair<double, double> anchor);
    // The frame as the camera sent it, made while the conversion was
    // `convertOn`.
    void sendRaw(const std::string& b64, bool convertOn = true);
    // Sends a frame made while the conversion was `convertOn`; dropped when
    // the switch has moved since, here or when its hop reaches the main
    // context.
    void pushMade(std::string b64, bool convertOn);
    void postPush(std::string b64, std::optional<bool> madeWithConversion);
    void log(const std::string& line) const;
    void logBadText();
    std::shared_ptr<const TetherSettings> snapshot() const;
    // The capture's picture as the live view makes its analysis; none when
    // the conversion fails.
    std::optional<engine::DensityAnalysis> analyseLike(const imaging::Image& linear,
                                                       const TetherSettings& s) const;

    LiveViewHooks hooks_;

    mutable std::mutex mu_;
    std::optional<std::string> lvLatestB64_;
    bool lvWorking_ = false;
    std::optional<engine::DensityAnalysis> lvAnalysis_;
    std::shared_ptr<const LiveFrame> lvPrev_;
    std::string lvPrevKey_;
    std::optional<std::pair<double, double>> lvBaseAnchor_;
    std::optional<LiveTrim> lvTrim_;
    std::condition_variable idle_;

    std::atomic<int> lvFrames_{0};          // written by the drain, reset from the main thread
    std::atomic<bool> badTextLogged_{false};
    std::atomic<Sent> lastSent_{Sent::nothing};
    std::atomic<bool> stopped_{false};

    // The frame waiting for the main context: one hop is posted at a time and
    // takes the newest, so a busy main thread never piles frames up.
    std::mutex pushMu_;
    std::optional<std::string> pendingPush_;
    std::optional<bool> pendingMadeWith_;   // the conversion switch it was made for; none: any
    bool pushPosted_ = false;

    // Main context only.
    bool lvInFlight_ = false;
    std::chrono::steady_clock::time_point inFlightSince_;
    std::uint64_t inFlightTicket_ = 0;      // a late completion of an older call changes nothing

    platform::SerialQueue lvConvertQ_{"orv.sony.lvconvert"};  // last: joined first
};

}  // namespace orv::tether
