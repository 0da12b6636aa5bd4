// The developer transcripts: each compared with its golden file, the order in
// which the switches win, and the diagnosis on a hub whose Smart Life account
// is a double (its report, the secrets in it, and the ways it cannot be
// written).
#include "core/hub/self_test.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "core/runtime/files.h"
#include "tests/core/hub/hub_doubles.h"
#include "tests/support/test_support.h"

namespace hubtest {
namespace {

// A missing file is recorded as a failure but does not stop the caller, which goes on with an
// empty text. The path starts at the source tree, so the result does not depend on the working
// directory.
std::string golden(const std::string& name) {
    auto text = files::readFile(std::filesystem::path(ORVELLO_SOURCE_DIR) / "tests/core/hub/golden" / name);
    EXPECT_TRUE(text) << "missing golden file " << name;
    return text.value_or("");
}

// The newline that ends the last line adds no empty element. This makes a golden text comparable
// with a transcript held as one string for each line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A Smart Life account whose diagnostic report is set by the test.
class ReportingSmartLife : public FakeSmartLife {
public:
    Json report = Json::object();
    std::optional<std::string> failure;
    std::vector<std::vector<std::string>> asked;

    // The ids are recorded before the failure is thrown, so a failed request is visible too. As
    // this is a coroutine, the exception reaches the caller when it awaits the task, not when it
    // makes the call.
    Task<Json> diagnostics(std::vector<std::string> ids) override {
        asked.push_back(ids);
        if (failure) throw ServiceFailure(*failure);
        co_return report;
    }
};

// A stream that refuses every byte, like a standard output on a full disk.
class RefusingBuffer : public std::streambuf {
protected:
    // Both ways into the buffer must refuse: single characters go through overflow and blocks of
    // text through xsputn. The stream turns either result into its error state, which is what the
    // code under test can notice.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// An empty status means that no switch was found and the program should start as usual. It differs
// from 0, which means a transcript or diagnosis ran and succeeded.
struct Outcome {
    std::optional<int> status;
    std::string out, errors;
};

class SelfTestTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    testsupport::TempDir temp;
    // The fixture shares ownership of the account double, so a test can set the report before a
    // run and still read the requested ids after the run's hub is gone.
    std::shared_ptr<ReportingSmartLife> smartLife = std::make_shared<ReportingSmartLife>();

    // The diagnosis's hub on the temporary folder, with the account double
    // and in-memory secret stores.
    SelfTest::Builders builders() {
        SelfTest::Builders b;
        b.directory = [this] { return temp / "Quarrow"; };
        b.secret = [](const std::string&) -> std::shared_ptr<SecretStore> {
            return std::make_shared<MemorySecretStore>(std::nullopt);
        };
        // The secret store is ignored and the same double is returned on every call. Several runs
        // in one test therefore add to one "asked" list unless it is cleared.
        b.hub.smartLife = [this](std::shared_ptr<SecretStore>) { return smartLife; };
        b.hub.tuya = [](const std::filesystem::path&) { return std::make_shared<FakeTuya>(); };
        b.hub.homeAssistant = [](Executor, std::shared_ptr<SecretStore>) {
            return std::make_shared<FakeHomeAssistant>();
        };
        b.hub.hue = [](Executor, std::shared_ptr<SecretStore>) { return std::make_shared<FakeHue>(); };
        return b;
    }

