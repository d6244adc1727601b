/*
 * Counts, cuts, case-maps, strips accents from and trims UTF-8 text with ICU, and makes random
 * UUIDs. Pure-ASCII input takes byte-level fast paths that skip conversion to ICU strings. The
 * grapheme functions all go through walkGraphemes, which walks boundaries by hand for ASCII or
 * with a per-thread ICU character iterator over a UTF-8 UText, so offsets are byte positions. The
 * accent functions decompose, drop non-spacing marks and recompose.
 */
#include "platform/unicode.h"

#include <memory>
#include <random>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace orv::platform {

namespace {

// An empty string counts as ASCII, so it takes each fast path.
bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// One character iterator per thread: creating one costs far more than using it.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode st = U_ZERO_ERROR;
        // The root locale keeps boundaries the same on every machine; if creation fails, the
        // pointer stays null for this thread and callers fall back.
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
        return U_SUCCESS(st) ? std::move(b) : nullptr;
    }();
    return it.get();
}

// Byte offset after the first `n` characters (or the end, or the last
// character that ends within `maxBytes`), and how many characters there were
// up to it.
std::pair<std::size_t, std::size_t> walkGraphemes(std::string_view s, std::size_t n,
                                                  std::size_t maxBytes = SIZE_MAX) {
    if (isAscii(s)) {
        // In ASCII every byte is a character except that CR LF is one.
        std::size_t count = 0, i = 0;
        while (i < s.size() && count < n) {
            // CR LF is one character of two bytes; a lone CR or LF is one byte. Example: "a\r\nb"
            // with n = 2 returns {3, 2}.
            const std::size_t step = (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            // A character that would end past maxBytes is not taken, so "ab\r\n" with maxBytes 3
            // stops at 2, before the CR LF.
            if (i + step > maxBytes) break;
            i += step;
            ++count;
        }
        return {i, count};
    }
    icu::BreakIterator* it = characterIterator();
    UErrorCode st = U_ZERO_ERROR;
    // The UText reads the bytes in place, so break positions are byte offsets into `s`.
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &st);
    if (!it || U_FAILURE(st)) {
        if (ut) utext_close(ut);
        // Without an iterator the whole text is kept and its byte count is returned as the count.
        return {s.size(), s.size()};
    }
    it->setText(ut, st);
    std::size_t count = 0, end = 0;
    // first() is offset 0 and each next() is the byte offset after one more character. Example:
    // "e" plus U+0301 is one character ending at 3, so maxBytes 2 gives {0, 0}.
    int32_t pos = it->first();
    while (count < n) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE || static_cast<std::size_t>(next) > maxBytes) break;
        pos = next;
        ++count;
    }
    end = static_cast<std::size_t>(pos);
    utext_close(ut);
    return {end, count};
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) { return walkGraphemes(utf8, SIZE_MAX).second; }

std::string firstGraphemes(std::string_view utf8, std::size_t n) {
    return std::string(utf8.substr(0, walkGraphemes(utf8, n).first));
}

std::string firstGraphemesWithin(std::string_view utf8, std::size_t maxBytes) {
    // A text that already fits is copied without walking it.
    if (utf8.size() <= maxBytes) return std::string(utf8);
    // Whole characters up to the limit: the last boundary at or before it.
    return std::string(utf8.substr(0, walkGraphemes(utf8, SIZE_MAX, maxBytes).first));
}

bool isLetterOrNumber(char32_t cp) {
    // Marks count with their letters, so decomposed accents stay attached.
    uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhitespaceOrNewline(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string toLowerCase(std::string_view utf8) {
    // Only A to Z change in ASCII, matching the root-locale mapping for those bytes.
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string foldForSearch(std::string_view utf8) {
    // ASCII has no marks and folds to its lower case.
    if (isAscii(utf8)) return toLowerCase(utf8);
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(st);
    // If either normalizer is unavailable, plain lower case is the fallback and accents stay.
    if (U_FAILURE(st)) return toLowerCase(utf8);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // NFD splits precomposed letters, so "ñ" becomes "n" plus a combining tilde that the loop
    // drops.
    icu::UnicodeString d = nfd->normalize(u, st);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < d.length();) {
        const UChar32 c = d.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    // Default full case folding, not a locale's lower casing.
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    // Latin text is mostly plain ASCII once its accents are gone, and
    // composing changes nothing then.
    if (nfc->isNormalized(bare, st) && U_SUCCESS(st)) {
        bare.toUTF8String(out);
        return out;
    }
    st = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc->normalize(bare, st);
    if (U_FAILURE(st)) return toLowerCase(utf8);
    composed.toUTF8String(out);
    return out;
}

std::string removeDiacritics(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(st);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (U_FAILURE(st)) return std::string(utf8);
    icu::UnicodeString decomposed = nfd->normalize(u, st);
    if (U_FAILURE(st)) return std::string(utf8);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(kept, st);
    if (U_FAILURE(st)) return std::string(utf8);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::string toUpperCase(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string trimWhitespace(std::string_view s) {
    auto cpAt = [&](std::size_t i, std::size_t* len) {
        UChar32 c;
        int32_t j = static_cast<int32_t>(i);
        // U8_NEXT moves j past one code point and gives a negative value for an ill-formed
        // sequence, which stops trimming there.
        U8_NEXT(s.data(), j, static_cast<int32_t>(s.size()), c);
        *len = static_cast<std::size_t>(j) - i;
        return c;
    };
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t len;
        UChar32 c = cpAt(b, &len);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        b += len;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        UChar32 c = cpAt(start, &len);
        // The decoded code point must end exactly at e, otherwise the tail is a broken sequence
        // and is kept. Example: a final U+3000 decodes from e - 3 with length 3 and is removed.
        if (c < 0 || start + len != e || !u_isUWhiteSpace(c)) break;
        e = start;
    }
    return std::string(s.substr(b, e - b));
}

void appendUtf8(std::string& out, char32_t cp) {
    char buf[4];
    int32_t i = 0;
    UBool err = false;
    U8_APPEND(buf, i, 4, static_cast<UChar32>(cp), err);
    // Surrogates and values above U+10FFFF cannot be encoded and become U+FFFD.
    if (err) out += "\xEF\xBF\xBD";
    else out.append(buf, static_cast<std::size_t>(i));
}

std::string newUuid() {
    // Each thread seeds its own generator once from eight random_device words, so threads share no
    // generator state.
    thread_local std::mt19937_64 gen = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    unsigned char b[16];
    // Two 64-bit draws fill the 16 bytes, low byte first.
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = gen();
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters
        // in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 15]);
    }
    return out;
}

}  // namespace orv::platform
