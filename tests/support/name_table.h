#pragma once
// The one table of names as entered (tests/core/runtime/fixtures/names.json),
// which the pages' tests read too (web/test/names.test.ts): each text with
// the verdict of the rule of names, the same on every side. The native side
// reads it as its request readers read a page's or a request's JSON, a lone
// surrogate as U+FFFD (brindle::json::LoneSurrogates::replace).
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/files.h"
#include "core/runtime/json.h"
#include "core/runtime/text.h"

namespace testsupport {

struct NameRow {
    std::string what;                 // the row's own description
    std::string text;                 // as sent
    std::optional<std::string> kept;  // the name kept; nothing: refused
    std::string fault;                // "blank", "control" or "long" when refused
};

struct NameTable {
    std::vector<NameRow> rows;
    brindle::Json sentences;  // by fault, "{what}" naming the name

    // The sentence of `fault` for a name of `what` ("camera name", "room" …).
    std::string sentence(const std::string& fault, const std::string& what) const {
        std::string text = sentences.value(fault, std::string());
        if (auto at = text.find("{what}"); at != std::string::npos) text.replace(at, 6, what);
        return text;
    }

    // The sentence refusing `row` as a name of `what` of at most `most`
    // characters instead of the table's limit, or "" when it is kept: a row
    // kept or too long in the table is too long past `most` characters of
    // its trimmed text.
    std::string sentenceAt(const NameRow& row, const std::string& what, std::size_t most) const {
        if (row.fault == "blank" || row.fault == "control") return sentence(row.fault, what);
        if (brindle::text::graphemeCount(brindle::text::trimmed(row.text)) <= most) return "";
        return "Enter a " + what + " of at most " + std::to_string(most) + " characters.";
    }
};

inline NameTable nameTable() {
    NameTable table;
    auto text = brindle::files::readFile(ORVELLO_SOURCE_DIR "/tests/core/runtime/fixtures/names.json");
    auto document =
        text ? brindle::json::parseObject(*text, brindle::json::kMaxDepth, brindle::json::LoneSurrogates::replace)
             : std::nullopt;
    if (!document) return table;
    table.sentences = (*document)["sentences"];
    for (const auto& row : (*document)["rows"]) {
        NameRow entry{row["name"], row["text"], std::nullopt, {}};
        if (row["fault"].is_null())
            entry.kept = row["kept"].get<std::string>();
        else
            entry.fault = row["fault"];
        table.rows.push_back(std::move(entry));
    }
    return table;
}

}  // namespace testsupport
