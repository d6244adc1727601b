#pragma once
// A question about a file or folder the photographer or the catalog names
// (is it a folder, where does it really lead, what lies in it), asked so
// that a volume that stops answering holds the caller no longer than the
// originals probe's bound: the probe first finds the path within its
// bound, then the question runs as long as its volume keeps answering it
// (see OriginalsProbe::runWhileProgressing): a long walk whose entries keep
// coming goes on, one whose next entry does not come within the bound is
// given up, even while the path itself still answers from a cache. Callers
// run on workers, never on the main thread: the bound is seconds, not a
// frame.
#include <functional>
#include <string>

#include "library/OriginalsProbe.h"

namespace orv::library {

enum class Asked : unsigned char {
    answered,    // the question ran to its end
    absent,      // nothing is at the path: the question was not asked
    unanswered,  // the volume did not answer in time: nothing is known
};

// Asks `question` about `path` (absolute). A question given up ends
// whenever the volume answers, on a thread of its own: it must own all it
// uses, and its result may be read only when this says `answered`. The
// question says `answered()` after each thing its volume answered (a name
// looked up, an entry read); each keeps it going for another bound.
Asked askWithinBound(const OriginalsProbe& probe, const std::string& path,
                     std::function<void(const OriginalsProbe::Answered& answered)> question);
// The same for a short question that says nothing on its way: it has one
// bound to end.
Asked askWithinBound(const OriginalsProbe& probe, const std::string& path, std::function<void()> question);

// Whether a folder stands at `path`, false also when its volume does not
// answer in time; `asked`, when given, tells which (a path that is no full
// path counts as `absent`).
bool isFolderWithinBound(const OriginalsProbe& probe, const std::string& path, Asked* asked = nullptr);

}  // namespace orv::library
