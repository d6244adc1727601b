#pragma once
// What a page that is gone was still owed. A reply belongs to the load of
// the page that asked: when the web process dies and the page is loaded
// again, a job the old page started still finishes and answers, and that
// answer must never settle a request of the new page. The bridge drops it;
// this keeps what such an answer says about files written (an export), and
// what a page-driven run of exports (one request per photo) did and did not
// do when its page went, so the next page can say it. Main thread only.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

// One request still owed an answer, as the bridge notes it at dispatch.
struct PendingNote {
    std::string action;
    std::uint64_t load = 0;
    std::string runId;  // one step of a page-driven run; empty otherwise
    int runIndex = -1;
};

class EarlierLoads {
public:
    // Actions whose answer tells what was written where.
    static bool keeps(std::string_view action);

    // A request of a kept action was dispatched. A step of a page-driven run
    // carries `run`: {"id", "index", "total", "names" (the photos' names, in
    // order; sent with the first step), "ids" (their catalog ids, the same
    // way: the next page offers to export again the photos left out)}.
    void asked(PendingNote& note, const boost::json::object& message);
    // Its answer came: to its own page (`stale` false) or after that page
    // was gone (`stale` true, the answer was not delivered).
    void answered(const PendingNote& note, bool stale, std::string_view replyJson);

    // What the page of load `current` is to be told and has not been: the
    // answers its predecessors never got, and their runs that ended with
    // them, once nothing of such a run is still under way. Taken once.
    boost::json::array take(std::uint64_t current);
    // Told entries that did not reach a page go back for the next one.
    void putBack(boost::json::array entries);

    static constexpr std::size_t kMaxKept = 32;

private:
    struct Run {
        std::uint64_t load = 0;
        int total = 0;
        std::vector<std::string> names, ids;
        std::map<int, boost::json::value> outcomes;  // step → its answer
        int asked = 0, answered = 0;
        bool stale = false;  // an answer was dropped
    };
    std::map<std::string, Run> runs_;
    boost::json::array kept_;
};

}  // namespace orv::bridge
