/*
 * Lets a test script what the hub's integrations answer and then look at what they were asked. The
 * test sets public fields such as readings, delays and failures, the hub calls the overridden
 * methods, and these note their calls in public vectors. Class templates hold what the services
 * have in common and what the two clouds have in common, and the concrete doubles add the rest. A
 * call with a delay ends only when the clock has moved far enough. Nothing here is locked, so
 * calls and checks are expected on one thread.
 */
#pragma once
// Doubles of everything the device hub owns: the device services, the two
// clouds, the data-point translation and the infrared remote. Every delay
// reads the driven clock.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/hub/device_hub.h"
#include "core/integrations/homeassistant/home_assistant_service.h"
#include "core/integrations/hue/hue_service.h"
#include "core/integrations/tuya/infrared_remote.h"
#include "core/integrations/tuya/smart_life_service.h"
#include "core/integrations/tuya/tuya_mapper.h"
#include "core/integrations/tuya/tuya_service.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/executor.h"

namespace hubtest {

using namespace brindle;
using namespace std::chrono_literals;

// One call of a double's send, with the clock at its start and end.
struct SendCall {
    std::string target;  // service: the device id; cloud: the device id
    Json body;           // service: {"kind", "patch", "state"}; cloud: the command list
    Clock::time_point started;
    // Empty while the call is still under way; set for calls that fail as well.
    std::optional<Clock::time_point> ended;
};

// What every service double does; the wrapper below fits it to each base.
template <class Base>
class ServiceDouble : public Base {
public:
    using Base::Base;

    // Read by isConnected() and cleared by disconnect(); a test may also change it directly.
    bool connected = true;
    bool controls = true;
    Json infoRecord = Json{{"connected", true}};
    // Not zero, unlike the delays for reading and listing, so that overlapping sends can be told
    // from sends in a row.
    Clock::duration sendDelay = 1s;
    // Device id to the sentence its sends fail with.
    std::map<std::string, std::string> failing;
    // In order of their start, as an entry is added before the delay begins.
    std::vector<SendCall> sends;
    int running = 0;
    // The highest value running has reached; 2 means that two sends overlapped at some time.
    int mostAtOnce = 0;

    std::vector<std::set<std::string>> watches;
    std::map<std::string, DeviceReading> readings;
    // Fails a read as a whole, whatever ids it asks for, where failing picks out single devices
    // for send.
    std::optional<std::string> readFailure;
    Clock::duration readDelay = 0s;
    std::vector<std::set<std::string>> reads;
    std::vector<ServiceDevice> listed;
    std::optional<std::string> listFailure;
    Clock::duration listDelay = 0s;
    std::shared_ptr<SecretStore> store;

    bool isConnected() const override { return connected; }
    bool controlsDevices() const override { return controls; }
    Json info() const override { return infoRecord; }
    void watch(std::set<std::string> ids) override { watches.push_back(std::move(ids)); }
    void disconnect() override { connected = false; }

    // With no delay the sleep is skipped, so the list comes without the clock moving. A failure is
    // thrown only after the delay, which allows for a slow failure.
    Task<std::vector<ServiceDevice>> devices() override {
        if (listDelay > 0s) co_await sleepFor(listDelay);
        if (listFailure) throw ServiceFailure(*listFailure);
        co_return listed;
    }

    Task<std::map<std::string, DeviceReading>> read(std::set<std::string> ids) override {
        // Noted before the delay, so a test can see a read that is still under way or that goes on
        // to fail.
        reads.push_back(ids);
        if (readDelay > 0s) co_await sleepFor(readDelay);
        if (readFailure) throw ServiceFailure(*readFailure);
        std::map<std::string, DeviceReading> answer;
        // An id with no reading is left out of the answer and does not make the read fail.
        for (const auto& id : ids)
            if (auto found = readings.find(id); found != readings.end()) answer.emplace(id, found->second);
        co_return answer;
    }

