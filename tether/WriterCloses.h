#pragma once
// Which files of one folder their writers have closed since they last wrote
// to them, as the kernel tells it (inotify). A capture program that pauses
// mid-file keeps the file open, so a file that fails to read while it is
// still open may yet be completed; one closed (or moved in whole) and still
// unreadable is final.
//
// Where the kernel tells nothing (no inotify instance left, a folder it
// cannot watch, a network share written from another machine, a queue that
// overflowed) no file is known closed: callers fall back on how long a file
// has rested. Not thread-safe: the watch calls it under its own lock.
#include <map>
#include <string>

namespace orv::tether {

class WriterCloses {
public:
    // Starts listening at once, so nothing written after the call is missed.
    explicit WriterCloses(const std::string& folder);
    ~WriterCloses();
    WriterCloses(const WriterCloses&) = delete;
    WriterCloses& operator=(const WriterCloses&) = delete;

    bool listening() const { return fd_ >= 0; }
    // Takes in what the kernel reported since the last call; never blocks.
    void update();
    // Its writer closed the file (or it was moved in) and nothing wrote it since.
    bool closed(const std::string& name) const;
    // A name the caller is done with.
    void forget(const std::string& name) { closed_.erase(name); }

private:
    void stopListening();

    int fd_ = -1;
    std::map<std::string, bool> closed_;  // names the kernel spoke of, while they are in the folder
};

}  // namespace orv::tether
