#pragma once
// The reader behind json::parseUniqueKeys: the same parser and the same value
// as json::parse, with every object's keys checked for one named twice as
// the object closes, in the one walk over the text.
#include <boost/json.hpp>
#include <string_view>

namespace orv::json::detail {

// What every reader of ours accepts: raw bytes that are not UTF-8 (files
// from older versions may carry them), nesting up to kMaxDepth.
boost::json::parse_options readOptions();

enum class KeysRead { ok, invalid, duplicate };

// Reads `text` into `out` (options as json::parse, without its mending of
// lone surrogates). `duplicate` when an object names one key twice, keys
// compared as they read (after unescaping); the reader stops there.
KeysRead readCheckingKeys(std::string_view text, boost::json::value& out);

}  // namespace orv::json::detail
