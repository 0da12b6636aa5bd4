/*
 * Walks UTF-8 with ICU to count, trim, check and show text. Names are judged one code point at a
 * time by small predicates, each of which accepts the negative value U8_NEXT gives for ill-formed
 * bytes, so bad input needs no separate pass. checkName trims first, scans what is left and counts
 * graphemes only when no other fault was found; shownName repairs a stored name where checkName
 * would refuse it.
 */
#include "core/runtime/text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace brindle::text {
namespace {

bool isSpace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }
// The tab is tested by itself because its category is control, not space separator.
bool isSpaceOrTab(UChar32 c) { return c == 0x09 || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

// Whether `c` (a code point, or below 0 for a bad byte) shows nothing.
bool showsNothing(UChar32 c) {
    return c >= 0 &&
           (isSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || c == 0x2800 || c == 0x1D159);
}

// Whether `c` has no place inside a name: a control character, a line or
// paragraph separator, or text that is not well-formed.
bool breaksName(UChar32 c) {
    if (c < 0 || c == 0xFFFD) return true;
    auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Whether `c` is an invisible format character a shown name leaves out: a
// default-ignorable one of category Cf, but those that change how the
// characters beside them show (shownName in text.h lists both).
bool invisibleFormat(UChar32 c) {
    if (c < 0 || u_charType(c) != U_FORMAT_CHAR || !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return false;
    const bool kept = c == 0x061C || (c >= 0x200C && c <= 0x200F) || c == 0x180E || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
                      (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0020 && c <= 0xE007F);
    return !kept;
}

template <class Predicate>
std::string_view trimmedBy(std::string_view utf8, Predicate strip) {
    const char* s = utf8.data();
    std::int32_t begin = 0;
    std::int32_t end = static_cast<std::int32_t>(utf8.size());
    while (begin < end) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (!strip(c)) break;
        begin = next;
    }
    // The backward walk stops at begin, so text that is stripped whole ends as an empty view. With
    // spaces stripped, "  a " gives begin 2 and end 3.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (!strip(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// A count by code points, for the case the break rules cannot be loaded.
std::size_t codePointCount(std::string_view s) {
    // An ill-formed sequence adds to the count too, and a combining accent counts apart from its
    // letter, so the result can exceed the grapheme count.
    std::size_t count = 0;
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(s.size()); i < n; ++count) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        (void)c;
    }
    return count;
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer source(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) breaks->setText(source.getAlias(), status);
    if (U_FAILURE(status) || !breaks) return codePointCount(utf8);
    std::size_t count = 0;
    // The iterator starts at boundary 0 and each next() gives the end of one cluster: "e" with a
    // two-byte accent yields 3, then DONE, so the count is 1.
    for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

std::string_view trimmed(std::string_view utf8) { return trimmedBy(utf8, isSpace); }

CheckedName checkName(std::string_view utf8, std::size_t most) {
    CheckedName checked{trimmed(utf8)};
    bool shows = false, control = false;
    const char* s = checked.name.data();
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(checked.name.size()); i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // A bad byte sets both flags, since showsNothing is false for it: a text of bad bytes
        // alone is a control fault, not a blank one.
        if (breaksName(c)) control = true;
        if (!showsNothing(c)) shows = true;
    }
    if (!shows) return {checked.name.substr(0, 0), NameFault::blank};
    if (control)
        checked.fault = NameFault::control;
    else if (graphemeCount(checked.name) > most)
        checked.fault = NameFault::tooLong;
    return checked;
}

std::string nameFaultSentence(NameFault fault, std::string_view what, std::size_t most) {
    const std::string name(what);
    switch (fault) {
        case NameFault::none: return {};
        case NameFault::blank: return "Enter a " + name + "; it cannot be blank.";
        case NameFault::control: return "Enter a " + name + " without control characters, such as tabs or line breaks.";
        case NameFault::tooLong: break;
    }
    return "Enter a " + name + " of at most " + std::to_string(most) + " characters.";
}

std::string shownName(std::string_view utf8, std::string_view fallback) {
    std::string shown;
    shown.reserve(utf8.size());
    bool shows = false;
    const char* s = utf8.data();
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(utf8.size()); i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // Must come before breaksName, which is also true for a negative value and would drop the
        // byte without a trace.
        if (c < 0) {
            shown += "\xEF\xBF\xBD";  // U+FFFD
            shows = true;
        } else if (invisibleFormat(c)) {
            continue;
        } else if (c != 0xFFFD && breaksName(c)) {
            // The space does not set shows, so a name made of tabs alone still gives the fallback.
            if (isSpace(c)) shown += ' ';
        } else {
            // The bytes are copied as they stand, a U+FFFD already in the text included. White
            // space is kept but does not count as showing, so spaces alone give the fallback.
            shows = shows || !showsNothing(c);
            shown.append(s + start, static_cast<std::size_t>(i - start));
        }
    }
    return shows ? shown : std::string(fallback);
}

std::string_view trimmedSpaces(std::string_view utf8) { return trimmedBy(utf8, isSpaceOrTab); }

std::string asciiLowercase(std::string text) {
    // The bytes of multi-byte UTF-8 characters are 0x80 or above, so they fall outside the tested
    // range.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace brindle::text
