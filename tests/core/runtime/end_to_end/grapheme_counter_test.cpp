// Recounts the grapheme table kept as a fixture with Node.js's
// Intl.Segmenter, so the table stays the word of an independent counter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/runtime/json.h"
#include "tests/support/child_process.h"

namespace {

constexpr const char* kFixture = ORVELLO_SOURCE_DIR "/tests/core/runtime/fixtures/graphemes.json";

// With -e there is no script path, so the fixture's path arrives as argv[1]. The program prints
// one JSON array of counts, in row order.
constexpr const char* kCounter = R"js(
const table = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const segmenter = new Intl.Segmenter(undefined, {granularity: "grapheme"});
console.log(JSON.stringify(table.rows.map((row) => [...segmenter.segment(row.text)].length)));
)js";

// Walks PATH from left to right and takes the first executable "node". An unset PATH counts as
// empty, and empty entries are skipped, so neither makes the search look in the current folder.
std::optional<std::string> nodeProgram() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        auto candidate = std::filesystem::path(folder) / "node";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

TEST(GraphemeTable, NodeSegmenterCountsMatchTheFixture) {
    auto node = nodeProgram();
    if (!node) GTEST_SKIP() << "node is not installed";
    auto result = testsupport::runProcess({*node, "-e", kCounter, kFixture});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto counts = brindle::json::parse(result.out);
    ASSERT_TRUE(counts && counts->is_array()) << result.out;

    auto table = brindle::json::parse([] {
        std::ifstream file(kFixture);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }());
    ASSERT_TRUE(table);
    const auto& rows = (*table)["rows"];
    // Equal sizes are required before the loop, because it indexes both arrays with the same i.
    ASSERT_EQ(counts->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The message is built only when the counts differ, so a row's name is read only then.
        EXPECT_EQ((*counts)[i], rows[i]["count"]) << rows[i]["name"].get<std::string>();
    }
}

}  // namespace
