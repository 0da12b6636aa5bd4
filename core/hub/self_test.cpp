/*
 * Turns one command-line switch into text on a stream and an exit status. runIfRequested picks the
 * work; the transport and mapper transcripts are plain calls, while the infrared transcript and
 * the diagnosis are coroutines driven by runToEnd on a local io_context. Text is put together
 * completely before the first byte is written, so code that throws leaves no partial output.
 * Errors end in writeFailure as one sentence and status 1. For the diagnosis, the report passes
 * through the redaction before it is printed.
 */
#include "core/hub/self_test.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>

#include "core/floorplan/plan_store.h"
#include "core/integrations/tuya/infrared_remote.h"
#include "core/integrations/tuya/smart_life_service.h"
#include "core/integrations/tuya/smart_life_transport.h"
#include "core/integrations/tuya/tuya_mapper.h"
#include "core/runtime/errors.h"

namespace brindle {
namespace {

constexpr const char* kArrow = " \u2192 ";

// Every line followed by a line break, in one write.
int writeLines(std::ostream& out, const std::vector<std::string>& lines) {
    // An empty list writes nothing and still answers 0.
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return 0;
}

// Answers the failure status itself, so that callers can report and leave in one return statement.
int writeFailure(std::ostream& errors, const std::string& sentence) {
    std::string line = sentence + '\n';
    errors.write(line.data(), static_cast<std::streamsize>(line.size()));
    errors.flush();
    return 1;
}

// Runs one task on an io_context of its own until it ends; its value, or the
// error it ended with.
template <class T>
std::pair<std::optional<T>, std::exception_ptr> runToEnd(asio::io_context& io, Task<T> task) {
    // Both results live in this frame while the coroutine writes through a pointer; that holds
    // because io.run() below returns before the frame ends.
    std::optional<T> value;
    std::exception_ptr failure;
    // The lambda captures nothing and takes the task and the pointer as parameters. Parameters are
    // moved into the coroutine frame, whereas captures would stay in the temporary closure and
    // dangle after the first suspension.
    spawn(
        io.get_executor(),
        [](Task<T> task, std::optional<T>* value) -> Task<void> { *value = co_await std::move(task); }(std::move(task),
                                                                                                       &value),
        [&](std::exception_ptr error) {
            // The error is null when the task ended normally, so failure then stays empty.
            failure = error;
            io.stop();  // whatever else was started there ends with the run
        });
    io.run();
    // The context can also run out of work while the task is still suspended, leaving neither
    // value nor error. Callers dereference the value whenever there is no failure, so that case is
    // given an error here.
    if (!value && !failure) failure = std::make_exception_ptr(SentenceError("The transcript was stopped."));
    return {std::move(value), failure};
}

// Matches only numbers stored as integers: 31 matches 31, but 31.0 and "31" do not, nor does a
// missing value.
bool isWhole(const Json* value, std::int64_t number) {
    return value && (value->is_number_integer() || value->is_number_unsigned()) && value->get<std::int64_t>() == number;
}

// A command value as the transcript shows it: texts bare, everything else as
// JSON, nothing for no value.
std::string valueText(const Json* value) {
    // A key without a value therefore shows as "PowerOn=", while a set-point of 25 shows as
    // "T=25".
    if (!value || value->is_null()) return "";
    if (value->is_string()) return value->get<std::string>();
    return json::dump(*value);
}

// The cloud the infrared transcript sends to: it keeps the unit's status and
// refuses a set-point while the unit is in auto mode (2) or for 31 degrees,
// the way the real cloud refuses a key the remote does not have.
struct SimulatedCloud {
    // Starting in auto mode makes the first set-point fail until a command has changed "M". The
    // status lasts across steps; only the list of sent keys is cleared between them.
    Json status{{"M", 2}, {"T", 24}, {"F", 0}, {"power", false}};
    std::vector<std::string> sent;

    Task<void> handle(Json command) {
        std::string code = json::text(command, "code").value_or("");
        const Json* value = json::member(command, "value");
        // The check comes before any change, so a refused key leaves the status as it was. It is
        // still recorded, with a cross: in auto mode a set-point of 25 shows as "T=25 ✗".
        if (code == "T" && (isWhole(json::member(status, "M"), 2) || isWhole(value, 31))) {
            sent.push_back(code + "=" + valueText(value) + " \u2717");
            throw SmartLifeService::Failure("command or value not support (code 2008)", "2008");
        }
        sent.push_back(code + "=" + valueText(value));
        // The two power keys are folded into one flag instead of being stored under their own
        // codes; a value sent with them is shown but otherwise ignored.
        if (code == "PowerOn" || code == "PowerOff") {
            status["power"] = code == "PowerOn";
        } else if (value) {
            status[code] = *value;
        } else {
            status.erase(code);
        }
        // This statement is what makes the function a coroutine. The refusal thrown above
        // therefore reaches the sequencer when it awaits the task, not when it calls the function.
        co_return;
    }
};

// The separator goes between pieces only: "a" and "b" with ", " give "a, b", and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? separator : "") + pieces[i];
    return out;
}

// Whether a report member holds a secret, by its key.
bool isSecretKey(std::string key) {
    // The key is a copy, so lowering it leaves the report alone. The unsigned char parameter
    // matters because tolower is undefined for negative values, which bytes above 127 can be.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static constexpr std::array<const char*, 7> words{"password", "token",    "secret",   "credential",
                                                      "cookie",   "localkey", "local_key"};
    for (const char* word : words)
        if (key.find(word) != std::string::npos) return true;
    // A suffix test, unlike the search above: "appKey" is a secret, "keyName" is not. The length
    // check comes first because size() - 3 would wrap around for a shorter key.
    return key.size() >= 3 && key.compare(key.size() - 3, 3, "key") == 0;
}

