#pragma once
// Files the photographer keeps (exports, copies of originals, sheets, maps)
// reach their names whole or not at all. Each is written under a temporary
// name beside its final one (".<name>.tmp-XXXXXX") and put in place once
// complete; nothing stands under the final name before that, so a quit or a
// kill at any moment leaves no empty or partial file under it.
//
// A name of as many bytes as a file name may hold gets a temporary whose stem is cut short
// to fit, still hidden and still ending in ".tmp-XXXXXX".
//
// Every temporary is noted in the data folder before it is made (one note
// per write, locked by the writing process while it runs), so a temporary a
// kill leaves behind is removed at the next start (removeLeftoverWrites),
// and those still being written at a quit are removed by the quit itself
// (withdrawUnfinishedWrites).
//
// A volume that can neither rename without replacing nor give a second name
// is written by holding the free name with an empty file and moving the
// whole temporary over it. The note names that empty file before it is
// made, so a kill between the two never leaves it empty: the next start
// finishes the move, or removes the empty name when it cannot.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orv::output {

enum class Placement {
    replace,        // the target is replaced whole (a name the photographer confirmed, the overwrite mode)
    firstFreeName,  // the first of name, name_1, name_2, … that holds no file; nothing is ever replaced
};

struct KeptWrite {
    std::filesystem::path placed;  // where the file now is; empty when it failed
    std::string error;             // the failing step and its strerror text
    int errnum = 0;                // its errno (ENOSPC: the disk is full; ECANCELED: withdrawn at a quit)
    explicit operator bool() const { return !placed.empty(); }
};

// Writes `bytes` for `target` (readable by others once in place, flushed
// before it is placed).
KeptWrite writeKeptFile(const std::filesystem::path& target, std::string_view bytes, Placement placement);

// A temporary file under way beside `target`, for writers that fill it
// themselves (copies of originals). Removed, with its note, unless placed.
class UnderWayFile {
public:
    explicit UnderWayFile(std::filesystem::path target);
    ~UnderWayFile();
    UnderWayFile(const UnderWayFile&) = delete;
    UnderWayFile& operator=(const UnderWayFile&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::filesystem::path& temporary() const;
    // Why it could not be made (when false).
    const KeptWrite& failure() const { return failure_; }

    // Flushes and closes the file and puts it in place (`target` or the first
    // free name from it). Refused once a quit withdrew it or the job writing
    // it was given up (platform::JobFate); placed, it is noted as its job's.
    KeptWrite place(Placement placement);

    struct State;  // shared with the quit's withdrawal

private:
    void writeNote();

    std::filesystem::path target_;
    int fd_ = -1;
    std::shared_ptr<State> state_;
    KeptWrite failure_;
};

// At a quit: every temporary still being written is removed with its note,
// and its write can no longer be placed (it fails with ECANCELED). The jobs
// that write stop at the quit's stop flag; a write one of them starts after
// this is noted like any other and removed at the next start. A temporary
// on a volume that does not answer within the save probe's bound, or that
// is no longer mounted, keeps its note for the next start.
void withdrawUnfinishedWrites();

// The quit's last step, once everything owed is written: the lock of every
// note still held is let go (the notes stay), so a start at once cleans up
// after a write that a share holds in a process that outlives its quit.
void releaseWriteNotes();

// At a start: removes the temporaries that earlier runs noted and did not
// finish (a kill, a crash, a quit that could not reach them), each asked
// within the save probe's bound, and their notes. Notes of writes still
// under way in a running process are left alone. A note stays, for as many
// starts as it takes, until its temporary's volume answers: one on a
// volume that does not answer, or that is not mounted where it was when
// the write began (an unplugged disk), is asked again at the next start;
// a temporary not found on its mounted volume is gone, its folder with it
// perhaps, and its note goes too.
void removeLeftoverWrites();
// The same on a thread of its own, so a start waits on no export folder; a
// quit soon after lets it end first, within the quit's bound.
void startRemovingLeftoverWrites();

// The steps of one write, in order, for tests that stop a writer at each of
// them (a kill, a quit). `held` comes only on a volume without safe
// renames: the final name is held by an empty file of ours, the whole
// temporary not yet moved over it. Empty: nothing is called.
enum class WriteStep { noted, created, halfWritten, written, held, placed };
void setWriteStepHook(std::function<void(WriteStep, const std::filesystem::path& temporary)> hook);

// For tests: the writer meets a volume that has neither renames that refuse
// to replace nor second names (some FUSE file systems, older exFAT drivers),
// both calls failing as such a volume fails them.
void setSafeRenamesRefused(bool refused);

// The folder of the notes, inside the data folder.
std::filesystem::path writeNotesFolder();

}  // namespace orv::output
