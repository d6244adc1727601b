#pragma once
// The window actions' own rules, exposed for tests.
#include <string>

namespace orv::bridge {

// "Orvane — " + the trimmed name cut to 60 characters, or "Orvane".
std::string windowTitleFor(const std::string& nombre);
// A mailto URL with the address as path and subject and body as query items.
std::string mailtoURL(const std::string& to, const std::string& subject, const std::string& body);

}  // namespace orv::bridge
