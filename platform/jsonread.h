#pragma once
// Typed reads of loosely typed JSON from the page or a record. A key that is
// missing, null or of another kind gives the default; nothing here fails.
// Strings come only from strings; an integer read takes only an integral
// value that fits; a list or map counts as missing when any element has
// another kind.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::json {

namespace bj = boost::json;

// A finite double from any JSON number; none for other kinds.
std::optional<double> asNumber(const bj::value& v);
// An integral number that fits in int64 (2.0 reads as 2; 2.5 does not read).
std::optional<std::int64_t> asInteger(const bj::value& v);
// Any finite number with its fraction dropped; none when non-finite or
// outside int64 (so a page double never reaches undefined behaviour).
std::optional<std::int64_t> asTruncatedInteger(const bj::value& v);

const bj::value* member(const bj::object& o, std::string_view key);  // null for missing or JSON null
bool has(const bj::object& o, std::string_view key);                  // present and not null

std::string readString(const bj::object& o, std::string_view key, std::string_view def = {});
std::optional<std::string> readOptString(const bj::object& o, std::string_view key);
double readNumber(const bj::object& o, std::string_view key, double def);
std::optional<double> readOptNumber(const bj::object& o, std::string_view key);
std::int64_t readInteger(const bj::object& o, std::string_view key, std::int64_t def);
std::int64_t readTruncated(const bj::object& o, std::string_view key, std::int64_t def);
bool readBool(const bj::object& o, std::string_view key, bool def);
std::optional<bool> readOptBool(const bj::object& o, std::string_view key);
// Any number or Boolean, on when >= 0.5 (true counts 1).
bool readFlag(const bj::object& o, std::string_view key, bool def);
// Any number or Boolean, on when not zero.
bool readSwitch(const bj::object& o, std::string_view key, bool def);
std::optional<bool> readOptSwitch(const bj::object& o, std::string_view key);

std::vector<std::string> readStrings(const bj::object& o, std::string_view key);
std::optional<std::vector<double>> readNumbers(const bj::object& o, std::string_view key);
// An object whose members are all numbers (edit parameters); empty otherwise.
std::map<std::string, double> readNumberMap(const bj::object& o, std::string_view key);
// An object whose members are all objects; empty otherwise.
bj::object readObjectOfObjects(const bj::object& o, std::string_view key);
// An object member as is; none when missing or not an object.
const bj::object* readObject(const bj::object& o, std::string_view key);

}  // namespace orv::json
