#include "bridge/Jobs.h"

#include "bridge/AppBridge.h"
#include "library/Catalog.h"
#include "library/OriginalsProbe.h"
#include "platform/lang.h"

namespace orv::bridge {

boost::json::object internalError() { return {{"error", "interno"}}; }

boost::json::object unansweredFileReply(boost::json::object errorReply) {
    errorReply["error"] = platform::orvNL(kFileUnansweredWords);
    errorReply["unanswered"] = true;
    return errorReply;
}

void runJob(const Responder& answer, JobSpec spec, platform::Task work) {
    platform::GlobalQueue::shared().submit(
        spec.qos, platform::Job{.name = std::move(spec.name),
                                .run = std::move(work),
                                .lane = spec.lane,
                                .onError = [answer, reply = std::move(spec.errorReply)] { answer.reply(reply); }});
}

void runJob(JobSpec spec, platform::Task work) {
    platform::GlobalQueue::shared().submit(
        spec.qos, platform::Job{.name = std::move(spec.name), .run = std::move(work), .lane = spec.lane});
}

void runFileJob(const Responder& answer, JobSpec spec, std::string path, platform::Task work) {
    const platform::QoS qos = spec.qos;
    auto onError = [answer, reply = spec.errorReply] { answer.reply(reply); };
    // Which volume is only known on a worker: finding it may read local
    // folders (links are followed there), which the main thread never does.
    // The worker that finds it runs the work at once on a volume that always
    // answers, and otherwise hands it back to wait its turn.
    platform::Job first{.name = spec.name, .lane = spec.lane, .onError = onError};
    first.run = [answer, qos, path = std::move(path), work = std::move(work), silent = std::move(spec.errorReply),
                 job = platform::Job{.name = std::move(spec.name), .lane = spec.lane, .onError = onError}]() mutable {
        std::shared_ptr<library::Catalog> catalog;
        if (auto b = answer.bridge().lock()) catalog = b->service<library::Catalog>();
        static const library::OriginalsProbe plainProbe;
        const library::OriginalsProbe& probe = catalog ? catalog->originalsProbe() : plainProbe;
        library::ProbeVolume volume = probe.volumeOf(path);
        if (!volume.mayStall) return work();
        // Asked here, within the probe's bound, before the volume's turn is
        // waited for: behind reads that a silent share holds, that turn
        // comes only when it speaks again. A share stuck since an earlier
        // question answers at once.
        const std::vector<std::string_view> one{path};
        if (probe.check(one).states[0].answer == library::OriginalState::Answer::unanswered) {
            answer.reply(unansweredFileReply(silent));
            return;
        }
        job.run = std::move(work);
        job.volume = std::move(volume.point);
        platform::GlobalQueue::shared().submit(qos, std::move(job));
    };
    platform::GlobalQueue::shared().submit(qos, std::move(first));
}

}  // namespace orv::bridge
