#include "bridge/Request.h"

#include "bridge/AppBridge.h"

namespace orv::bridge {

void Responder::reply(const boost::json::object& reply) const {
    if (auto b = bridge_.lock()) b->respondJSON(callbackId_, reply, pageLoad_);
}

void Responder::replyText(std::string json) const {
    if (auto b = bridge_.lock()) b->respond(callbackId_, std::move(json), pageLoad_);
}

Request::Request(AppBridge& bridge, std::string action, std::string callbackId, const boost::json::object& message,
                 std::uint64_t pageLoad)
    : bridge_(bridge), action_(std::move(action)), callbackId_(std::move(callbackId)), message_(message),
      pageLoad_(pageLoad) {}

Responder Request::responder() const { return Responder(bridge_.weak(), callbackId_, pageLoad_); }

}  // namespace orv::bridge