    // Notes the call, waits out the delay and only then looks for a failure, so a failing send
    // takes as long as one that works.
    Task<void> send(DeviceKind kind, std::string id, Json patch, Json state) override {
        // Keeps the index and not a reference, because another send may start during the wait and
        // make the vector move its entries.
        std::size_t index = sends.size();
        sends.push_back({id, Json{{"kind", toString(kind)}, {"patch", patch}, {"state", state}}, Clock::now(), {}});
        // Counts this call in before comparing, so a send that runs alone gives a peak of 1.
        mostAtOnce = std::max(mostAtOnce, ++running);
        co_await sleepFor(sendDelay);
        // Done before the failure is thrown; otherwise a failed send would count as running for
        // the rest of the test.
        --running;
        sends[index].ended = Clock::now();
        // Looked up after the wait, so a failure set while the send is under way still takes
        // effect.
        if (auto failure = failing.find(id); failure != failing.end()) throw ServiceFailure(failure->second);
    }
};

// A service double whose connection can be handed over.
template <class Base>
class ConnectionDouble : public ServiceDouble<Base> {
public:
    // Empty means that there is no connection to hand over.
    std::optional<Json> shareableRecord;
    // Keeps empty records too, so a call without a record differs from no call at all.
    std::vector<std::optional<Json>> adopted;
    std::optional<Executor> builtOn;
    std::optional<Json> shareable() const override { return shareableRecord; }
    void adopt(const std::optional<Json>& record) override { adopted.push_back(record); }
};

class FakeHomeAssistant : public ConnectionDouble<HomeAssistantService> {
public:
    std::vector<std::pair<std::string, std::string>> connects;
    // Notes the address and token and succeeds; it leaves connected as it was.
    Task<void> connect(std::string url, std::string token) override {
        connects.emplace_back(std::move(url), std::move(token));
        // Nothing is awaited here, and this statement is what makes the function a coroutine.
        co_return;
    }
};

class FakeHue : public ConnectionDouble<HueService> {
public:
    struct Pairing {
        std::string host;
        std::optional<std::string> bridgeId;
        std::optional<std::string> name;
    };
    std::vector<Pairing> pairings;
    // The sentence pair() fails with; none: it succeeds.
    std::optional<std::string> pairFailure;
    // The attempt is noted before the failure is thrown, so a failed pairing can be checked too.
    // Success changes neither connected nor infoRecord; a test that needs that sets them itself.
    Task<void> pair(std::string host, std::optional<std::string> bridgeId, std::optional<std::string> name) override {
        pairings.push_back({std::move(host), std::move(bridgeId), std::move(name)});
        if (pairFailure) throw ServiceFailure(*pairFailure);
        co_return;
    }
};

class FakeCatalogue : public ServiceDouble<DeviceService> {
public:
    // With controls off this service can be read but takes no commands, which is how the hub comes
    // to refuse a command linked to it.
    FakeCatalogue() {
        controls = false;
        infoRecord = Json{{"connected", true}, {"remote", true}, {"count", 1}};
    }
    std::string id() const override { return "homekit"; }
    std::string title() const override { return "Apple Home"; }
};

// What both cloud doubles do.
template <class Base>
class CloudDouble : public Base {
public:
    bool configured = true;
    // Keyed by device id and handed out by reference, so a change made by a test is seen at the
    // hub's next look.
    std::map<std::string, CodeSet> codes;
    std::map<std::string, RangeTable> ranges;
    std::vector<Json> records;
    std::optional<std::string> listFailure;
    std::map<std::string, Json> points;
    std::optional<std::string> statusFailure;
    Clock::duration statusDelay = 0s;
    std::vector<std::vector<std::string>> statusAsks;
    // Device ids in the order in which prepare() was called, repeats included.
    std::vector<std::string> prepared;
    Clock::duration sendDelay = 1s;
    // Data-point code to the sentence a post holding it fails with.
    std::map<std::string, std::string> failingCodes;
    std::vector<SendCall> sends;
    int running = 0;
    int mostAtOnce = 0;

