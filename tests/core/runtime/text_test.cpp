#include "core/runtime/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/runtime/json.h"
#include "tests/support/name_table.h"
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

TEST(Text, ANameIsTrimmedAndThenBlankHoldsAControlCharacterOrIsTooLongInThatOrderAsTheSharedTableSays) {
    const auto table = testsupport::nameTable();
    ASSERT_GE(table.rows.size(), 77u) << "the table of names was not read";
    const std::map<std::string, text::NameFault> faults = {
        {"blank", text::NameFault::blank}, {"control", text::NameFault::control}, {"long", text::NameFault::tooLong}};
    for (const auto& row : table.rows) {
        SCOPED_TRACE(row.what);
        auto checked = text::checkName(row.text, 80);
        if (row.kept) {
            EXPECT_EQ(checked.fault, text::NameFault::none) << text::nameFaultSentence(checked.fault, "name", 80);
            EXPECT_EQ(checked.name, *row.kept);
            continue;
        }
        ASSERT_TRUE(faults.contains(row.fault)) << row.fault;
        EXPECT_EQ(checked.fault, faults.at(row.fault));
        if (checked.fault == text::NameFault::blank) EXPECT_EQ(checked.name, "");
        for (const char* what : {"camera name", "room"})
            EXPECT_EQ(text::nameFaultSentence(checked.fault, what, 80), table.sentence(row.fault, what));
    }
    EXPECT_EQ(text::nameFaultSentence(text::NameFault::none, "name", 80), "");
}

TEST(Text, AStoredNameShowsWithoutControlsOrAsItsFallbackWhenNothingElseIsLeftAsTheSharedTableSays) {
    std::ifstream file(ORVELLO_SOURCE_DIR "/tests/core/runtime/fixtures/shown_names.json");
    std::stringstream content;
    content << file.rdbuf();
    const Json table = Json::parse(content.str());
    ASSERT_GE(table["rows"].size(), 15u) << "the table of shown names was not read";
    for (const auto& row : table["rows"]) {
        SCOPED_TRACE(row["name"].get<std::string>());
        const std::string shown = row["shown"].is_null() ? "Unnamed group" : row["shown"].get<std::string>();
        EXPECT_EQ(text::shownName(row["text"].get<std::string>(), "Unnamed group"), shown);
    }
    // Bytes that are not UTF-8 (no JSON carries them) show as U+FFFD.
    EXPECT_EQ(text::shownName("Lamp \xff", "Lamp"), "Lamp \uFFFD");
    EXPECT_EQ(text::shownName("\xe2\x80", "Lamp"), "\uFFFD");
}

TEST(Text, ANameOfBytesThatAreNotUtf8HoldsAControlCharacterAndIsTrimmedAsItCame) {
    // What a page or a request cannot send through JSON, but a caller with
    // bytes of its own can: a lone surrogate encoded as UTF-8 is not UTF-8.
    for (const std::string bytes : {"a\xed\xa0\x80"
                                    "b",
                                    " \xff ", "Lamp \xf0\x9f\x98", "\xe2\x80"}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        auto checked = text::checkName(bytes, 80);
        EXPECT_EQ(checked.fault, text::NameFault::control);
        EXPECT_EQ(checked.name, text::trimmed(bytes));
    }
}

// The pages count graphemes by the break classes of the Unicode that the
// web view's ICU has (web/src/shared/graphemes.ts), not by the engine that
// runs them: the ICU this program runs with is the web view's (both link
// the system's). The file made from it must be the one in the pages.
std::string pagesBreakTable() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    std::string classes;
    int previous = -1;
    UChar32 previousStart = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        int kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
        // Extended_Pictographic falls on Other alone (checked by the pages' reader).
        if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) kind = kind == 0 ? 'X' - 'A' : -2;
        if (kind == previous) continue;
        if (kind < 0) return "Extended_Pictographic on U+" + std::to_string(c) + ", which is not of the class Other";
        char delta[16];
        int length = 0;
        for (UChar32 d = c - previousStart; length == 0 || d > 0; d /= 36)
            delta[length++] = "0123456789abcdefghijklmnopqrstuvwxyz"[d % 36];
        while (length > 0) classes += delta[--length];
        classes += static_cast<char>('A' + kind);
        previous = kind;
        previousStart = c;
    }
    return "// Made by tests/core/runtime/text_test.cpp from the ICU the program and the\n"
           "// web view run with (Unicode " +
           std::to_string(version[0]) + "." + std::to_string(version[1]) +
           "); that test says when to make it again.\n"
           "// The Grapheme_Cluster_Break class of every code point, run by run: each\n"
           "// run's distance from the start of the one before, in base 36, then its class\n"
           "// (\"A\" + the class's number in ICU's UGraphemeClusterBreak; \"X\" for\n"
           "// Extended_Pictographic, all of which are of the class Other).\n"
           "export const UNICODE_VERSION = '" +
           std::to_string(version[0]) + "." + std::to_string(version[1]) + "';\nexport const BREAK_RUNS =\n  '" +
           classes + "';\n";
}

TEST(Text, ThePagesCountGraphemesByTheBreakClassesOfTheICUTheProgramRunsWith) {
    const std::string made = pagesBreakTable();
    std::ifstream file(ORVELLO_SOURCE_DIR "/web/src/shared/grapheme_breaks.ts");
    std::stringstream held;
    held << file.rdbuf();
    if (held.str() == made) return;
    const std::filesystem::path fresh = ORVELLO_BINARY_DIR "/grapheme_breaks.ts";
    std::ofstream(fresh) << made;
    FAIL() << "web/src/shared/grapheme_breaks.ts is not the table of this ICU: copy " << fresh << " in its place";
}

}  // namespace
