/*
 * Runs a yes/no question on a detached thread and lets callers read the answer or wait for it. ask
 * builds the handle and a shared State; the thread holds its own reference to State and to a
 * WorkTally piece, so both live on after a caller drops the handle while the question still hangs.
 * The thread writes the answer under the mutex and then wakes every waiter, and answer and
 * waitWithin read it under that same mutex.
 */
#include "platform/OwnFolderQuestion.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/queues.h"

namespace orv::platform {

struct OwnFolderQuestion::State {
    mutable std::mutex m;
    mutable std::condition_variable came;
    std::optional<bool> answer;
};

namespace {
const WorkTally& ownFolderTally() {
    static const WorkTally tally("preguntas a las carpetas del programa");
    return tally;
}
}  // namespace

std::shared_ptr<OwnFolderQuestion> OwnFolderQuestion::ask(std::function<bool()> question) {
    auto q = std::make_shared<OwnFolderQuestion>();
    q->state_ = std::make_shared<State>();
    // Counted before the thread starts, so a quit that looks at once sees it.
    auto piece = std::make_shared<WorkTally::Piece>(ownFolderTally());
    std::thread([state = q->state_, question = std::move(question), piece] {
        bool said = false;
        // A question that throws counts as answered false, so waiters are not left waiting for an
        // answer that cannot come.
        try {
            said = question();
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> g(state->m);
            state->answer = said;
        }
        state->came.notify_all();
    }).detach();
    return q;
}

bool OwnFolderQuestion::answered() const { return answer().has_value(); }

std::optional<bool> OwnFolderQuestion::answer() const {
    std::lock_guard<std::mutex> g(state_->m);
    return state_->answer;
}

std::optional<bool> OwnFolderQuestion::waitWithin(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> g(state_->m);
    state_->came.wait_for(g, limit, [&] { return state_->answer.has_value(); });
    return state_->answer;
}

std::shared_ptr<OwnFolderQuestion> askDataFolder() {
    return OwnFolderQuestion::ask([folder = dataDirPath()] {
        struct stat st {};
        // True only when stat succeeds; the filled status itself is never read.
        return ::stat(folder.c_str(), &st) == 0;
    });
}

std::string dataFolderSilentWords() {
    return orvNL("La carpeta de datos de Orvane no responde: {v}", dataDirPath().string());
}

}  // namespace orv::platform
