#pragma once
// Work that an action hands to the global queue. Every such job runs behind
// the queue's barrier: when it raises, the failure is logged with the job's
// name and the page still gets an answer (the action's own error answer, or
// {"error":"interno"}), so neither the program nor the page's promise is lost.
#include <boost/json.hpp>
#include <functional>
#include <string>
#include <vector>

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
    // Runs, on a worker, when a file job is given up because a disk did not
    // answer, just before the page is told.
    std::function<void()> onGivenUp;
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
// under way when the volume stops still waits for it: for work that must
// not be given up; the photographer's file jobs go through runFileWork.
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

// Where a job's files are: the photographer's files it reads (originals)
// and the folders it writes into.
struct FilePlaces {
    std::vector<std::string> reads;
    std::vector<std::string> writesInto;
    // The page words the answer itself from tokens (the batch panel): a
    // disk that does not answer is said as "disco sin respuesta" for a
    // photo's, "carpeta sin respuesta" for the folder's.
    bool pageWords = false;
};
inline constexpr const char* kPhotoUnansweredToken = "disco sin respuesta";
inline constexpr const char* kFolderUnansweredToken = "carpeta sin respuesta";
// Work on those files; it answers through the Responder it is handed.
using FileWork = std::function<void(const Responder& answer)>;
// Runs `work` as runFileJob runs its work, in the turn of the volume of its
// first file, and bounds it as runFileRead bounds a read, for work that
// changes what the photographer keeps (an export, a sheet, a bake): when a
// volume of `places` does not answer, at its turn or part-way, the page
// hears the action's error reply with words for the photo or the folder
// whose disk does not answer, and `unanswered: true`. What the work makes
// after that is withdrawn: its answer is not delivered, the files it put
// in place are removed when it ends, a file not yet placed never is
// (KeptFiles), and work that would change the catalog claims its result
// first (platform::claimCurrentJob), which it is refused once given up.
// Work that hands the page's answer on to a later step (a save panel)
// claims its result before it does.
void runFileWork(const Responder& answer, JobSpec spec, FilePlaces places, FileWork work);

// Whether `probe`, asked now within its bound, finds the volume of `path`
// silent (one it already knows silent answers at once).
bool fileUnanswered(const library::OriginalsProbe& probe, const std::string& path);

}  // namespace orv::bridge
