#include "bridge/Jobs.h"

#include "bridge/AppBridge.h"
#include "library/Catalog.h"
#include "library/OriginalsProbe.h"
#include "platform/lang.h"

#include <memory>
#include <string_view>
#include <vector>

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

namespace {

// The originals probe of the bridge's catalog, which knows the volumes
// found silent so far (a plain one once the bridge is gone); `keep` holds
// the catalog for as long as the probe is used.
const library::OriginalsProbe& probeOf(const Responder& answer, std::shared_ptr<library::Catalog>& keep) {
    static const library::OriginalsProbe plainProbe;
    if (auto b = answer.bridge().lock()) keep = b->service<library::Catalog>();
    return keep ? keep->originalsProbe() : plainProbe;
}

// What runs once the file's volume is known: at once on a volume that
// always answers, in that volume's turn on one that may stall.
using FileTurn = std::function<void(const library::ProbeVolume& volume)>;

void submitFileJob(const Responder& answer, JobSpec spec, std::string path, FileTurn turn) {
    const platform::QoS qos = spec.qos;
    auto onError = [answer, reply = spec.errorReply] { answer.reply(reply); };
    // Which volume is only known on a worker: finding it may read local
    // folders (links are followed there), which the main thread never does.
    // The worker that finds it runs the work at once on a volume that always
    // answers, and otherwise hands it back to wait its turn.
    platform::Job first{.name = spec.name, .lane = spec.lane, .onError = onError};
    first.run = [answer, qos, path = std::move(path), turn = std::move(turn), silent = std::move(spec.errorReply),
                 job = platform::Job{.name = std::move(spec.name), .lane = spec.lane, .onError = onError}]() mutable {
        std::shared_ptr<library::Catalog> catalog;
        const library::OriginalsProbe& probe = probeOf(answer, catalog);
        library::ProbeVolume volume = probe.volumeOf(path);
        if (!volume.mayStall) return turn(volume);
        // Asked here, within the probe's bound, before the volume's turn is
        // waited for: behind reads that a silent share holds, that turn
        // comes only when it speaks again. A share stuck since an earlier
        // question answers at once.
        if (fileUnanswered(probe, path)) {
            answer.reply(unansweredFileReply(silent));
            return;
        }
        job.volume = volume.point;
        job.run = [turn = std::move(turn), volume = std::move(volume)] { turn(volume); };
        platform::GlobalQueue::shared().submit(qos, std::move(job));
    };
    platform::GlobalQueue::shared().submit(qos, std::move(first));
}

}  // namespace

void runFileJob(const Responder& answer, JobSpec spec, std::string path, platform::Task work) {
    submitFileJob(answer, std::move(spec), std::move(path),
                  [work = std::move(work)](const library::ProbeVolume&) { work(); });
}

void runFileRead(const Responder& answer, JobSpec spec, std::string path, FileRead read) {
    boost::json::object silent = spec.errorReply;
    submitFileJob(answer, std::move(spec), path,
                  [answer, path, read = std::move(read), silent = std::move(silent)](const library::ProbeVolume& volume) {
                      if (!answer.bridgeAlive()) return;
                      if (!volume.mayStall) {
                          answer.replyText(read());
                          return;
                      }
                      std::shared_ptr<library::Catalog> catalog;
                      const library::OriginalsProbe& probe = probeOf(answer, catalog);
                      // Asked again at its turn: reads ahead of this one may
                      // have been given up meanwhile, and a volume known
                      // silent answers at once instead of holding one more.
                      if (fileUnanswered(probe, path)) {
                          answer.reply(unansweredFileReply(silent));
                          return;
                      }
                      // Written by the read's thread, read here only once it ended in time.
                      auto made = std::make_shared<std::string>();
                      if (probe.runWhileAnswering(path, volume, [made, read] { *made = read(); }))
                          answer.replyText(std::move(*made));
                      else
                          answer.reply(unansweredFileReply(silent));
                  });
}

bool fileUnanswered(const library::OriginalsProbe& probe, const std::string& path) {
    const std::vector<std::string_view> one{path};
    return probe.check(one).states[0].answer == library::OriginalState::Answer::unanswered;
}

}  // namespace orv::bridge
