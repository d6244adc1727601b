#pragma once
// A question about one of the program's own folders (the data folder, a file
// in it) asked where its answer may never come: the folder may lie on a
// network share that has stopped answering, where the asking thread waits in
// the kernel and nothing can end it. The question runs on a thread of its
// own; the caller waits for it within a bound, says so in words when it does
// not come, and may go on asking whether it has come meanwhile. The thread is
// counted for the quit until it returns.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orv::platform {

// How long a look at the program's own folders may take before the program
// says that the folder does not answer (the probe's bound for the folders a
// photographer names).
inline constexpr std::chrono::milliseconds kOwnFolderBound{1500};

class OwnFolderQuestion {
public:
    // Starts asking `question` at once.
    static std::shared_ptr<OwnFolderQuestion> ask(std::function<bool()> question);
    // Whether the answer has come, and what it was.
    bool answered() const;
    std::optional<bool> answer() const;
    // Waits up to `limit` for the answer; nothing when it has not come.
    std::optional<bool> waitWithin(std::chrono::milliseconds limit) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Whether the program's data folder (or what lies above it) answers: a look
// at its status, whatever it says (a folder not made yet answers too).
std::shared_ptr<OwnFolderQuestion> askDataFolder();
// "The data folder does not answer: <folder>", in the interface language.
std::string dataFolderSilentWords();

}  // namespace orv::platform
