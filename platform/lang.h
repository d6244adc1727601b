#pragma once
// The UI language ("es" or "en") and the native string table. Native texts
// are written in Spanish and passed through orvNL, which gives the English
// entry when the UI language is "en". The language is read from the
// preference orv_lang on every call, so a change applies at once.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::platform {

// "es" when the primary subtag (lower-cased, cut at "-" or "_", empty pieces
// dropped) is es, ca, eu or gl; otherwise "en".
std::string orvIdiomaPara(std::string_view code);

// The user's preferred languages, most preferred first, from LANGUAGE
// (colon-separated), then LC_ALL, LC_MESSAGES, LANG. "C" and "POSIX" name no
// language and are skipped; encodings and modifiers are cut off.
std::vector<std::string> preferredLanguages();

// orvIdiomaPara of the first entry, or "en" for an empty list.
std::string orvIdiomaDelSistema(const std::vector<std::string>& preferred);
std::string orvIdiomaDelSistema();

// The preference orv_lang when exactly "es" or "en", else the system language.
std::string orvNativeLang();

// The Spanish → English table (built once, never changed).
const std::unordered_map<std::string, std::string>& orvNativeEN();

// The text to show for a Spanish native text.
std::string orvNL(std::string_view spanish);
// The same for a native text with a "{v}", `value` put in its place.
std::string orvNL(std::string_view spanish, std::string_view value);

// The same for a finished text made from a key with a "{v}" (a status line
// such as "Conectando con Nikon Z 6…"): the text's own entry, else the entry
// of the key whose fixed parts frame it, with the varying part kept (or given
// its own entry when it has one). A text no key frames stays as it is.
std::string orvNLText(std::string_view text);
// The same text in English whatever the interface language, for a page that
// words it in the language it shows (which may change after it was sent).
// A reason from the table after a name and ": " is given in English too, a
// camera's code after it kept.
std::string orvENText(std::string_view text);

}  // namespace orv::platform
