#include "bridge/Jobs.h"

namespace orv::bridge {

boost::json::object internalError() { return {{"error", "interno"}}; }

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

}  // namespace orv::bridge