    // Output and errors go to separate streams, which lets a test check that a successful run
    // leaves the error stream empty and a failed one prints no partial report.
    Outcome run(const std::vector<std::string>& arguments) {
        std::ostringstream out, errors;
        Outcome result;
        result.status = SelfTest::runIfRequested(arguments, out, errors, builders());
        result.out = out.str();
        result.errors = errors.str();
        return result;
    }
};

TEST_F(SelfTestTest, EachTranscriptPrintsItsGoldenTextAndSucceeds) {
    const std::pair<const char*, const char*> cases[] = {
        {"--selftest-transport", "selftest-transport.txt"},
        {"--selftest-mapper", "selftest-mapper.txt"},
        {"--selftest-infrared", "selftest-infrared.txt"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        auto result = run({"orvello", name});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, golden(file));
        EXPECT_EQ(result.errors, "");
    }
    EXPECT_TRUE(smartLife->asked.empty()) << "only the diagnosis reaches the account";
}

TEST_F(SelfTestTest, InfraredTranscriptRunsOnTheCallersExecutorWithoutWaiting) {
    asio::io_context io;
    std::optional<std::vector<std::string>> transcript;
    // The result pointer is passed as a parameter, not captured. Parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, a temporary that is gone before
    // the coroutine resumes.
    spawn(io.get_executor(), [](std::optional<std::vector<std::string>>* out) -> Task<void> {
        *out = co_await SelfTest::infraredTranscript();
    }(&transcript));
    // Time is virtual and drain does not move it forward. A key press that waited on a timer would
    // leave the transcript empty, so the assertion below also proves that no such wait exists.
    auto start = Clock::now();
    testsupport::drain(io);
    ASSERT_TRUE(transcript) << "the key presses waited for time to pass";
    EXPECT_EQ(Clock::now(), start);
    EXPECT_EQ(*transcript, lines(golden("selftest-infrared.txt")));
}

TEST_F(SelfTestTest, TheFirstSwitchInPrecedenceRunsWhereverItStands) {
    smartLife->report = Json{{"lamp", {{"name", "Lamp"}}}};
    // The report is printed with an indent of two spaces and one newline at the end.
    const std::string diagnosis = "{\n  \"lamp\": {\n    \"name\": \"Lamp\"\n  }\n}\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<int> status;
        std::string out;
        // One inner list for each request to the account. An empty outer list means it was never
        // asked, while one empty inner list means it was asked without naming a device.
        std::vector<std::vector<std::string>> asked;
    };
    // The order is transport, mapper, infrared, diagnose, whatever the order on the command line.
    // In the last case "a" is dropped because it stands before the switch, and the second
    // "--diagnose" is passed on as an id.
    const Case cases[] = {
        {"no switch", {"orvello", "--self-test", "x"}, std::nullopt, "", {}},
        {"no arguments at all", {}, std::nullopt, "", {}},
        {"switches match whole arguments only",
         {"orvello", "--selftest-transport=1", "--DIAGNOSE", "-selftest-mapper", "--selftest-infrared "},
         std::nullopt,
         "",
         {}},
        {"transport before mapper",
         {"orvello", "--selftest-mapper", "--selftest-transport"},
         0,
         golden("selftest-transport.txt"),
         {}},
        {"mapper before infrared", {"--selftest-infrared", "--selftest-mapper"}, 0, golden("selftest-mapper.txt"), {}},
        {"infrared before diagnose",
         {"orvello", "--diagnose", "lamp", "--selftest-infrared"},
         0,
         golden("selftest-infrared.txt"),
         {}},
        {"diagnose alone", {"orvello", "--diagnose", "lamp", "fan"}, 0, diagnosis, {{"lamp", "fan"}}},
        {"diagnose last asks for no device", {"orvello", "--diagnose"}, 0, diagnosis, {{}}},
        {"everything after the first diagnose is an id",
         {"orvello", "a", "--diagnose", "b", "--diagnose", "c"},
         0,
         diagnosis,
         {{"b", "--diagnose", "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The double is shared by all the cases, so requests of an earlier one would otherwise be
        // counted again.
        smartLife->asked.clear();
        auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(smartLife->asked, c.asked);
    }
    EXPECT_TRUE(std::filesystem::is_directory(temp / "Quarrow")) << "the hub made its folder";
}

TEST_F(SelfTestTest, DiagnosisPrintsSecretsOfTheReportRedactedAtAnyDepth) {
    // Key names match regardless of case and of "-" or "_", as "Access_Token" and "REFRESH-TOKEN"
    // show. "keys" and "uuid" are near misses that must stay readable, so a plain search for "key"
    // would hide too much.
    smartLife->report = Json::parse(R"({
        "bf01key": {
            "name": "Hall key box",
            "local_key": "a1b2c3d4e5f6g7h8",
            "status": [{"code": "switch_1", "value": true}],
            "sub": null,
            "specification": {"functions": [{"code": "switch_1", "values": "{}"}], "localKey": "x"},
            "strategy": {"owner": {"Access_Token": "t1", "REFRESH-TOKEN": "t2", "clientSecret": "s",
                                   "credentials": ["c"], "Set-Cookie": "k=v", "user_password": 5,
                                   "apiKey": {"nested": "whole value goes"}, "key": "k", "uuid": "u-1",
                                   "tokenless": null, "keys": "not a key name"}},
            "devices": [{"id": "c1", "productKey": "pk"}]
        }
    })");
    auto result = run({"orvello", "--diagnose", "bf01key"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    // A redacted value is replaced whole, whatever its type: the number 5, a list and a nested
    // object all become the same text. Keys come out in byte order, which puts "Set-Cookie" before
    // "apiKey".
    EXPECT_EQ(result.out, R"({
  "bf01key": {
    "devices": [
      {
        "id": "c1",
        "productKey": "[redacted]"
      }
    ],
    "local_key": "[redacted]",
    "name": "Hall key box",
    "specification": {
      "functions": [
        {
          "code": "switch_1",
          "values": "{}"
        }
      ],
      "localKey": "[redacted]"
    },
    "status": [
      {
        "code": "switch_1",
        "value": true
      }
    ],
    "strategy": {
      "owner": {
        "Access_Token": "[redacted]",
        "REFRESH-TOKEN": "[redacted]",
        "Set-Cookie": "[redacted]",
        "apiKey": "[redacted]",
        "clientSecret": "[redacted]",
        "credentials": "[redacted]",
        "key": "[redacted]",
        "keys": "not a key name",
        "tokenless": null,
        "user_password": "[redacted]",
        "uuid": "u-1"
      }
    },
    "sub": null
  }
}
)");
}

TEST_F(SelfTestTest, DiagnosisThatCannotBeWrittenSaysSoAndFails) {
    const std::string unwritable = std::string(SelfTest::kReportUnwritable) + "\n";
    {
        SCOPED_TRACE("the output refuses the report");
        smartLife->report = Json{{"lamp", {{"name", "Lamp"}}}};
        RefusingBuffer refusing;
        std::ostream out(&refusing);
        std::ostringstream errors;
        // The error stream is a working one, so the refusal can be reported there. The status must
        // be 1 even though the report itself was made without trouble.
        EXPECT_EQ(SelfTest::runIfRequested({"orvello", "--diagnose", "lamp"}, out, errors, builders()), 1);
        EXPECT_EQ(errors.str(), unwritable);
    }
    {
        SCOPED_TRACE("the report holds text that is not UTF-8");
        // The byte 0xff occurs in no UTF-8 text, so the report cannot be turned into JSON.
        // Standard output stays empty, which means the text has to be complete before any of it is
        // written.
        smartLife->report = Json{{"lamp", {{"name", "L\xff"}}}};
        auto result = run({"orvello", "--diagnose", "lamp"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.errors, unwritable);
    }
    {
        SCOPED_TRACE("the report cannot be made");
        // Here the service's own message is printed with a newline, not the general text about an
        // unwritable report, so the user learns the actual cause.
        smartLife->failure = "Smart Life did not answer.";
        auto result = run({"orvello", "--diagnose", "lamp"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.errors, "Smart Life did not answer.\n");
    }
}

}  // namespace
}  // namespace hubtest
