// The infrared key sequencer on the virtual clock: spacing per unit, settings
// kept while the unit is off, the one replay after a 2008 refusal, and the
// settings a rejection names.
#include "core/integrations/tuya/infrared_remote.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/integrations/tuya/tuya_service.h"
#include "tests/support/test_support.h"

namespace {

using namespace brindle;
using namespace std::chrono_literals;

// The shape a key press takes when it reaches the send function. Temperatures travel as
// themselves, while modes and fan speeds travel as numbers: the tables below expect cool as M 0,
// heat as M 1 and high as F 3.
Json point(const std::string& code, Json value) { return Json{{"code", code}, {"value", std::move(value)}}; }

// One call of the send function. `ended` holds the clock's epoch until the press has slept through
// `pressTime`, so compare it only after the clock has been advanced far enough.
struct Press {
    std::string unit;
    Json command;
    Clock::time_point started;
    Clock::time_point ended;
};

class InfraredRemoteTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    asio::io_context io;
    InfraredKeySequencer remote;
    // Members are initialised in declaration order, so `clock` has to stay above this one for the
    // origin to be read with the virtual clock in place.
    Clock::time_point origin = Clock::now();
    // In order of start, across units. Clear it only while no press is under way, because a
    // running press writes its end time back by index.
    std::vector<Press> presses;
    std::vector<std::string> notes;
    // Key code to the answers of its next presses: a cloud code to fail with
    // ("" fails without one), or nothing for success.
    std::map<std::string, std::deque<std::optional<std::string>>> answers;
    // Kept above zero so that spacing measured from the end of a press differs from spacing
    // measured from its start: with 1 s between presses, starts lie 1.2 s apart.
    Clock::duration pressTime = 200ms;

    // Stands in for the cloud: records the press, lets it take `pressTime`, then takes the next
    // scripted answer for its key code. Answers are keyed by code and not by unit, so two units
    // pressing T draw from one queue in the order their presses end.
    InfraredRemote::SendKey sendTo(const std::string& unit) {
        return [this, unit](Json command) -> Task<void> {
            // An index and not a reference, since another unit's press may grow the vector during
            // the sleep and move its elements.
            std::size_t index = presses.size();
            presses.push_back({unit, command, Clock::now(), {}});
            co_await sleepFor(pressTime);
            presses[index].ended = Clock::now();
            // A code without a script gets an empty queue here, which counts as success.
            auto& queue = answers[json::text(command, "code").value_or("")];
            if (queue.empty()) co_return;
            auto answer = queue.front();
            queue.pop_front();
            if (answer) throw TuyaService::Failure("The cloud refused the key.", *answer);
        };
    }

    // Starts one change; its outcome lands in `outcome` ("ok" or the
    // rejection as {"error", "failed"}).
    std::shared_ptr<Json> apply(Json patch, Json state, const std::string& unit = "IR1") {
        // Stays null until the change finishes, so a test that advances the clock too little fails
        // its comparison with "ok". The coroutine shares ownership, which lets callers ignore the
        // returned pointer.
        auto outcome = std::make_shared<Json>();
        // The lambda captures nothing and receives everything as parameters: those are moved or
        // copied into the coroutine frame, whereas the closure itself is a temporary that is gone
        // before the coroutine resumes.
        spawn(
            io.get_executor(),
            [](InfraredKeySequencer& remote, Json patch, Json state, std::string unit, InfraredRemote::SendKey send,
               InfraredRemote::Note note,
               std::shared_ptr<Json> outcome) -> Task<void> {
                try {
                    co_await remote.apply(std::move(patch), std::move(state), std::move(unit), std::move(send),
                                          std::move(note));
                    *outcome = "ok";
                } catch (const InfraredRemote::Rejection& rejection) {
                    *outcome = Json{{"error", rejection.message()}, {"failed", rejection.fields()}};
                }
            }(
                                                  remote, std::move(patch), std::move(state), unit, sendTo(unit),
                                                  [this](const std::string& text) { notes.push_back(text); }, outcome));
        return outcome;
    }

    std::vector<Json> commands() const {
        std::vector<Json> out;
        for (const auto& press : presses) out.push_back(press.command);
        return out;
    }
    double secondsAt(Clock::time_point t) const { return std::chrono::duration<double>(t - origin).count(); }
};

const Json kOnCool = {{"on", true}, {"mode", "cool"}, {"target", 24}, {"fan", "high"}};

