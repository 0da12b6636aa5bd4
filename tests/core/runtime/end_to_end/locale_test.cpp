// Records and wire formats read and write numbers the same whatever locale
// the process runs in: the desktop shell takes the user's locale, and a
// German one writes "10,5". The comma locale is built by localedef for the
// test, in a private folder.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>

#include "core/runtime/json.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

using namespace brindle;

namespace {

class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = testsupport::runProcess(
            {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (dir_ / "de_DE.UTF-8").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_TRUE(::setlocale(LC_ALL, "de_DE.UTF-8")) << "the built locale cannot be used";
        // The C library itself now writes a decimal comma.
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 10.5);
        ASSERT_STREQ(text, "10,5");
    }
    void TearDown() override { ::setlocale(LC_ALL, "C"); }

    testsupport::TempDir dir_;
    testsupport::ScopedEnv localePath_{"LOCPATH", dir_.path().string()};
};

TEST_F(CommaLocale, NumbersInTextAndJsonReadAndWriteWithADecimalPoint) {
    Json record = {{"point", "10.5"}, {"comma", "10,5"}, {"exponent", "-2.5e1"}};
    EXPECT_EQ(json::readDouble(record, "point"), 10.5);
    EXPECT_EQ(json::readDouble(record, "comma"), std::nullopt);
    EXPECT_EQ(json::readDouble(record, "exponent"), -25.0);

    auto parsed = json::parse(R"({"value": 21.5})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::number(*parsed, "value"), 21.5);
    EXPECT_EQ(json::dump(*parsed), R"({"value":21.5})");
}

}  // namespace
