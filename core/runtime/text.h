#pragma once
// Unicode text measures for limits that users see: lengths in user-perceived
// characters (extended grapheme clusters, by the Unicode rules of the ICU the
// program runs with), trimming of Unicode white space and line breaks, and
// the one rule of a name a person gives something.
//
// Input is UTF-8. No function throws or allocates a copy of the text; a
// byte sequence that is not UTF-8 counts as one character a bad byte (as
// U+FFFD would) and is never white space.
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

// `utf8` as a name of at most `most` characters, by one rule: the white space
// and line breaks at both ends are removed (trimmed()); what is left is blank
// when it shows nothing (it is empty, or holds only white space and
// invisible characters, the Unicode Default_Ignorable_Code_Point ones such as
// U+200B), holds a control character when it has one of category Cc (the C0
// controls, DEL and the C1 controls: a tab or a line break inside among them;
// the joiners and variation selectors of an emoji and the other format
// characters are no controls), and is too long past `most` characters. The
// first of these faults is given; a blank name's `name` is empty.
CheckedName checkName(std::string_view utf8, std::size_t most);

// `text` with the ASCII letters A to Z in lower case and every other byte as
// it was (for identifiers and protocol words, not for words of a language).
std::string asciiLowercase(std::string text);

}  // namespace brindle::text
