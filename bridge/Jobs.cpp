#include "bridge/Jobs.h"

#include "bridge/AppBridge.h"
#include "library/Catalog.h"
#include "library/OriginalsProbe.h"
#include "output/ExportTargets.h"
#include "platform/jobfate.h"
#include "platform/lang.h"

#include <filesystem>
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

// Answers the page that the job's file did not answer.
using SilentAnswer = std::function<void()>;

SilentAnswer fileSilentAnswer(const Responder& answer, boost::json::object errorReply) {
    return [answer, reply = unansweredFileReply(std::move(errorReply))] { answer.reply(reply); };
}

void submitFileJob(const Responder& answer, JobSpec spec, std::string path, FileTurn turn, SilentAnswer silent) {
    const platform::QoS qos = spec.qos;
    auto onError = [answer, reply = spec.errorReply] { answer.reply(reply); };
    // Which volume is only known on a worker: finding it may read local
    // folders (links are followed there), which the main thread never does.
    // The worker that finds it runs the work at once on a volume that always
    // answers, and otherwise hands it back to wait its turn.
    platform::Job first{.name = spec.name, .lane = spec.lane, .onError = onError};
    first.run = [answer, qos, path = std::move(path), turn = std::move(turn), silent = std::move(silent),
                 job = platform::Job{.name = std::move(spec.name), .lane = spec.lane, .onError = onError}]() mutable {
        std::shared_ptr<library::Catalog> catalog;
        const library::OriginalsProbe& probe = probeOf(answer, catalog);
        library::ProbeVolume volume = probe.volumeOf(path);
        if (!volume.mayStall) return turn(volume);
        // Asked here, within the probe's bound, before the volume's turn is
        // waited for: behind reads that a silent share holds, that turn
        // comes only when it speaks again. A share stuck since an earlier
        // question answers at once.
        if (fileUnanswered(probe, path)) return silent();
        job.volume = volume.point;
        job.run = [turn = std::move(turn), volume = std::move(volume)] { turn(volume); };
        platform::GlobalQueue::shared().submit(qos, std::move(job));
    };
    platform::GlobalQueue::shared().submit(qos, std::move(first));
}

}  // namespace

void runFileJob(const Responder& answer, JobSpec spec, std::string path, platform::Task work) {
    SilentAnswer silent = fileSilentAnswer(answer, spec.errorReply);
    submitFileJob(
        answer, std::move(spec), std::move(path), [work = std::move(work)](const library::ProbeVolume&) { work(); },
        std::move(silent));
}

void runFileRead(const Responder& answer, JobSpec spec, std::string path, FileRead read) {
    boost::json::object silent = spec.errorReply;
    SilentAnswer firstSilent = fileSilentAnswer(answer, spec.errorReply);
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
                  },
                  std::move(firstSilent));
}

namespace {

// The reply of a job one of whose files did not answer: the photo's words
// for a file it reads, the folder's for one it writes into.
boost::json::object unansweredPlaceReply(boost::json::object errorReply, bool aRead, bool pageWords) {
    if (aRead && !pageWords) return unansweredFileReply(std::move(errorReply));
    if (pageWords) errorReply["error"] = aRead ? kPhotoUnansweredToken : kFolderUnansweredToken;
    else errorReply["error"] = platform::orvNL(output::kFolderUnansweredRule);
    errorReply["unanswered"] = true;
    return errorReply;
}

// Removes what a job given up put in place. On the job's own thread, once
// its disk answered: a share that stays silent holds nobody else.
void withdrawPlaced(const platform::JobFate& fate) {
    for (const std::filesystem::path& file : fate.placedIfGivenUp()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

}  // namespace

void runFileWork(const Responder& answer, JobSpec spec, FilePlaces places, FileWork work) {
    std::vector<std::string> paths = places.reads;
    paths.insert(paths.end(), places.writesInto.begin(), places.writesInto.end());
    const std::string first = paths.empty() ? std::string() : paths.front();
    boost::json::object silent = spec.errorReply;
    // Tells the page, once, that a file of the job did not answer.
    auto givenUp = [answer, silent = std::move(silent), reads = places.reads.size(), pageWords = places.pageWords,
                    onGivenUp = spec.onGivenUp](std::size_t silentPath) {
        if (onGivenUp) onGivenUp();
        answer.reply(unansweredPlaceReply(silent, silentPath < reads, pageWords));
    };
    SilentAnswer firstSilent = [givenUp] { givenUp(0); };
    submitFileJob(answer, std::move(spec), first,
                  [answer, paths = std::move(paths), work = std::move(work),
                   givenUp = std::move(givenUp)](const library::ProbeVolume&) {
                      if (!answer.bridgeAlive()) return;
                      std::shared_ptr<library::Catalog> catalog;
                      const library::OriginalsProbe& probe = probeOf(answer, catalog);
                      // Asked at its turn, every file and folder of the job:
                      // one known silent answers at once.
                      const std::vector<std::string_view> asked(paths.begin(), paths.end());
                      const library::ProbeAnswer now = probe.check(asked);
                      for (std::size_t i = 0; i < now.states.size(); ++i)
                          if (now.states[i].answer == library::OriginalState::Answer::unanswered) return givenUp(i);
                      auto fate = std::make_shared<platform::JobFate>();
                      const library::OriginalsProbe::WorkRun run = probe.runWhileAnswering(
                          paths,
                          [fate, bound = answer.boundTo(fate), work] {
                              {
                                  platform::JobFateScope scope(fate);
                                  work(bound);
                              }
                              withdrawPlaced(*fate);
                          },
                          [fate] { return fate->giveUp(); });
                      if (!run.ended) givenUp(run.silentPath);
                  },
                  std::move(firstSilent));
}

bool fileUnanswered(const library::OriginalsProbe& probe, const std::string& path) {
    const std::vector<std::string_view> one{path};
    return probe.check(one).states[0].answer == library::OriginalState::Answer::unanswered;
}

}  // namespace orv::bridge