// Builds a copy and descends through arrays and objects; other values come back unchanged.
Json redactedValue(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(redactedValue(item));
        return out;
    }
    if (!value.is_object()) return value;
    Json out = Json::object();
    // A secret that is an object or array is replaced whole, without being descended into. A null
    // stays null, so the report still shows that no secret was present.
    for (const auto& [key, member] : value.items())
        out[key] = isSecretKey(key) && !member.is_null() ? Json("[redacted]") : redactedValue(member);
    return out;
}

int diagnose(std::vector<std::string> ids, std::ostream& out, std::ostream& errors, SelfTest::Builders builders) {
    // Declared before the hub, so it is destroyed after it; the hub holds this context's executor.
    asio::io_context io;
    // The plan store is constructed only when no folder was supplied, as its default folder is
    // created on the way.
    std::filesystem::path directory = builders.directory ? builders.directory() : PlanStore().directory();
    auto hub =
        DeviceHub::create(io.get_executor(), directory, std::move(builders.secret), nullptr, std::move(builders.hub));
    auto [report, failure] = runToEnd(io, hub->diagnostics(std::move(ids)));
    if (failure) return writeFailure(errors, sentenceOf(failure));

    std::string text;
    try {
        // Strict handling makes the dump throw on text that is not valid UTF-8; that becomes the
        // unwritable sentence instead of altered characters in the report.
        text = SelfTest::redacted(*report).dump(2, ' ', false, Json::error_handler_t::strict) + '\n';
    } catch (const Json::exception&) {
        return writeFailure(errors, SelfTest::kReportUnwritable);
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Checked after the flush, because a buffered stream may notice a full disk or closed pipe
    // only then.
    if (!out) return writeFailure(errors, SelfTest::kReportUnwritable);
    return 0;
}

}  // namespace

std::optional<int> SelfTest::runIfRequested(const std::vector<std::string>& arguments, std::ostream& out,
                                            std::ostream& errors, Builders builders) {
    auto first = [&](const char* name) { return std::find(arguments.begin(), arguments.end(), name); };
    // Sound transport and mapper code never fail on these inputs; should
    // they, the transcript ends with the sentence rather than the process.
    auto synchronous = [&](std::vector<std::string> (*transcript)()) {
        try {
            return writeLines(out, transcript());
        } catch (...) {
            return writeFailure(errors, sentenceOf(std::current_exception()));
        }
    };
    // Precedence follows the order of these checks, not the order of the arguments:
    // "--selftest-mapper --selftest-transport" runs the transport transcript.
    if (first("--selftest-transport") != arguments.end()) return synchronous(&SelfTest::transportTranscript);
    if (first("--selftest-mapper") != arguments.end()) return synchronous(&SelfTest::mapperTranscript);
    if (first("--selftest-infrared") != arguments.end()) {
        asio::io_context io;
        auto [lines, failure] = runToEnd(io, infraredTranscript());
        if (failure) return writeFailure(errors, sentenceOf(failure));
        return writeLines(out, *lines);
    }
    auto diagnosis = first("--diagnose");
    // No value, as opposed to status 0, tells the host that nothing was requested and it can start
    // normally.
    if (diagnosis == arguments.end()) return std::nullopt;
    // Everything after the switch is taken as an id, even text that looks like another switch.
    return diagnose(std::vector<std::string>(diagnosis + 1, arguments.end()), out, errors, std::move(builders));
}

std::vector<std::string> SelfTest::transportTranscript() {
    // The inputs are constants, the nonce and the time header included, so output from two runs
    // can be compared line by line.
    const std::string requestId = "11111111-2222-3333-4444-555555555555";
    const std::string refreshToken = "renewal-grant";
    const std::string body = R"({"homeId":"42"})";
    const std::string nonce = "QWRTZPLVXSNB";
    const smartlife::HeaderList headers = {{"X-appKey", "app"},
                                           {"X-requestId", requestId},
                                           {"X-sid", ""},
                                           {"X-time", "1700000000000"},
                                           {"X-token", "tok"}};

    // Each step feeds the next: the hash key helps derive the request key, which seals the body,
    // and the signature covers the sealed body rather than the plain one. When the round trip
    // works, the opened line repeats {"homeId":"42"}.
    std::string hashKey = smartlife::md5Hex(requestId + refreshToken);
    std::string requestKey = smartlife::secret(requestId, hashKey);
    std::string sealed = smartlife::encrypt(body, requestKey, nonce);
    std::string opened = smartlife::decrypt(sealed, requestKey);
    std::string signature = smartlife::sign(hashKey, headers, sealed, "");
    return {hashKey, requestKey, sealed, opened, signature};
}

