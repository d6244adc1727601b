/*
 * Keeps, on the main thread, what requests of the three export actions were still owed when their
 * page went, and turns it into entries the next page is told. asked checks the run fields of one
 * step of a page-driven run and creates its Run the first time that run is seen. answered files
 * each reply either under its run step or, for a lone request answered after its page was gone, in
 * kept_. take hands over kept_ plus every run whose page is older than the current load and whose
 * steps have all answered, as exported and not-exported lists; putBack returns entries that
 * reached no page.
 */
#include "bridge/EarlierLoads.h"

#include <algorithm>
#include <array>

#include "platform/json.h"
#include "platform/jsonread.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

// A run longer than this is a page gone wrong, not a photographer's export.
constexpr int kMaxRunSteps = 100000;

// One text per step of a run, taken from the first step that sends them.
void readTexts(const bj::object& run, std::string_view key, int total, std::vector<std::string>& into) {
    // Only the first step that carries a list fills it (into must still be empty); later steps'
    // lists are ignored. Entries beyond total are dropped, and a non-string or a string over 4096
    // bytes becomes an empty text, so positions still line up with step indexes.
    const bj::value* list = json::member(run, key);
    if (!list || !list->is_array() || !into.empty()) return;
    for (const auto& v : list->get_array()) {
        if (into.size() >= std::size_t(total)) break;
        into.push_back(v.is_string() && v.get_string().size() <= 4096 ? std::string(v.get_string()) : std::string());
    }
}

}  // namespace

bool EarlierLoads::keeps(std::string_view action) {
    static constexpr std::array<std::string_view, 3> kept = {"exportBatch", "exportRaw", "exportPhoto"};
    return std::find(kept.begin(), kept.end(), action) != kept.end();
}

void EarlierLoads::asked(PendingNote& note, const bj::object& message) {
    const bj::object* r = json::readObject(message, "run");
    if (!r) return;
    const bj::value* id = json::member(*r, "id");
    const bj::value* index = json::member(*r, "index");
    const bj::value* total = json::member(*r, "total");
    if (!id || !id->is_string() || id->get_string().empty() || id->get_string().size() > 200) return;
    if (!index || !index->is_int64() || !total || !total->is_int64()) return;
    const std::int64_t i = index->get_int64(), n = total->get_int64();
    // Rejects a step out of range: total 5 admits index 0 to 4, while index 5 or total 0 leaves
    // the note without a run, so its answer is handled as a lone request.
    if (n < 1 || n > kMaxRunSteps || i < 0 || i >= n) return;
    note.runId = std::string(id->get_string());
    note.runIndex = int(i);
    auto found = runs_.find(note.runId);
    if (found == runs_.end()) {
        // Runs that never ended and were never told stay bounded.
        if (runs_.size() >= kMaxKept) runs_.erase(runs_.begin());
        // A new run takes its load and total from the first step seen; a later step with another
        // total does not change them.
        found = runs_.emplace(note.runId, Run{}).first;
        found->second.load = note.load;
        found->second.total = int(n);
    }
    Run& kept = found->second;
    readTexts(*r, "names", kept.total, kept.names);
    readTexts(*r, "ids", kept.total, kept.ids);
    // asked counts dispatches so that take can wait until answered catches up with it.
    ++kept.asked;
}

void EarlierLoads::answered(const PendingNote& note, bool stale, std::string_view replyJson) {
    if (!keeps(note.action)) return;
    // A reply that does not parse is kept as {"error":"encode"}, which take then counts as not
    // exported.
    bj::value reply = json::parse(replyJson).value_or(bj::value(bj::object{{"error", "encode"}}));
    if (!note.runId.empty()) {
        auto found = runs_.find(note.runId);
        // A run already erased, or evicted by the kMaxKept bound, drops this step's answer.
        if (found == runs_.end()) return;
        Run& run = found->second;
        // Keyed by step index: a second answer for the same step replaces the first without
        // growing outcomes, though answered still counts it.
        run.outcomes[note.runIndex] = std::move(reply);
        ++run.answered;
        run.stale = run.stale || stale;
        // A run whose last step reached its own page was told there.
        if (!stale && run.outcomes.size() == std::size_t(run.total) && !run.stale) runs_.erase(found);
        return;
    }
    // A lone request answered on its own page leaves nothing to tell later.
    if (!stale) return;
    // Once kMaxKept (32) entries are held, the oldest goes first.
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.push_back(bj::object{{"action", note.action}, {"reply", std::move(reply)}});
}

bj::array EarlierLoads::take(std::uint64_t current) {
    // Moving kept_ out and clearing it means each lone answer is told at most once unless putBack
    // returns it.
    bj::array out = std::move(kept_);
    kept_ = {};
    for (auto it = runs_.begin(); it != runs_.end();) {
        Run& run = it->second;
        // Its page is still there, or a step is still under way.
        if (run.load >= current || run.answered < run.asked) {
            ++it;
            continue;
        }
        bj::array exported, notExported, notExportedIds;
        // A step counts as exported only when its reply is an object with a string "exported"; a
        // missing, unparsable or error reply lists the step's name instead, empty when no names
        // were sent.
        for (int i = 0; i < run.total; ++i) {
            const std::string name = std::size_t(i) < run.names.size() ? run.names[std::size_t(i)] : std::string();
            auto found = run.outcomes.find(i);
            const bj::object* reply = found != run.outcomes.end() && found->second.is_object()
                                          ? &found->second.get_object()
                                          : nullptr;
            const bj::value* written = reply ? reply->if_contains("exported") : nullptr;
            if (written && written->is_string()) exported.push_back(*written);
            else {
                notExported.push_back(bj::string(name));
                if (std::size_t(i) < run.ids.size() && !run.ids[std::size_t(i)].empty())
                    notExportedIds.push_back(bj::string(run.ids[std::size_t(i)]));
            }
        }
        bj::object told{{"action", "exportPhoto"},
                        {"run", true},
                        {"total", run.total},
                        {"exported", std::move(exported)},
                        {"notExported", std::move(notExported)}};
        // Only a run that named its photos by id can be offered again.
        if (!run.ids.empty()) told["notExportedIds"] = std::move(notExportedIds);
        out.push_back(std::move(told));
        // The run is erased whether or not a page receives the summary; only putBack brings it
        // back.
        it = runs_.erase(it);
    }
    return out;
}

void EarlierLoads::putBack(bj::array entries) {
    for (auto& e : entries) {
        // Returned entries go after those already kept, and any past kMaxKept are dropped.
        if (kept_.size() >= kMaxKept) break;
        kept_.push_back(std::move(e));
    }
}

}  // namespace orv::bridge