    bool isConfigured() const override { return configured; }
    const std::map<std::string, CodeSet>& knownCodes() const override { return codes; }
    const std::map<std::string, RangeTable>& knownRanges() const override { return ranges; }

    Task<std::vector<Json>> listDevices() override {
        // Each cloud has its own failure type, taken from the base class, so the hub meets the
        // type that the real client declares.
        if (listFailure) throw typename Base::Failure(*listFailure);
        co_return records;
    }

    Task<std::map<std::string, Json>> status(std::vector<std::string> ids) override {
        statusAsks.push_back(ids);
        if (statusDelay > 0s) co_await sleepFor(statusDelay);
        if (statusFailure) throw typename Base::Failure(*statusFailure);
        std::map<std::string, Json> answer;
        // A device with no points set is missing from the answer, as with the services' readings.
        for (const auto& id : ids)
            if (auto found = points.find(id); found != points.end()) answer.emplace(id, found->second);
        co_return answer;
    }

    // One post stands or falls as a whole: if any command in it has a failing code, the entire
    // post fails, and the first such command in the list supplies the sentence.
    Task<void> send(std::vector<Json> commands, std::string deviceId) override {
        // An index, since overlapping posts may grow the vector during the wait.
        std::size_t index = sends.size();
        sends.push_back({deviceId, Json(commands), Clock::now(), {}});
        mostAtOnce = std::max(mostAtOnce, ++running);
        co_await sleepFor(sendDelay);
        --running;
        sends[index].ended = Clock::now();
        for (const auto& command : commands) {
            auto failure = failingCodes.find(json::text(command, "code").value_or(""));
            // Every failure of a post carries the code 2008 beside the test's sentence.
            if (failure != failingCodes.end()) throw typename Base::Failure(failure->second, "2008");
        }
    }

    // Only notes the id; it fills in no codes or ranges, which the test sets beforehand.
    Task<void> prepare(std::string deviceId) override {
        prepared.push_back(deviceId);
        co_return;
    }
};

class FakeSmartLife : public CloudDouble<SmartLifeService> {
public:
    std::optional<Session> held;
    std::shared_ptr<SecretStore> store;
    // What finishLogin does: "scanned" stores the sign-in, "waiting" answers
    // false, anything else is thrown as the failure's sentence.
    std::string finishOutcome = "waiting";
    int signOuts = 0;

    std::optional<Session> session() const override { return held; }
    Task<LoginStart> beginLogin(std::string userCode) override {
        // Finds no character other than a space in an empty code or one made of spaces, so both
        // are turned away. Nothing is trimmed: a code with a space in front passes as it is.
        if (userCode.find_first_not_of(' ') == std::string::npos)
            throw Failure("Enter the User Code from the Smart Life app first.");
        co_return LoginStart{"token-1", "tuyaSmart--qrLogin?token=token-1"};
    }
    Task<bool> finishLogin(std::string, std::string userCode) override {
        // The held session is left alone, so asking again later can still succeed once a test
        // changes the outcome.
        if (finishOutcome == "waiting") co_return false;
        if (finishOutcome != "scanned") throw ServiceFailure(finishOutcome);
        // Only the user code comes from the caller; the other values are fixed. The session is
        // kept in held alone, and store is not written.
        held = Session{userCode, "access", "refresh", 0, "uid", "https://a1.tuyaeu.com", "ana@example.com"};
        co_return true;
    }
    void signOut() override {
        ++signOuts;
        held.reset();
    }
    // Echoes the ids, so a test can tell from the report which devices were asked about.
    Task<Json> diagnostics(std::vector<std::string> ids) override { co_return Json{{"asked", ids}}; }
};

class FakeTuya : public CloudDouble<TuyaService> {
public:
    std::optional<Credentials> held;
    std::optional<std::string> saveFailure;
    std::vector<std::optional<Credentials>> saved;

