#pragma once
// One build of one uncropped faithful positive, shared by every caller that
// asks for its key while it runs. Its whole life:
//
//     running --finish(image or none)--> done
//
// The first caller of a key makes it (RenderCaches::fielEnCurso holds it
// under its key while it runs) and queues the conversion on the engine's
// faithful queue; every later caller of the key joins it, even after a clear
// or a settings change, so one key is never converted twice at once. Each
// caller waits at most a bound, then answers without the faithful image; the
// build goes on and leaves its positive in the cache for the next one.
//
// The image goes only to callers of the build's own generation (its ticket).
// One who joined after a clear or a settings change looks in the cache once
// the build is done, where an outdated positive is never stored.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "platform/queues.h"

namespace orv::engine {

// How long a caller waits for a build: the conversion of a very large file,
// or a queue busy with other photos' builds, must not hold a preview longer.
inline constexpr std::chrono::milliseconds kFielWaitBound{15000};

class FaithfulBuild {
public:
    explicit FaithfulBuild(CacheTicket ticket);

    // Whether a caller holding `ticket` asked in the build's own generation.
    bool sameGeneration(const CacheTicket& ticket) const;

    // running -> done, waking every waiter; later calls change nothing.
    void finish(std::optional<imaging::Image> result);
    // Waits until the build is done or `bound` has passed on `clock`; true
    // when it is done.
    bool waitDone(std::chrono::milliseconds bound, platform::DelayClock& clock) const;
    // The positive of a finished build (none while running or when it failed).
    std::optional<imaging::Image> result() const;

private:
    // Reached by the give-up timers too, which may fire after the build is gone.
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::optional<imaging::Image> result;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    CacheTicket ticket_;
};

}  // namespace orv::engine
