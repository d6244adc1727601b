/*
 * Builds NFC keys, passing ASCII through as it is and sending other text through ICU's NFC
 * normalizer. Any ICU failure, or input that does not survive a UTF-8 round trip, returns the
 * input bytes unchanged.
 */
#include "library/CanonicalText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace orv::library {

namespace {
bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

std::string canonicalKey(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // A lossy conversion (invalid UTF-8) would merge different byte strings.
    std::string roundTrip;
    u.toUTF8String(roundTrip);
    // The round trip through UTF-16 differs from the input only when the input is not valid UTF-8.
    if (roundTrip != text) return std::string(text);
    if (nfc->isNormalized(u, status) && U_SUCCESS(status)) return std::string(text);
    // ICU calls do nothing on an already failed status, so the status is reset before normalize.
    status = U_ZERO_ERROR;
    icu::UnicodeString n = nfc->normalize(u, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    n.toUTF8String(out);
    return out;
}

}  // namespace orv::library
