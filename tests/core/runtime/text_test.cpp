#include "core/runtime/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/runtime/json.h"
#include "tests/support/test_support.h"

using namespace brindle;
using testsupport::repeated;

namespace {

Json graphemeTable() {
    std::ifstream file(ORVELLO_SOURCE_DIR "/tests/core/runtime/fixtures/graphemes.json");
    std::stringstream content;
    content << file.rdbuf();
    return Json::parse(content.str());
}

TEST(Text, GraphemeCountsAgreeWithAnIndependentCounter) {
    Json table = graphemeTable();
    ASSERT_GE(table["rows"].size(), 20u);
    for (const auto& row : table["rows"]) {
        EXPECT_EQ(text::graphemeCount(row["text"].get<std::string>()), row["count"].get<std::size_t>())
            << row["name"].get<std::string>();
    }
}

TEST(Text, LimitsCountWhatTheUserSeesNotBytesOrCodePoints) {
    // Each piece is one character of several bytes and code points.
    for (const std::string piece : {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "e\u0301\u0323", "\r\n",
                                    "\U0001F1E9\U0001F1EA", "\U0001F44D\U0001F3FD"}) {
        for (int length : {50, 51, 80, 81}) {
            EXPECT_EQ(text::graphemeCount(repeated(piece, length)), static_cast<std::size_t>(length));
        }
    }
    // A flag split by a lone regional indicator: pairs form from the left.
    EXPECT_EQ(text::graphemeCount(repeated("\U0001F1E9", 81)), 41u);
}

TEST(Text, BytesThatAreNotUtf8CountOneCharacterEach) {
    EXPECT_EQ(text::graphemeCount("a\xff\xfe"
                                  "b"),
              4u);
    EXPECT_EQ(text::graphemeCount("\xe2\x82"), 1u);  // a cut-off sequence
}

TEST(Text, TrimmingRemovesUnicodeWhiteSpaceAndLineBreaksAtBothEndsOnly) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"lamp", "lamp"},
        {" lamp", "lamp"},
        {"lamp\n", "lamp"},
        {"\t\r\n lamp \r\n\t", "lamp"},
        {"\u00a0\u3000lamp\u2028\u2029\u0085", "lamp"},    // no-break, ideographic, line and paragraph separators
        {"\u2003desk\u202flamp\u205f", "desk\u202flamp"},  // inner white space stays
        {"\u200blamp", "\u200blamp"},                      // zero-width space is not white space
        {" \n\t ", ""},
        {"\xff lamp ", "\xff lamp"},  // a bad byte is never white space
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmed(c.text), c.expected) << c.text;
}

TEST(Text, TrimmingSpacesRemovesSpaceSeparatorsAndTabsButKeepsLineBreaks) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {" \t home \t", "home"},
        {"\u00a0\u3000home\u2003", "home"},  // no-break, ideographic and em spaces are separators
        {"\nhome\r\n", "\nhome\r\n"},        // line breaks stay
        {"\u2028home\u0085", "\u2028home\u0085"},
        {" \t\u00a0", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmedSpaces(c.text), c.expected) << c.text;
}

TEST(Text, ANameIsTrimmedAndThenBlankHoldsAControlCharacterOrIsTooLongInThatOrder) {
    using enum text::NameFault;
    const std::string eighty = repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 80);  // joined families
    struct Case {
        std::string text;
        std::string name;
        text::NameFault fault;
    } cases[] = {
        {"Porch", "Porch", none},
        {"\u00a0 Porch lamp \t\r\n", "Porch lamp", none},
        {"\u2067\u0644\u0645\u0628\u0629\u2069", "\u2067\u0644\u0645\u0628\u0629\u2069", none},  // isolates stay
        {"Fan \u2764\uFE0F", "Fan \u2764\uFE0F", none},                                          // a variation selector
        {" " + eighty + " ", eighty, none},
        {"", "", blank},
        {"   ", "", blank},
        {"\t\n\u3000", "", blank},
        {"\u200B", "", blank},  // shows nothing
        {"\u200D\uFEFF \u2060", "", blank},
        {std::string("\0", 1), std::string("\0", 1), control},
        {"a\u0007b", "a\u0007b", control},
        {" Porch\nlamp ", "Porch\nlamp", control},
        {"Porch\u0085lamp", "Porch\u0085lamp", control},  // a C1 control
        {"\x7f", "\x7f", control},
        {std::string(200, 'n') + "\t!", std::string(200, 'n') + "\t!", control},
        {eighty + "a", eighty + "a", tooLong},
    };
    for (const auto& c : cases) {
        auto checked = text::checkName(c.text, 80);
        EXPECT_EQ(checked.name, c.name) << c.text;
        EXPECT_EQ(checked.fault, c.fault) << c.text;
    }
}

}  // namespace
