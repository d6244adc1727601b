#pragma once
// Drags from other programs: the local files a text/uri-list names, and what
// a window decides about one drag once its list has been read. A drag that
// names files is the host's; any other (a link from a browser, text) is left
// to whatever widget would take it without us. Free of the toolkit, so the
// decisions are tested without a display.
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// The local paths of the file URLs in a text/uri-list payload, in order, as
// the bytes the file system uses; comments, blank lines, other schemes and
// files of other machines are skipped.
std::vector<std::string> filePathsFromUriList(std::string_view uriList);

// What is known of the one drag in progress. The toolkit only hands the
// dragged data over on request and later, so the first motion asks, later
// motions wait, and the verdict holds until another drag starts.
class DragFiles {
public:
    enum class State { unknown, asked, files, noFiles };

    // The state of `drag` (an opaque handle of the toolkit's drag); a drag
    // other than the one followed so far starts over as unknown.
    State state(const void* drag);
    // The list has been requested for `drag`.
    void asked(const void* drag);
    // The list of `drag` arrived; its files decide the verdict.
    void learn(const void* drag, std::string_view uriList);
    // The files of the followed drag (empty unless State::files).
    const std::vector<std::string>& files() const { return files_; }
    // The drag ended: the next one starts over.
    void forget();

private:
    const void* drag_ = nullptr;
    State state_ = State::unknown;
    std::vector<std::string> files_;
};

}  // namespace orv::platform