TEST_F(InfraredRemoteTest, PressesOnOneUnitAreSpacedFromTheEndOfOneToTheStartOfTheNext) {
    auto first = apply({{"on", true}, {"mode", "heat"}}, {{"on", false}});
    // Power runs from 0 to 0.2 s and mode from 1.2 to 1.4 s, so the change is done at 1.5 s. The
    // next one is then asked for 0.1 s after the last press and has to wait until 2.4 s, which
    // shows that spacing carries over between changes.
    testsupport::advance(io, 1500ms);
    ASSERT_EQ(*first, "ok");
    auto second = apply({{"target", 22}}, {{"on", true}});
    testsupport::advance(io, 5s);
    ASSERT_EQ(*second, "ok");
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(secondsAt(presses[0].started), 0);
    EXPECT_EQ(presses[1].started - presses[0].ended, 1s);
    EXPECT_EQ(presses[2].started - presses[1].ended, 1s);
    EXPECT_EQ(commands(), (std::vector<Json>{point("PowerOn", "PowerOn"), point("M", 1), point("T", 22)}));

    // A pause of at least the spacing sends at once; spacing 0 never waits.
    presses.clear();
    auto asked = Clock::now();
    apply({{"fan", "low"}}, {{"on", true}});
    testsupport::advance(io, 1s);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].started, asked);
    // The fan press ended 0.8 s ago, still inside the former one-second spacing.
    remote.spacing = 0;
    presses.clear();
    apply({{"mode", "dry"}, {"fan", "auto"}}, {{"on", true}});
    testsupport::advance(io, 1s);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1].started, presses[0].ended);
}

TEST_F(InfraredRemoteTest, UnitsDoNotWaitOnEachOtherAndAFailedPressStillCountsForTheSpacing) {
    // One failure for two T presses: unit A starts first and takes it, and B finds the queue empty
    // and succeeds.
    answers["T"] = {std::string("")};
    auto one = apply({{"target", 20}}, {{"on", true}}, "A");
    auto two = apply({{"target", 21}}, {{"on", true}}, "B");
    testsupport::advance(io, 300ms);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].started, presses[1].started);
    EXPECT_EQ((*one)["failed"], Json{"target"});
    EXPECT_EQ(*two, "ok");
    // Asked for at 0.3 s; the failed press ended at 0.2 s, so this one starts at 1.2 s.
    apply({{"target", 22}}, {{"on", true}}, "A");
    testsupport::advance(io, 2s);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[2].started - presses[0].ended, 1s);
}

TEST_F(InfraredRemoteTest, SettingsChangedWhileOffWaitForTheNextSwitchOn) {
    struct Step {
        Json patch;
        Json state;
        std::vector<Json> sent;
        std::vector<std::string> notes;
    };
    // The steps share one sequencer and depend on their order, since each builds on what earlier
    // ones left kept. What is kept is the setting's name, not its value: fan was last asked for as
    // low, yet switch-on sends F 3 for the state's high. The state's target of 24 is not sent
    // because no step had changed it. An "on" that is not the boolean true counts as off, and an
    // unknown setting such as brightness is neither sent nor noted.
    const std::vector<Step> steps = {
        {{{"fan", "high"}}, {{"on", false}}, {}, {"off: fan kept for the next switch-on"}},
        {{{"mode", "cool"}, {"fan", "low"}}, {{"on", "yes"}}, {}, {"off: fan, mode kept for the next switch-on"}},
        {{{"brightness", 1}}, Json::object(), {}, {}},
        {Json::object(), {{"on", false}}, {}, {}},
        // Switch-on presses power, then the kept settings with the state's values.
        {{{"on", true}},
         {{"on", false}, {"mode", "cool"}, {"target", 24}, {"fan", "high"}},
         {point("PowerOn", "PowerOn"), point("M", 0), point("F", 3)},
         {}},
        // Nothing is kept any more.
        {{{"on", true}}, kOnCool, {point("PowerOn", "PowerOn")}, {}},
        {{{"target", 25}}, {{"on", false}}, {}, {"off: target kept for the next switch-on"}},
        // Switching off drops what was kept.
        {{{"on", false}}, {{"on", false}}, {point("PowerOff", "PowerOff")}, {}},
        {{{"on", true}}, kOnCool, {point("PowerOn", "PowerOn")}, {}},
    };
    for (const auto& step : steps) {
        presses.clear();
        notes.clear();
        auto outcome = apply(step.patch, step.state);
        // Long enough for the longest step, three presses with two gaps (2.6 s), and for the
        // spacing to have run out before the next step.
        testsupport::advance(io, 5s);
        EXPECT_EQ(*outcome, "ok") << step.patch;
        EXPECT_EQ(commands(), step.sent) << step.patch;
        EXPECT_EQ(notes, step.notes) << step.patch;
    }
}

