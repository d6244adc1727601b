#pragma once
// Work that an action hands to the global queue. Every such job runs behind
// the queue's barrier: when it raises, the failure is logged with the job's
// name and the page still gets an answer (the action's own error answer, or
// {"error":"interno"}), so neither the program nor the page's promise is lost.
#include <boost/json.hpp>
#include <functional>
#include <string>

#include "bridge/Request.h"
#include "library/OriginalsProbe.h"
#include "platform/queues.h"

namespace orv::bridge {

// The answer of a job that raised, where the action has no error of its own.
boost::json::object internalError();

// What a file job answers when its file's disk does not answer: the
// action's own error answer with the words (in the interface language) as
// its `error` and `unanswered: true`, so the page can say it beside the
// picture and offer to try again.
inline constexpr const char* kFileUnansweredWords =
    "El disco de esta foto no responde: vuelve a intentarlo cuando responda.";
boost::json::object unansweredFileReply(boost::json::object errorReply);

struct JobSpec {
    std::string name;                                   // the action, usually
    platform::QoS qos = platform::QoS::userInitiated;
    platform::Lane lane = platform::Lane::foreground;   // background: long jobs
    boost::json::object errorReply = internalError();
};

// Runs `work` on a worker; when it raises, `answer` gets `spec.errorReply`.
void runJob(const Responder& answer, JobSpec spec, platform::Task work);
// A job with no page answer (the deferred start-up work): logged only.
void runJob(JobSpec spec, platform::Task work);
// Runs `work`, which reads the file at `path`, on a worker. When the file
// lies on a volume that may stop answering (as the catalog's originals
// probe finds it, without asking that volume anything), `work` waits its
// turn among that volume's jobs: a share that falls silent holds only its
// share of the workers, and the page's listings, searches and previews of
// other photos keep the rest. A volume that does not answer the probe
// within its bound (or that it already knows silent) gets no turn at all:
// the page hears `unansweredFileReply(spec.errorReply)` instead of waiting
// behind reads that end only when the volume speaks again. A read already
// under way when the volume stops still waits for it: `work` may change
// what the page or the catalog keeps (a bake, an export).
void runFileJob(const Responder& answer, JobSpec spec, std::string path, platform::Task work);

// Reads the file at `path` and makes the action's reply text, changing
// nothing the page or the catalog keeps (a preview, a sample, the picture
// to pick a film base from).
using FileRead = std::function<std::string()>;
// Runs `read` as runFileJob runs its work, and answers what it makes. A
// read whose volume stops answering part-way, after the probe found its
// file, is given up as the imports give theirs up: the page hears
// `unansweredFileReply(spec.errorReply)` within the probe's bound and the
// worker is free again, while the read goes on, on a thread of its own,
// until the volume answers; what it makes then is dropped.
void runFileRead(const Responder& answer, JobSpec spec, std::string path, FileRead read);

// Whether `probe`, asked now within its bound, finds the volume of `path`
// silent (one it already knows silent answers at once).
bool fileUnanswered(const library::OriginalsProbe& probe, const std::string& path);

}  // namespace orv::bridge
