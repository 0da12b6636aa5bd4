/*
 * Drives runProcessEntry with fake services and compares the exit status, the calls made and the
 * error text for each command line. A vault check or self-test comes first, then the transcript
 * step, then the hand-off to a running copy, and last the application; whichever step settles the
 * run keeps the later ones from being reached. A check that throws HomeError turns into status 1
 * and a message with a prefix naming the check.
 */
#include "app/shell/process_entry.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/storage/home_error.h"

using orvello::EntryServices;
using orvello::HomeError;

namespace {

// Records what the entry started; the checks fail when their argument says so.
class FakeServices : public EntryServices {
public:
    // The call is logged before it can throw, so a failing check still shows up: "bogus" logs
    // vault(bogus) and then ends with status 1.
    void runVaultCheck(const std::string& action) override {
        log += "vault(" + action + ")";
        if (action != "create") throw HomeError("That secure-storage check does not exist.");
    }
    void runSelfTest() override {
        log += "self-test";
        if (selfTestFails) throw HomeError("The record store could not be opened.");
    }
    // True means another copy has taken over, so the entry ends with status 0 and runApplication
    // is not called. A missing callback is logged as empty brackets.
    bool handOffToRunningCopy(const std::optional<std::string>& callback) override {
        log += "handoff(" + callback.value_or("") + ")";
        return otherCopyRuns;
    }
    int runApplication(const std::optional<std::string>& callback) override {
        log += "app(" + callback.value_or("") + ")";
        return 0;
    }

    // Calls are appended without a separator, so one comparison covers both which services ran and
    // their order, as in "handoff()app()".
    std::string log;
    bool selfTestFails = false;
    bool otherCopyRuns = false;
};

TEST(ProcessEntryTest, ChecksComeFirstInOrderThenTheRunningCopyThenTheApplication) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool selfTestFails, otherCopyRuns;
        int status;
        std::string log, errors;
    };
    const std::string vaultFailure = "Orvello secure-storage check failed: That secure-storage check does not exist.\n";
    // --vault-check takes the argument after it as the action, whatever that is, which is how
    // --self-test ends up as vault(--self-test). With nothing after it the switch is ignored and a
    // normal start follows. The search includes the first argument, so a list that starts with the
    // switch still runs the check. Of two sign-in callbacks the first is handed over.
    const Case cases[] = {
        {"no arguments", {"orvello"}, false, false, 0, "handoff()app()", ""},
        {"vault check", {"orvello", "--vault-check", "create"}, false, false, 0, "vault(create)", ""},
        {"vault check fails", {"orvello", "--vault-check", "bogus"}, false, false, 1, "vault(bogus)", vaultFailure},
        {"trailing vault check is ignored", {"orvello", "--vault-check"}, false, false, 0, "handoff()app()", ""},
        {"vault check takes --self-test as its action",
         {"orvello", "--vault-check", "--self-test"},
         false,
         false,
         1,
         "vault(--self-test)",
         "Orvello secure-storage check failed: That secure-storage check does not exist.\n"},
        {"vault check before a later self-test",
         {"orvello", "--vault-check", "create", "--self-test"},
         false,
         false,
         0,
         "vault(create)",
         ""},
        {"only the first vault check counts",
         {"orvello", "--vault-check", "bogus", "--vault-check", "create"},
         false,
         false,
         1,
         "vault(bogus)",
         vaultFailure},
        {"program path takes part", {"--vault-check", "create"}, false, false, 0, "vault(create)", ""},
        {"self-test", {"orvello", "--self-test"}, false, true, 0, "self-test", ""},
        {"self-test fails",
         {"orvello", "x", "--self-test"},
         true,
         false,
         1,
         "self-test",
         "Orvello checks failed: The record store could not be opened.\n"},
        {"second copy ends", {"orvello"}, false, true, 0, "handoff()", ""},
        {"second copy hands the sign-in callback over",
         {"orvello", "orvello-auth://callback?code=1", "orvello-auth://second"},
         false,
         true,
         0,
         "handoff(orvello-auth://callback?code=1)",
         ""},
        {"first copy keeps the callback",
         {"orvello", "orvello-auth://callback"},
         false,
         false,
         0,
         "handoff(orvello-auth://callback)app(orvello-auth://callback)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets new services, because the log only grows and would carry over calls from
        // the case before.
        FakeServices services;
        services.selfTestFails = c.selfTestFails;
        services.otherCopyRuns = c.otherCopyRuns;
        std::ostringstream errors;
        EXPECT_EQ(orvello::runProcessEntry(c.arguments, services, errors), c.status);
        EXPECT_EQ(services.log, c.log);
        EXPECT_EQ(errors.str(), c.errors);
    }
}

}  // namespace

