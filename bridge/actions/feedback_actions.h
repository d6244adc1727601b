#pragma once
// Feedback and version check: settings, state and rules, exposed for tests.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::bridge {

class AppBridge;

// Where the two requests go, read at each action: the preferences
// orv_feedback_url, orv_feedback_clave and orv_product_site, else the build's
// values (empty in the repository: no built-in host or token).
struct FeedbackSettings {
    std::string feedbackURL;
    std::string clave;
    std::string productSite;

    static FeedbackSettings current();
    std::string versionURL() const { return feedbackURL + "/version"; }
    // Lower-cased host of the product site; "" when it has none.
    std::string downloadHost() const;
    // A URL the HTTP layer accepts and a token that is safe in a header.
    bool usable() const;
    std::string userAgent() const;
};

// The process's feedback state, one per bridge (a service). `urlDescarga` is
// read and written on the main thread only; the timeouts may be shortened by
// tests.
struct FeedbackState {
    std::optional<std::string> urlDescarga;
    std::chrono::milliseconds feedbackTimeout{20000};
    std::chrono::milliseconds versionTimeout{12000};
};
FeedbackState& feedbackState(AppBridge& bridge);

// "Name · 1234abcd" (the trimmed name and the first 8 characters of the
// installation id), or the 8 alone for a blank name.
std::string feedbackTester(std::string_view nombre, std::string_view instalacion);
// The installation id kept in the preference orv_instalacion, made once.
std::string installationId();
// "NAME VERSION_ID" of an os-release text, else "Linux " + major.minor of the
// kernel release.
std::string systemDescription(std::string_view osRelease, std::string_view kernelRelease);

// Whether a version answer's "v" is acceptable: two to four groups of one to
// four digits.
bool versionTextValid(std::string_view v);

}  // namespace orv::bridge
