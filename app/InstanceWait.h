#pragma once
// Two copies must never write one catalog: the running copy holds an
// instance lock for its whole life and writes into the lock file whether it
// is open or closing. A launch that finds the lock held says which of the
// two is true, and starts as soon as the lock is free.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orv::app {

inline constexpr std::chrono::milliseconds kInstanceWaitLimit{10000};
inline constexpr std::chrono::milliseconds kInstanceRetryEvery{200};

// What the copy holding the lock last wrote about itself.
enum class HolderState { Open, Closing };

// What came of trying to take the instance lock.
enum class LockTake {
    Taken,     // this copy holds it (or there is no data folder to protect yet)
    Held,      // another copy holds it
    Unusable,  // no lock can be held there: nothing was opened, written or made
};
// Takes the lock at `lockPath` for the rest of the process and writes that
// this copy is open. The file then holds a word for the state and, on a
// second line, this program's executable. Only a file of its own is a lock:
// a link there (dangling or not) is never followed, and a link, a folder,
// another kind of file, a file with a second name or one that cannot be
// opened for writing is Unusable, `why` (when given) saying which, in the
// native table's words with the file's path.
LockTake takeInstanceLock(const std::filesystem::path& lockPath, std::string* why = nullptr);
// Writes into the held lock that this copy is closing (its quit has begun,
// the catalog is still being written). Idempotent; nothing without the lock.
void markInstanceClosing();
// Lets the lock go before the process ends: a quit that has written the
// catalog and leaves work of ours unjoined ends at once, yet a thread of it
// inside a read that a stopped share took is let go by the kernel only when
// the share answers, and the process with it. The next launch need not wait
// for that.
void releaseInstanceLock();
// What the holder of the lock at `lockPath` wrote about itself: its state
// (Open when it wrote nothing yet) and its executable, when written.
struct Holder {
    HolderState state = HolderState::Open;
    std::optional<std::filesystem::path> executable;
};
Holder instanceHolder(const std::filesystem::path& lockPath);

// Tries takeInstanceLock every kInstanceRetryEvery while a dialog says what
// the other copy is doing: "Orvane se está cerrando…" while it is closing,
// "Ya hay otra copia abierta con este catálogo" while it is open, the words
// following it as it changes; a copy whose main thread has ended while its
// process lingers (killed while a share held one of its reads) is said as a
// copy (pid N) that holds the data folder and does not answer, waited for as
// a closing one is; an unusable lock is said with its path and
// why, as catalog.lock's refusal is, and this copy does not start beside
// another unguarded. True once the lock is taken; false when the
// photographer closes the dialog. Without a display a line on standard error
// says it instead: an open copy or an unusable lock ends the launch at once,
// a closing copy is waited for at most kInstanceWaitLimit.
bool waitForInstanceLock(const std::filesystem::path& lockPath);

// A shorter wait of the start, said the same way: a dialog shows `words`
// (already in the interface language) while `done` is asked every 100 ms,
// until it gives true or `limit` has passed; gives what it last gave. The
// words go to the diagnostic log and standard error too. Without a display
// it waits all the same.
bool waitShowing(const std::string& words, std::chrono::milliseconds limit, const std::function<bool()>& done);

}  // namespace orv::app
