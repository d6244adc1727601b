#pragma once
// The fate of one job whose caller may stop waiting for it: a job that
// reads or writes on a disk that may stop answering is given up after a
// bound, and whatever it makes after that must not stand as if it had
// succeeded. The job's result is either claimed (its answer goes out, or it
// starts changing what the catalog keeps) or given up, never both: the one
// who comes second is refused. Files the job put in place are noted, so
// a job that finds itself given up when it ends withdraws them.
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::platform {

class JobFate {
public:
    // The waiter's side: true when the job is given up now (or was); false
    // when the job already claimed its result, which is then on its way.
    bool giveUp();
    // The job's side: true when its result may stand (it stands from now);
    // false when it was given up, and then it must change nothing more.
    bool claim();
    bool givenUp() const;
    bool claimed() const;

    // A file the job put where the photographer keeps it.
    void notePlaced(const std::filesystem::path& file);
    // The files to withdraw: all it placed once it was given up, else none.
    std::vector<std::filesystem::path> placedIfGivenUp() const;

private:
    mutable std::mutex m_;
    bool givenUp_ = false, claimed_ = false;
    std::vector<std::filesystem::path> placed_;
};

// The fate of the job running on this thread, if it has one.
JobFate* currentJobFate();
// True when this thread's job was given up (false for a thread without one).
bool currentJobGivenUp();
// Claims this thread's job's result; true for a thread without a fate.
bool claimCurrentJob();

// Makes `fate` this thread's job's fate for the scope's life.
class JobFateScope {
public:
    explicit JobFateScope(std::shared_ptr<JobFate> fate);
    ~JobFateScope();
    JobFateScope(const JobFateScope&) = delete;
    JobFateScope& operator=(const JobFateScope&) = delete;

private:
    std::shared_ptr<JobFate> fate_;
    JobFate* earlier_;
};

}  // namespace orv::platform