namespace {

// Also records the transcript step; "--selftest-mapper" stands for every
// transcript switch, and "--diagnose" for a transcript that fails.
class TranscriptServices : public FakeServices {
public:
    // A value ends the run with that status, while nullopt says that no transcript was asked for
    // and lets the entry go on. The word is logged before the arguments are searched, so a plain
    // start with another copy running gives "transcripthandoff()".
    std::optional<int> runTranscript(const std::vector<std::string>& arguments, std::ostream& errors) override {
        log += "transcript";
        for (const auto& argument : arguments) {
            if (argument == "--selftest-mapper") return 0;
            if (argument == "--diagnose") {
                errors << "The diagnostic report could not be written.\n";
                return 1;
            }
        }
        return std::nullopt;
    }
};

TEST(ProcessEntryTest, TranscriptsRunAfterTheChecksAndBeforeTheRunningCopy) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool otherCopyRuns;
        int status;
        std::string log, errors;
    };
    // The first case has another copy running and yet logs no hand-off, which proves that the
    // transcript step comes earlier. The two check cases carry a transcript switch as well, but
    // their logs lack "transcript" because the check has already ended the run.
    const Case cases[] = {
        {"transcript", {"orvello", "--selftest-mapper"}, true, 0, "transcript", ""},
        {"failing transcript",
         {"orvello", "--diagnose", "lamp"},
         false,
         1,
         "transcript",
         "The diagnostic report could not be written.\n"},
        {"vault check first",
         {"orvello", "--selftest-mapper", "--vault-check", "create"},
         false,
         0,
         "vault(create)",
         ""},
        {"self-test first", {"orvello", "--selftest-mapper", "--self-test"}, false, 0, "self-test", ""},
        {"no transcript", {"orvello"}, true, 0, "transcripthandoff()", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptServices services;
        services.otherCopyRuns = c.otherCopyRuns;
        std::ostringstream errors;
        EXPECT_EQ(orvello::runProcessEntry(c.arguments, services, errors), c.status);
        EXPECT_EQ(services.log, c.log);
        EXPECT_EQ(errors.str(), c.errors);
    }
}

TEST(ProcessEntryTest, TheStandardTranscriptStepPrintsTheCoreLibrarysTranscript) {
    // FakeServices does not override runTranscript, so this runs the implementation that
    // EntryServices itself provides.
    FakeServices services;
    std::ostringstream out, errors;
    // The transcript goes to std::cout, so its buffer is swapped for a string buffer. The old one
    // is kept and must be put back before out is destroyed, or std::cout would be left pointing at
    // a dead buffer.
    auto* standardOutput = std::cout.rdbuf(out.rdbuf());
    int status = orvello::runProcessEntry({"orvello", "--selftest-mapper"}, services, errors);
    std::cout.rdbuf(standardOutput);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(services.log, "") << "neither the running copy nor the application was reached";
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // transcript's opening and leaves the rest open.
    EXPECT_EQ(out.str().rfind("ir on+heat+24 \u2192 [", 0), 0u) << out.str();
    EXPECT_EQ(errors.str(), "");
}

}  // namespace