std::vector<std::string> SelfTest::mapperTranscript() {
    const CodeSet infrared{"PowerOn", "PowerOff", "T", "M", "F"};
    const CodeSet light{"switch_led", "work_mode", "bright_value_v2", "temp_value_v2", "colour_data_v2"};
    // The two bulb codes get different lower bounds, 10 and 0, so a mapping that ignored the lower
    // bound would show up in the brightness line.
    const RangeTable ranges{{"bright_value_v2", {10, 1000}}, {"temp_value_v2", {0, 1000}}};
    const Json link = Json::object();
    auto mapper = TuyaMapper::standard();

    auto line = [](const std::string& label, const std::vector<Json>& commands) {
        return label + kArrow + json::dump(Json(commands));
    };
    // The last case passes no codes and no ranges, showing what the mapper sends for a device
    // about which nothing is known.
    return {
        line("ir on+heat+24",
             mapper->acCommands(Json{{"on", true}, {"mode", "heat"}, {"target", 24.0}}, link, infrared)),
        line("ir off", mapper->acCommands(Json{{"on", false}}, link, infrared)),
        line("ir fan high", mapper->acCommands(Json{{"fan", "high"}}, link, infrared)),
        line("bulb on 50%",
             mapper->lightCommands(Json{{"on", true}, {"brightness", 0.5}}, Json::object(), link, light, ranges)),
        line("bulb 2700K", mapper->lightCommands(Json{{"temp", 2700.0}}, Json::object(), link, light, ranges)),
        line("bulb colour",
             mapper->lightCommands(Json{{"color", "#ff5a4f"}}, Json{{"brightness", 0.8}}, link, light, ranges)),
        line("plug on (nothing known)", mapper->lightCommands(Json{{"on", true}}, Json::object(), link, {}, {})),
    };
}

Task<std::vector<std::string>> SelfTest::infraredTranscript() {
    struct Step {
        const char* label;
        Json patch;
        Json state;
    };
    // Builds the state as it stands with the step's patch applied; mode and fan are the same in
    // each step.
    auto state = [](bool on, double target) {
        return Json{{"on", on}, {"mode", "cool"}, {"target", target}, {"fan", "high"}};
    };
    // The order matters, as the steps share one sequencer and one cloud: the second step relies on
    // the fan kept by the first, and the third on the cloud's mode. The last state is back at 26
    // because 31 was refused.
    const std::vector<Step> steps = {
        {"fan while off (kept)", Json{{"fan", "high"}}, state(false, 24.0)},
        {"switch on (sends the kept fan)", Json{{"on", true}}, state(true, 24.0)},
        {"25\u00b0 while the cloud is in Auto", Json{{"target", 25.0}}, state(true, 25.0)},
        {"26\u00b0 afterwards", Json{{"target", 26.0}}, state(true, 26.0)},
        {"a setting the remote lacks", Json{{"target", 31.0}}, state(true, 31.0)},
        {"switch off", Json{{"on", false}}, state(false, 26.0)},
    };

    InfraredKeySequencer remote;
    remote.spacing = 0;
    SimulatedCloud cloud;
    // Both callbacks refer to the cloud in this coroutine's frame, which outlives each awaited
    // step. Notes go into the same list as the keys, in parentheses, so the line shows their
    // relative order.
    InfraredRemote::SendKey send = [&cloud](Json command) { return cloud.handle(std::move(command)); };
    InfraredRemote::Note note = [&cloud](const std::string& text) { cloud.sent.push_back("(" + text + ")"); };

    std::vector<std::string> lines;
    for (const auto& step : steps) {
        cloud.sent.clear();
        std::string outcome = "ok";
        try {
            co_await remote.apply(step.patch, step.state, "remote", send, note);
        } catch (const InfraredRemote::Rejection& rejection) {
            // A refused set-point would read: rejected ["target"]: followed by the sentence.
            std::vector<std::string> quoted;
            for (const auto& field : rejection.fields()) quoted.push_back("\"" + field + "\"");
            outcome = "rejected [" + joined(quoted, ", ") + "]: " + rejection.what();
        } catch (...) {
            outcome = sentenceOf(std::current_exception());
        }
        // Keys are set two spaces apart because a refused one contains a space itself. A step that
        // sends nothing shows two arrows with nothing between them.
        lines.push_back(step.label + std::string(kArrow) + joined(cloud.sent, "  ") + kArrow + outcome);
    }
    co_return lines;
}

Json SelfTest::redacted(const Json& report) {
    if (!report.is_object()) return redactedValue(report);
    // The top level is keyed by device id, which is no secret's name.
    Json out = Json::object();
    // Only the values are redacted at this level; otherwise a device whose id ends in "key" would
    // lose its entire entry.
    for (const auto& [id, entry] : report.items()) out[id] = redactedValue(entry);
    return out;
}

}  // namespace brindle
