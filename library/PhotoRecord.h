#pragma once
// A photo record is a string-keyed JSON object kept exactly as given, with
// every key it carries, so unknown keys travel unchanged between the store,
// catalog.json and the page. Readers check the type of every value they read.
#include <boost/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

using PhotoRecord = boost::json::object;
// A record shared with the store: never changed once published, so a snapshot
// is a vector of pointers and costs no deep copy.
using SharedRecord = std::shared_ptr<const PhotoRecord>;
using CatalogSnapshot = std::vector<SharedRecord>;

// The text value of `key`, or none when it is missing or not a text.
std::optional<std::string_view> textOf(const PhotoRecord& r, std::string_view key);
// Each member of `fields` written into the record; a null member removes its key.
void writeFields(PhotoRecord& r, const boost::json::object& fields);

}  // namespace orv::library