TEST_F(InfraredRemoteTest, A2008RefusalReplaysTheOtherSettingsOnceAndPressesTheKeyAgain) {
    // A single refusal, so the second T press at the end succeeds.
    answers["T"] = {std::string("2008")};
    auto outcome = apply({{"target", 25}}, kOnCool);
    testsupport::advance(io, 10s);
    EXPECT_EQ(*outcome, "ok");
    EXPECT_EQ(notes, std::vector<std::string>{"target refused (2008): replaying fan, mode, on"});
    // The replay goes power, mode, fan, while the note lists the same settings alphabetically.
    EXPECT_EQ(commands(), (std::vector<Json>{point("T", 25), point("PowerOn", "PowerOn"), point("M", 0), point("F", 3),
                                             point("T", 25)}));
    // Replayed presses keep the spacing too: the five start at 0, 1.2, 2.4, 3.6 and 4.8 s.
    for (std::size_t i = 1; i < presses.size(); ++i) EXPECT_EQ(presses[i].started - presses[i - 1].ended, 1s);
}

TEST_F(InfraredRemoteTest, RejectionsNameTheRefusedSettingAndEveryLaterOne) {
    const std::string noCode = "this remote has no infrared code for that setting (Tuya code 2008)";
    struct Case {
        const char* what;
        Json patch;
        Json state;
        std::map<std::string, std::deque<std::optional<std::string>>> answers;
        Json outcome;
        std::vector<Json> sent;
        std::vector<std::string> notes;
    };
    // In the first case the mode press fails during the replay, but the replay goes on and the
    // rejection names just the target. In the second, fan is reported as failed although its key
    // was never pressed, while mode, already sent, is not. In the last, the replay leaves out the
    // state's target of 24, because the change itself still has 25 to send.
    const std::vector<Case> cases = {
        {"refused again after the replay",
         {{"target", 25}},
         kOnCool,
         {{"T", {std::string("2008"), std::string("2008")}}, {"M", {std::string("")}}},
         {{"error", noCode}, {"failed", {"target"}}},
         {point("T", 25), point("PowerOn", "PowerOn"), point("M", 0), point("F", 3), point("T", 25)},
         {"target refused (2008): replaying fan, mode, on"}},
        {"another failure stops at once",
         {{"mode", "cool"}, {"target", 30}, {"fan", "low"}},
         kOnCool,
         {{"T", {std::string("1010")}}},
         {{"error", "The cloud refused the key."}, {"failed", {"target", "fan"}}},
         {point("M", 0), point("T", 30)},
         {}},
        {"the power key is never retried",
         {{"on", false}},
         kOnCool,
         {{"PowerOff", {std::string("2008")}}},
         {{"error", noCode}, {"failed", {"on"}}},
         {point("PowerOff", "PowerOff")},
         {}},
        {"no retry while the state says off",
         {{"on", true}, {"target", 25}},
         {{"on", false}},
         {{"T", {std::string("2008")}}},
         {{"error", noCode}, {"failed", {"target"}}},
         {point("PowerOn", "PowerOn"), point("T", 25)},
         {}},
        {"one replay per change",
         {{"mode", "heat"}, {"target", 25}},
         kOnCool,
         {{"M", {std::string("2008")}}, {"T", {std::string("2008")}}},
         {{"error", noCode}, {"failed", {"target"}}},
         {point("M", 1), point("PowerOn", "PowerOn"), point("F", 3), point("M", 1), point("T", 25)},
         {"mode refused (2008): replaying fan, on"}},
    };
    for (const auto& c : cases) {
        presses.clear();
        notes.clear();
        // Replaces the whole script, so no answer is left over from the case before.
        answers = c.answers;
        auto outcome = apply(c.patch, c.state);
        // Five spaced presses take 5 s; the remaining time would reveal a press too many.
        testsupport::advance(io, 20s);
        EXPECT_EQ(*outcome, c.outcome) << c.what;
        EXPECT_EQ(commands(), c.sent) << c.what;
        EXPECT_EQ(notes, c.notes) << c.what;
    }
}

TEST(TuyaCode, ReadsTheCodeOfEitherCloudsFailureOnly) {
    // Taking the error by value with its own type matters: make_exception_ptr stores a copy of the
    // static type, so a base-class parameter would slice off the code.
    auto code = [](auto error) { return tuyaCode(std::make_exception_ptr(error)); };
    EXPECT_EQ(code(TuyaService::Failure("Refused", "2008")), "2008");
    EXPECT_EQ(code(TuyaService::Failure("Refused")), "");
    EXPECT_EQ(code(std::runtime_error("network")), "");
    // No exception at all reads like one without a code, so a caller can compare the result with
    // "2008" directly.
    EXPECT_EQ(tuyaCode(nullptr), "");
}

}  // namespace
