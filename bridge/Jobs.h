#pragma once
// Work that an action hands to the global queue. Every such job runs behind
// the queue's barrier: when it raises, the failure is logged with the job's
// name and the page still gets an answer (the action's own error answer, or
// {"error":"interno"}), so neither the program nor the page's promise is lost.
#include <boost/json.hpp>
#include <string>

#include "bridge/Request.h"
#include "platform/queues.h"

namespace orv::bridge {

// The answer of a job that raised, where the action has no error of its own.
boost::json::object internalError();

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
// other photos keep the rest.
void runFileJob(const Responder& answer, JobSpec spec, std::string path, platform::Task work);

}  // namespace orv::bridge