    std::optional<Credentials> credentials() const override { return held; }
    void save(std::optional<Credentials> credentials) override {
        // Thrown before anything is noted, so after a failed save the earlier credentials are
        // still held.
        if (saveFailure) throw Failure(*saveFailure);
        saved.push_back(credentials);
        // Saving an empty optional clears the credentials.
        held = credentials;
    }
};

// A transparent translation: every patch key becomes a data point of the
// same code and value; states list the data points they were read from.
class FakeMapper : public TuyaMapper {
public:
    // Objects are walked in key order, so a patch of on and mode gives mode first and then on,
    // each with its value unchanged. An empty patch gives an empty list.
    static Json commandsOf(const Json& patch) {
        Json list = Json::array();
        for (const auto& [key, value] : patch.items()) list.push_back(Json{{"code", key}, {"value", value}});
        return list;
    }
    // The reverse of commandsOf(). A point without a code or value makes at() throw, and of two
    // points with the same code the later one wins.
    static Json stateOf(const Json& points) {
        Json state = Json::object();
        for (const auto& point : points) state[point.at("code").get<std::string>()] = point.at("value");
        return state;
    }
    std::vector<Json> lightCommands(const Json& patch, const Json&, const Json&, const CodeSet&,
                                    const RangeTable&) const override {
        return commandsOf(patch).get<std::vector<Json>>();
    }
    std::vector<Json> acCommands(const Json& patch, const Json&, const CodeSet&) const override {
        return commandsOf(patch).get<std::vector<Json>>();
    }
    Json lightState(const Json& points, const RangeTable& ranges) const override {
        Json state = stateOf(points);
        // Marks the state so that a test can see whether the device's ranges reached the mapper.
        if (!ranges.empty()) state["ranged"] = true;
        return state;
    }
    Json acState(const Json& points) const override { return stateOf(points); }
    std::optional<Json> acFeatures(const CodeSet& codes, const RangeTable&) const override {
        // Without known codes there are no features to report; otherwise the codes are echoed.
        if (codes.empty()) return std::nullopt;
        return Json{{"codes", codes}};
    }
};

// Sends one key per patch setting ("on", "mode", "target", "fan" in that
// order) and notes each; a failed key becomes a rejection of it and of every
// later setting.
class FakeRemote : public InfraredRemote {
public:
    std::optional<std::string> brokenWith;  // a failure that is no rejection
    // Fixes the order of the keys, whatever order the patch has.
    const std::vector<std::string> kSettings{"on", "mode", "target", "fan"};

    // Settings outside the list are passed over, and a patch with none of them sends nothing and
    // succeeds.
    Task<void> apply(Json patch, Json, std::string deviceId, SendKey send, Note note) override {
        if (brokenWith) throw std::runtime_error(*brokenWith);
        std::vector<std::string> settings;
        for (const std::string& setting : kSettings)
            if (patch.contains(setting)) settings.push_back(setting);
        for (std::size_t i = 0; i < settings.size(); ++i) {
            Json key = Json::object();
            key["code"] = settings[i];
            key["value"] = patch[settings[i]];
            try {
                // Awaited one by one, so a failed key keeps the later ones from being sent.
                co_await send(std::move(key));
            } catch (const std::exception&) {
                // Takes the failed setting and all after it. For on, mode and fan with mode
                // failing, i is 1 and the list is mode and fan. The cast is there because iterator
                // offsets are signed.
                std::vector<std::string> refused(settings.begin() + static_cast<long>(i), settings.end());
                // Written before the throw, so the note follows the failed key's own log line.
                note("refused " + settings[i] + " on " + deviceId);
                throw Rejection("this remote has no infrared code for that setting (Tuya code 2008)", refused);
            }
        }
    }
};

}  // namespace hubtest
