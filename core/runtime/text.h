#pragma once
// Unicode text measures for limits that users see: lengths in user-perceived
// characters (extended grapheme clusters, by the Unicode rules of the ICU the
// program runs with), trimming of Unicode white space and line breaks, and
// the one rule of a name a person gives something, and how a stored name
// shows.
//
// Input is UTF-8. No function but nameFaultSentence and shownName throws or
// allocates a copy of the text; a byte sequence that is not UTF-8 counts as one character
// a bad byte (as U+FFFD would) and is never white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace brindle::text {

// The number of user-perceived characters: "e" followed by a combining accent,
// a flag, a family emoji joined by zero-width joiners and "\r\n" each count one.
std::size_t graphemeCount(std::string_view utf8);

// `utf8` without the white space and line breaks at both ends: every code
// point with the Unicode White_Space property (spaces of category Zs, tab,
// U+000A to U+000D, U+0085, U+2028 and U+2029). The result views `utf8`.
std::string_view trimmed(std::string_view utf8);

// `utf8` without the spaces and tabs at both ends: the space separators
// (category Zs) and U+0009; line breaks stay. The result views `utf8`.
std::string_view trimmedSpaces(std::string_view utf8);

// What keeps a text from being a name a person gave (none: nothing).
enum class NameFault { none, blank, control, tooLong };

struct CheckedName {
    std::string_view name;  // trimmed(); views the text
    NameFault fault = NameFault::none;
};

// `utf8` as a name of at most `most` characters, by one rule (the camera
// helper's and the pages' too: web/src/shared/text.ts): the white space and
// line breaks at both ends are removed (trimmed()), and then what is left
//  - is blank when it shows nothing: it is empty, or every code point in it is
//    white space (White_Space), invisible (Default_Ignorable_Code_Point: U+200B,
//    the joiners, the soft hyphen, the Hangul fillers U+115F, U+1160, U+3164
//    and U+FFA0 …) or one of the two characters whose own glyph is empty and
//    which Unicode gives neither property, U+2800 BRAILLE PATTERN BLANK and
//    U+1D159 MUSICAL SYMBOL NULL NOTEHEAD;
//  - holds a control character when it has one of category Cc (the C0
//    controls, DEL and the C1 controls: a tab or a line break inside among
//    them), a line or paragraph separator (U+2028, U+2029) inside, or text that
//    is not well-formed: bytes that are not UTF-8 (a lone surrogate among
//    them) or U+FFFD, which stands in their place once a reader replaced them
//    (json::LoneSurrogates::replace). The joiners and variation selectors of an
//    emoji and the other format characters are no controls;
//  - is too long past `most` characters.
// The first of these faults is given; a blank name's `name` is empty.
CheckedName checkName(std::string_view utf8, std::size_t most);

// The sentence that tells a person what is wrong with a name of `what`
// ("camera name", "name", "room" …) by `fault`, as the camera helper, the
// application and the pages word it: "Enter a camera name; it cannot be
// blank.", "Enter a camera name without control characters, such as tabs or
// line breaks." or "Enter a camera name of at most 80 characters." (`most`);
// empty for NameFault::none.
std::string nameFaultSentence(NameFault fault, std::string_view what, std::size_t most);

// `utf8`, a stored name (one stored before the rule of names held, from a
// restored backup or an older store, or one a peer gave), as it shows, by
// the pages' rule too (web/src/bridge/names.ts):
//  - the invisible format characters left out: the default-ignorable ones of
//    category Cf, such as U+200B, U+FEFF, the soft hyphen, the word joiner
//    and the explicit direction controls (U+202A to U+202E, U+2066 to
//    U+2069), so "Zero\u200BWidth" shows as the "ZeroWidth" it looks like and
//    the name cannot turn the text around it; those that change how the
//    characters beside them show stay: the joiners U+200C and U+200D, the
//    direction marks U+061C, U+200E and U+200F, the format characters that
//    shape the letters or notes beside them (U+180E, U+1BCA0 to U+1BCA3,
//    U+1D173 to U+1D17A) and the tags of an emoji's flag (U+E0020 to
//    U+E007F);
//  - the control characters checkName refuses (category Cc, U+2028, U+2029)
//    left out too, those that are white space (a tab, a line break, U+0085,
//    U+2028, U+2029) written as a space, so "Kit\0chen" shows "Kitchen";
//  - a byte that is not UTF-8 as U+FFFD.
// When what is left shows nothing (blank by checkName's rule), `fallback`
// instead.
std::string shownName(std::string_view utf8, std::string_view fallback);

// `text` with the ASCII letters A to Z in lower case and every other byte as
// it was (for identifiers and protocol words, not for words of a language).
std::string asciiLowercase(std::string text);

}  // namespace brindle::text
