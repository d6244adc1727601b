/*
 * Responder delivers one page action's reply through the bridge, and stays silent once the bridge
 * is gone or a bound job's claim is refused. For actions that change the catalog, a reply carrying
 * neither `error` nor `saved` gets the bridge's unsaved note merged in. Text replies are parsed,
 * merged, then written again. Request::responder sets that flag from the action name.
 */
#include "bridge/Request.h"

#include "bridge/ActionNames.h"
#include "bridge/AppBridge.h"
#include "platform/json.h"

namespace orv::bridge {

namespace {
// A reply that says the action failed changed nothing; any other keeps its
// members, the note's beside them.
bool takesNote(const boost::json::object& reply) { return !reply.contains("error") && !reply.contains("saved"); }
}  // namespace

Responder Responder::boundTo(std::shared_ptr<platform::JobFate> fate) const {
    // Copies callback id, page load and catalog flag, so only the job fate differs from the
    // original.
    Responder bound = *this;
    bound.fate_ = std::move(fate);
    return bound;
}

void Responder::reply(const boost::json::object& reply) const {
    auto b = bridge_.lock();
    if (!b || !claimed()) return;
    if (changesCatalog_ && takesNote(reply))
        if (auto note = b->unsavedNote()) {
            boost::json::object noted = reply;
            // Note members overwrite reply members of the same key.
            for (const auto& [key, value] : *note) noted[key] = value;
            b->respondJSON(callbackId_, noted, pageLoad_);
            return;
        }
    b->respondJSON(callbackId_, reply, pageLoad_);
}

void Responder::replyText(std::string text) const {
    auto b = bridge_.lock();
    if (!b || !claimed()) return;
    if (changesCatalog_)
        if (auto note = b->unsavedNote()) {
            auto parsed = json::parse(text);
            // Text that fails to parse or is not an object goes out unchanged, without the note.
            if (parsed && parsed->is_object() && takesNote(parsed->as_object())) {
                boost::json::object& noted = parsed->as_object();
                for (const auto& [key, value] : *note) noted[key] = value;
                // Bytes the text kept as escapes are kept again.
                if (auto written = json::write(noted, json::Bytes::keep)) text = std::move(*written);
            }
        }
    b->respond(callbackId_, std::move(text), pageLoad_);
}

Request::Request(AppBridge& bridge, std::string action, std::string callbackId, const boost::json::object& message,
                 std::uint64_t pageLoad)
    : bridge_(bridge), action_(std::move(action)), callbackId_(std::move(callbackId)), message_(message),
      pageLoad_(pageLoad) {}

Responder Request::responder() const {
    // A double exposure only shown, not made, changes nothing.
    const bool changes = changesCatalog(action_) && !(action_ == "doubleExpose" && boolean("previewOnly", false));
    return Responder(bridge_.weak(), callbackId_, pageLoad_, changes);
}

}  // namespace orv::bridge
