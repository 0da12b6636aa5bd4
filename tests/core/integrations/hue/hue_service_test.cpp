/*
 * Runs the whole Hue service against the fake bridge and checks what reaches the bridge, what is
 * stored and what the caller is told. A stored or adopted record supplies the host, key and
 * certificate pin, and with it the service opens an event stream beside the requests it is asked
 * for. Because sockets run in real time and delays in virtual time, tests first wait with until
 * for a network event and then move the clock. Tests about requests mostly answer the stream with
 * 503, so that it ends early and stays out of the way.
 */
#include <gtest/gtest.h>

#include "core/runtime/json.h"
#include "tests/core/integrations/hue/hue_fixture.h"

namespace huetest {
namespace {

using Answer = fakes::FakeHueBridge::Answer;

// Returns the record as parsed JSON, so comparisons do not depend on key order or spacing; an
// erased store gives nullopt.
std::optional<Json> stored(const FlakyStore& store) {
    if (!store.stored()) return std::nullopt;
    return json::parse(*store.stored());
}

// ---------------------------------------------------------------------------
// The bridge record

TEST_F(HueTest, WithoutARecordTheServiceIsUnpairedAndOpensNoStream) {
    startWith(std::nullopt);
    EXPECT_FALSE(hue->isConnected());
    EXPECT_EQ(hue->info(), (Json{{"connected", false}}));
    EXPECT_EQ(hue->shareable(), std::nullopt);
    auto listing = finish(hue->devices());
    EXPECT_EQ(listing.failure(), "Pair a Hue Bridge first");
    auto sent = finish(hue->send(DeviceKind::light, "L1", Json{{"on", true}}, Json::object()));
    EXPECT_EQ(sent.failure(), "Pair a Hue Bridge first");
    // Both calls fail before a connection is tried, so the sentence cannot come from a network
    // error.
    EXPECT_TRUE(bridge.connections().empty());
}

TEST_F(HueTest, UnusableStoredRecordsLeaveTheServiceUnpairedAndTheDataInPlace) {
    // The cases are a missing key, a name of the wrong type, a list, text that is not JSON and a
    // key of the wrong type. One wrong field is enough to reject the whole record.
    for (const std::string data : {R"({"host":"h"})", R"({"host":"h","key":"k","name":5})", R"(["h","k"])", "not json",
                                   R"({"host":"h","key":7})"}) {
        SCOPED_TRACE(data);
        auto kept = std::make_shared<FlakyStore>(data);
        auto service = HueService::create(io.get_executor(), kept);
        EXPECT_FALSE(service->isConnected());
        EXPECT_EQ(kept->stored(), data);
        // Zero writes shows that loading does not erase what it cannot use, so the data is still
        // there afterwards.
        EXPECT_EQ(kept->writes, 0);
    }
}

TEST_F(HueTest, InfoShowsTheBridgeButNeverItsKeyOrCertificate) {
    bridge.answerStreams(Answer{503, ""});
    // The null certificate counts as none, and the unknown field is not shared. A missing name is
    // shown as "Hue Bridge" and a missing id as empty text, but shareable does not contain these
    // defaults.
    startWith(Json{{"host", bridge.host()}, {"key", "secret"}, {"certificate", nullptr}, {"extra", 1}});
    EXPECT_TRUE(hue->isConnected());
    EXPECT_EQ(hue->info(),
              (Json{{"connected", true}, {"host", bridge.host()}, {"name", "Hue Bridge"}, {"bridgeId", ""}}));
    EXPECT_EQ(hue->shareable(), (Json{{"host", bridge.host()}, {"key", "secret"}}));
}

TEST_F(HueTest, AdoptionReplacesKeepsOrDropsTheRecord) {
    startPaired();
    // Waiting for the stream fixes the count at one connection, so the second one further down can
    // come from nothing but the new key.
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    int writes = store->writes;

    // Same host and key, another name: nothing changes, nothing is written.
    Json renamed = record(bridge.fingerprint(0));
    renamed["name"] = "Attic";
    hue->adopt(renamed);
    EXPECT_EQ(store->writes, writes);
    EXPECT_EQ(hue->info()["name"], "Hue Bridge");

    // Another key: stored as received (extra keys too), and a new stream.
    Json rekeyed = record(bridge.fingerprint(0));
    rekeyed["key"] = "other-key";
    rekeyed["note"] = "kept";
    hue->adopt(rekeyed);
    EXPECT_EQ(stored(*store), rekeyed);
    EXPECT_EQ(hue->shareable()->value("key", ""), "other-key");
    // This counts connections rather than open streams, because the fake refuses a key other than
    // its own and the new stream would not stay open.
    ASSERT_TRUE(until([&] { return streamConnections() == 2; }));
    EXPECT_EQ(bridge.connectionsTo("/eventstream/clip/v2").back().key, "other-key");

    // Nothing usable: the record is dropped, the store erased, the stream ends.
    hue->adopt(Json{{"host", bridge.host()}});
    // A record without a key is treated like no record: it does not leave the old one in force.
    EXPECT_FALSE(hue->isConnected());
    EXPECT_EQ(store->stored(), std::nullopt);
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 0; }));

    // Unpaired, nothing to drop: nothing is written.
    writes = store->writes;
    hue->adopt(std::nullopt);
    EXPECT_EQ(store->writes, writes);
}

TEST_F(HueTest, DisconnectErasesTheRecordAndStopsTheStream) {
    startPaired();
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    hue->disconnect();
    // The second call must do no harm when there is nothing left to drop. It still writes the
    // empty value, which is why two writes are expected, whereas adopting nothing while unpaired
    // writes none.
    hue->disconnect();
    EXPECT_FALSE(hue->isConnected());
    EXPECT_EQ(store->stored(), std::nullopt);
    EXPECT_EQ(store->writes, 2);
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 0; }));
    // Thirty seconds is three times the stream's reconnect delay, so a job that had survived would
    // have connected again by now.
    testsupport::advance(io, 30s, 1s);
    EXPECT_EQ(streamConnections(), 1u);
}

// ---------------------------------------------------------------------------
// Certificates

TEST_F(HueTest, APinnedBridgeIsAcceptedAndASwitchedCertificateGetsNoRequestByte) {
    bridge.setResource("light", Json::array({Json{{"id", "L1"}}}));
    bridge.answerStreams(Answer{503, ""});
    startPaired();
    EXPECT_EQ(finish(hue->read({"L1"})).value->size(), 1u);

    bridge.useIdentity(1);
    // Marks the end of the log so far, as the earlier connections did carry requests under the
    // accepted certificate.
    std::size_t before = bridge.connections().size();
    auto refused = finish(hue->read({"L1"}));
    EXPECT_EQ(refused.failure(),
              "The Hue Bridge at " + bridge.host() + " did not answer: The server's certificate was not accepted.");
    auto log = bridge.connections();
    // Without a new connection the loop below would check nothing and pass.
    ASSERT_GT(log.size(), before);
    for (std::size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].identity, 1u);
        // The application key travels in the request, so the certificate has to be turned down
        // during the handshake, before the request is written.
        EXPECT_FALSE(log[i].requestArrived) << "the key must not reach a bridge with another certificate";
    }
}

TEST_F(HueTest, ARecordWithoutCertificateTrustsTheFirstOneAndSavesIt) {
    bridge.setResource("light", Json::array());
    bridge.answerStreams(Answer{503, ""});
    startWith(record(std::nullopt));
    // The stream or this read may connect first. Either one meets certificate 0, so the pin that
    // results is the same.
    ASSERT_TRUE(finish(hue->read({"L1"})).value);
    EXPECT_EQ(hue->shareable()->value("certificate", ""), bridge.fingerprint(0));
    // The fingerprint must reach the store as well as memory; otherwise a restarted service would
    // again trust whichever certificate it met first.
    EXPECT_EQ(stored(*store)->value("certificate", ""), bridge.fingerprint(0));

    bridge.useIdentity(1);
    EXPECT_NE(finish(hue->read({"L1"})).failure(), "");
    EXPECT_FALSE(bridge.connections().back().requestArrived);
}

TEST_F(HueTest, AnIpv6BridgeIsPinnedUnderItsAddressWithoutBrackets) {
    bridge.setResource("light", Json::array({Json{{"id", "L1"}}}));
    // The record pins certificate 1, not the fake's usual 0, so success here proves that the pin
    // was found under the IPv6 address and that no other certificate was simply let through.
    Json six = record(bridge.fingerprint(1));
    six["host"] = bridge.host6();
    startWith(six);
    bridge.useIdentity(1);
    EXPECT_EQ(finish(hue->read({"L1"})).value->size(), 1u);
    // The stream must find the same pin as the read does.
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    bridge.useIdentity(0);
    EXPECT_NE(finish(hue->read({"L1"})).failure(), "");
    EXPECT_FALSE(bridge.connections().back().requestArrived);
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(HueTest, FailedRequestsBecomeOneSentence) {
    bridge.answerStreams(Answer{503, ""});
    startPaired();
    struct Case {
        Answer answer;
        std::string sentence;
    };
    // A 401 or 403 gets the sentence about pairing again whatever its body says. Other statuses
    // use the first error's description, or the number when there is none, as with the 502 whose
    // error is plain text. A 200 with an unusable body is no failure and reads as an empty result.
    const std::vector<Case> cases{
        {{403, R"({"errors":[{"description":"x"}]})"},
         "The Hue Bridge no longer accepts this Mac’s key. Pair it again."},
        {{401, ""}, "The Hue Bridge no longer accepts this Mac’s key. Pair it again."},
        {{404, R"({"errors":[{"description":"not here"}]})"}, "Hue: not here"},
        {{500, ""}, "Hue: status 500"},
        {{502, R"({"errors":["text"]})"}, "Hue: status 502"},
        {{200, "[1,2]"}, ""},
        {{200, "not json"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body + " " + std::to_string(c.answer.status));
        bridge.failResource("light", c.answer);
        auto outcome = finish(hue->read({"L1"}));
        EXPECT_EQ(outcome.failure(), c.sentence);
        if (c.sentence.empty()) {
            EXPECT_TRUE(outcome.value->empty());
        }
    }
}

TEST_F(HueTest, ASilentBridgeFailsAfterEightSeconds) {
    bridge.answerStreams(Answer{503, ""});
    bridge.holdResource("light");
    startPaired();
    auto outcome = begin(hue->read({"L1"}));
    // The request has to be at the bridge before the clock moves; otherwise the timeout could hit
    // the connection phase and not the wait for an answer.
    ASSERT_TRUE(until([&] { return !bridge.connectionsTo("/clip/v2/resource/light").empty(); }));
    // Seven seconds is short of the limit, and the next step takes the total to 8.5, just past it.
    // The small steps let handlers run between the moves of the clock.
    testsupport::advance(io, 7s, 500ms);
    EXPECT_FALSE(outcome->done);
    testsupport::advance(io, 1500ms, 500ms);
    ASSERT_TRUE(until([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure(), "The Hue Bridge at " + bridge.host() + " did not answer: The request timed out.");
}

TEST_F(HueTest, TheListingFailsWithTheFirstFailureInListOrderAndCancelsTheRest) {
    bridge.answerStreams(Answer{503, ""});
    // Both failing reads carry a description, so the sentence shows which one was chosen. It must
    // be the room's even if the temperature answer arrives first.
    bridge.failResource("room", Answer{500, R"({"errors":[{"description":"rooms broke"}]})"});
    bridge.failResource("temperature", Answer{500, R"({"errors":[{"description":"later"}]})"});
    // This read gets no answer, so the listing can end promptly only by giving up on it, which the
    // bridge sees as the client leaving.
    bridge.holdResource("device");
    startPaired();
    auto outcome = finish(hue->devices());
    EXPECT_EQ(outcome.failure(), "Hue: rooms broke");
    ASSERT_TRUE(until([&] {
        auto held = bridge.connectionsTo("/clip/v2/resource/device");
        return held.size() == 1 && held[0].clientLeft;
    })) << "the held device read was not cancelled";
}

// ---------------------------------------------------------------------------
// Light commands

TEST_F(HueTest, ALightChangeIsOnePutOfTheLightBody) {
    bridge.answerStreams(Answer{503, ""});
    startPaired();
    auto sent =
        finish(hue->send(DeviceKind::light, "3f2a-11", Json{{"temp", 2700}, {"color", "#ff0000"}}, Json{{"on", true}}));
    EXPECT_EQ(sent.failure(), "");
    auto puts = bridge.puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/clip/v2/resource/light/3f2a-11");
    EXPECT_EQ(puts[0].contentType, "application/json");
    // Temperature and colour are both sent, although a reading would report just one of them.
    EXPECT_EQ(puts[0].body, (Json{{"on", {{"on", true}}},
                                  {"color_temperature", {{"mirek", 370}}},
                                  {"color", {{"xy", {{"x", 0.6401}, {"y", 0.33}}}}}}));
    // The look-up matches the full target, so the PUT with its id is not counted. An empty result
    // means the light was not read around the change.
    auto get = bridge.connectionsTo("/clip/v2/resource/light");
    EXPECT_TRUE(get.empty());
}

TEST_F(HueTest, ALightIdCannotChangeTheResourceAddressed) {
    bridge.answerStreams(Answer{503, ""});
    startPaired();
    // Each send is finished before the next starts, so the puts can be compared by position.
    for (const std::string id : {"../bridge", "x?y=1", "a/b", ".."})
        EXPECT_EQ(finish(hue->send(DeviceKind::light, id, Json{{"on", false}}, Json::object())).failure(), "");
    auto puts = bridge.puts();
    ASSERT_EQ(puts.size(), 4u);
    EXPECT_EQ(puts[0].target, "/clip/v2/resource/light/%2E%2E%2Fbridge");
    EXPECT_EQ(puts[1].target, "/clip/v2/resource/light/x%3Fy%3D1");
    EXPECT_EQ(puts[2].target, "/clip/v2/resource/light/a%2Fb");
    // A bare ".." would otherwise be open to being resolved as the parent path.
    EXPECT_EQ(puts[3].target, "/clip/v2/resource/light/%2E%2E");
}

TEST_F(HueTest, TheBridgesRefusalOfAChangeIsReported) {
    bridge.answerStreams(Answer{503, ""});
    startPaired();
    struct Case {
        std::string answer;
        std::string sentence;
    };
    // The bridge can refuse a change with status 200, so the body decides. The first description
    // is used, an error without one gets a general sentence, and an empty list or an "errors"
    // value that is not a list counts as success.
    for (const auto& c : std::vector<Case>{
             {R"({"errors":[{"description":"device unreachable"},{"description":"no"}]})", "Hue: device unreachable"},
             {R"({"errors":[{"type":7}]})", "Hue: the bridge refused the change"},
             {R"({"errors":[]})", ""},
             {R"({"errors":"odd"})", ""},
         }) {
        SCOPED_TRACE(c.answer);
        bridge.answerPuts(Answer{200, c.answer});
        EXPECT_EQ(finish(hue->send(DeviceKind::light, "L1", Json{{"on", true}}, Json::object())).failure(), c.sentence);
    }
    EXPECT_EQ(finish(hue->send(DeviceKind::ac, "L1", Json{{"on", true}}, Json::object())).failure(),
              "Hue has no air conditioners");
    // Brightness as text and an unknown key both translate to nothing, so the body is empty. The
    // call then succeeds without a request.
    std::size_t before = bridge.puts().size();
    EXPECT_EQ(
        finish(hue->send(DeviceKind::light, "L1", Json{{"brightness", "50"}, {"mode", "x"}}, Json::object())).failure(),
        "");
    EXPECT_EQ(bridge.puts().size(), before) << "an empty body is not sent";
}

// ---------------------------------------------------------------------------
// Pairing

TEST_F(HueTest, PairingWithoutTheButtonPressedChangesNothing) {
    bridge.answerStreams(Answer{503, ""});
    startWith(std::nullopt);
    auto outcome = finish(hue->pair(bridge.host(), "id", "name"));
    ASSERT_TRUE(outcome.error);
    // The outcome keeps the original exception, so the type can be checked as well as the
    // sentence. A caller needs the type to tell a button not yet pressed from a real failure.
    EXPECT_THROW(std::rethrow_exception(outcome.error), HueService::ButtonNotPressed);
    EXPECT_EQ(outcome.failure(), "Press the round button on the Hue Bridge.");
    EXPECT_FALSE(hue->isConnected());
    // Nothing may be stored before the bridge has handed out a key.
    EXPECT_EQ(store->writes, 0);
    auto api = bridge.connectionsTo("/api");
    ASSERT_EQ(api.size(), 1u);
    EXPECT_EQ(api[0].key, std::nullopt) << "no application key travels with the key request";
}

TEST_F(HueTest, PairingRefusalsHaveTheirSentences) {
    startWith(std::nullopt);
    struct Case {
        std::string host;
        std::optional<Answer> answer;
        std::string sentence;
    };
    std::string h = bridge.host();
    // The first four hosts fail on their own text: nothing is left once spaces and slashes are
    // removed, or the port is outside 1 to 65535. The next four depend on the bridge's answer, and
    // an error without a description is shown as "error". The last host has no listener.
    const std::vector<Case> cases{
        {"  \n", std::nullopt, "Enter the bridge’s address"},
        {"///", std::nullopt, "Enter the bridge’s address"},
        {"127.0.0.1:65536", std::nullopt, "Enter a port from 1 to 65535 in the address, or leave it out."},
        {"https://bridge.local:0/", std::nullopt, "Enter a port from 1 to 65535 in the address, or leave it out."},
        {h, Answer{200, R"([{"error":{"type":7}}])"}, "The bridge said: error"},
        {h, Answer{200, R"([{"error":{"type":1,"description":"unauthorized user"}}])"},
         "The bridge said: unauthorized user"},
        {h, Answer{200, "[]"}, "The bridge at " + h + " did not answer like a Hue Bridge"},
        {h, Answer{500, R"({"success":{"username":"k"}})"}, "The bridge at " + h + " did not answer like a Hue Bridge"},
        {"127.0.0.1:" + std::to_string(fakes::freePort()), std::nullopt, "No Hue Bridge answered at 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        bridge.answerApi(c.answer);
        auto outcome = finish(hue->pair(c.host, std::nullopt, std::nullopt));
        // Only the start is compared, because the last sentence goes on with a port chosen at run
        // time.
        EXPECT_EQ(outcome.failure().substr(0, c.sentence.size()), c.sentence);
        EXPECT_FALSE(hue->isConnected());
    }
    EXPECT_EQ(store->writes, 0);
}

TEST_F(HueTest, PairingSavesTheKeyTheConnectionsCertificateAndTheOwnersName) {
    bridge.pressButton(true);
    // Pairing finds the bridge's name in two steps: this resource's id, "b-res", is looked for
    // among the services of each device. Device d0 does not list it and d1 does, in second place,
    // so d1's name is used.
    bridge.setResource("bridge", Json::array({Json{{"id", "b-res"}, {"bridge_id", "ecb5fafffe001122"}}}));
    bridge.setResource("device",
                       Json::array({Json{{"id", "d0"}, {"services", Json::array({Json{{"rid", "other"}}})}},
                                    Json{{"id", "d1"},
                                         {"services", Json::array({Json{{"rid", "x"}}, Json{{"rid", "b-res"}}})},
                                         {"metadata", {{"name", "Living room bridge"}}}}}));
    startWith(std::nullopt);
    // The spaces, the scheme and the closing slash must all be gone from the stored host, while
    // its port stays. The caller's id and name are fallbacks, replaced here by what the bridge
    // reports.
    auto outcome = finish(hue->pair("  https://" + bridge.host() + "/ ", "given-id", "Given"));
    ASSERT_EQ(outcome.failure(), "");
    Json expected{{"host", bridge.host()},
                  {"key", fakes::FakeHueBridge::kKey},
                  {"bridgeId", "ecb5fafffe001122"},
                  {"name", "Living room bridge"},
                  {"certificate", bridge.fingerprint(0)}};
    EXPECT_EQ(stored(*store), expected);
    EXPECT_EQ(hue->shareable(), expected);
    auto api = bridge.connectionsTo("/api");
    // The key is asked for once; a repeated request could leave a second key behind on the bridge.
    ASSERT_EQ(api.size(), 1u);
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    EXPECT_EQ(bridge.connectionsTo("/eventstream/clip/v2").back().key, fakes::FakeHueBridge::kKey);

    // From now on the pairing's certificate is the pin.
    bridge.useIdentity(1);
    EXPECT_NE(finish(hue->read({"L"})).failure(), "");
    EXPECT_FALSE(bridge.connections().back().requestArrived);
}

TEST_F(HueTest, PairingKeepsTheCallersIdAndNameWhenTheLookUpsFindNoOwner) {
    bridge.pressButton(true);
    bridge.setResource("bridge", Json::array({Json{{"id", "b-res"}, {"bridge_id", "from-bridge"}}}));
    // The services value is text instead of a list, so no owner is found. The id from the bridge
    // resource is then dropped too: the caller's id and name are kept together.
    bridge.setResource("device", Json::array({Json{{"id", "d1"}, {"services", "b-res"}}}));
    startWith(std::nullopt);
    ASSERT_EQ(finish(hue->pair(bridge.host(), "given-id", "Given")).failure(), "");
    EXPECT_EQ(hue->info()["bridgeId"], "given-id");
    EXPECT_EQ(hue->info()["name"], "Given");

    // A failing bridge look-up still pairs.
    bridge.failResource("bridge", Answer{500, ""});
    // The key has already been granted at this point, so the look-up error must not undo the
    // pairing. With no id from either side the field is empty.
    ASSERT_EQ(finish(hue->pair(bridge.host(), std::nullopt, "Again")).failure(), "");
    EXPECT_EQ(hue->info()["bridgeId"], "");
    EXPECT_EQ(hue->info()["name"], "Again");
}

TEST_F(HueTest, AFailedSaveRestoresThePreviousRecordAndItsPin) {
    bridge.pressButton(true);
    bridge.setResource("light", Json::array());
    Json previous = record(bridge.fingerprint(0));
    previous["name"] = "Old";
    // The stream has to be open before the store starts failing and the certificate changes, so
    // that the last check can show it was left alone.
    startWith(previous);
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    // From here a write is followed by a read that returns something else, so the check after
    // saving fails.
    store->refuse = true;

    bridge.useIdentity(1);  // the bridge comes back with a new certificate
    auto outcome = finish(hue->pair(bridge.host(), std::nullopt, std::nullopt));
    EXPECT_EQ(outcome.failure(), "The connection could not be saved securely. Unlock your Mac and retry.");
    // The new key and certificate were already in hand, so the whole old record has to be put
    // back, including its name.
    EXPECT_EQ(hue->shareable(), previous);
    // The old pin stands: certificate 1 is refused, certificate 0 accepted.
    EXPECT_NE(finish(hue->read({"L"})).failure(), "");
    // Going back to certificate 0 shows that the old pin was restored and not merely that requests
    // now fail.
    bridge.useIdentity(0);
    EXPECT_EQ(finish(hue->read({"L"})).failure(), "");
    EXPECT_EQ(streamConnections(), 1u) << "the stream is not restarted";
}

TEST_F(HueTest, PairingsAcceptAnyOnlyCoversItsOwnConnection) {
    // A running stream and polls stay pinned while a pairing talks to a
    // bridge with another certificate.
    bridge.pressButton(true);
    bridge.setResource("light", Json::array());
    startPaired();
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    // The failed save keeps certificate 1 from becoming the pin. If the pairing were saved, a
    // later request could reach the bridge under it legitimately and the check below would prove
    // nothing.
    store->refuse = true;
    bridge.useIdentity(1);
    // The pairing is started but not awaited, so the read on the next line runs while the pairing
    // is accepting the new certificate.
    auto pairing = begin(hue->pair(bridge.host(), std::nullopt, std::nullopt));
    auto poll = finish(hue->read({"L"}));
    // The pairing must be over before the log is examined, so that its own look-ups are included.
    ASSERT_TRUE(until([&] { return pairing->done; }));
    EXPECT_NE(poll.failure(), "");
    const std::set<std::string> pairingTargets{"/api", "/clip/v2/resource/bridge", "/clip/v2/resource/device"};
    // Connections that were refused during the handshake also appear under identity 1, so only
    // those whose request arrived are checked.
    for (const auto& connection : bridge.connections())
        if (connection.identity == 1 && connection.requestArrived) {
            EXPECT_TRUE(pairingTargets.contains(connection.target)) << connection.target;
        }
}

// ---------------------------------------------------------------------------
// Event stream

TEST_F(HueTest, DataLinesNamingAWatchedIdRaiseOnChangeOnce) {
    startPaired();
    // The empty id must be ignored. As a part of any text it would match each data line, even the
    // one with nothing watched.
    hue->watch({"light-1", "light-2", ""});
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    auto request = bridge.connectionsTo("/eventstream/clip/v2").front();
    EXPECT_EQ(request.key, fakes::FakeHueBridge::kKey);

    bridge.push("data: [{\"id\":\"light-1\",\"x\":\"light-2\"}]\n");  // both ids: once
    // A line counts only if it starts with "data:", so the leading space rules out the middle one.
    bridge.push("id: light-1\n data: light-1\r\nevent: light-2\r");   // not "data:" lines
    // Ids are found as plain text within the line, so this one does raise onChange. The four
    // expected calls are the line with both ids, this one, the one split across chunks and the
    // last.
    bridge.push("data: [{\"owner\":\"xlight-1x\"}]\r");               // inside a longer id
    bridge.push("data: nothing watched\n");
    bridge.push("data: light");  // split across chunks
    bridge.push("-2 arrives\r");
    // The previous chunk ended with CR. If this LF were kept as the start of the next line, that
    // line would no longer begin with "data:" and its change would be lost.
    bridge.push("\ndata: light-2\n");  // CR then LF is one ending
    ASSERT_TRUE(until([&] { return changes >= 4; }));
    // Reaching four is not enough: running what is still queued would bring out a fifth call.
    testsupport::drain(io);
    EXPECT_EQ(changes, 4);

    hue->watch({});
    bridge.push("data: light-1\n");
    bridge.push(":keep-alive\n");
    testsupport::advance(io, 1s);
    EXPECT_EQ(changes, 4) << "with nothing watched no line raises onChange";
}

TEST_F(HueTest, TheStreamReconnectsTenSecondsAfterItEndsOrBreaks) {
    startPaired();
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    bridge.endStreams();
    // The client closes its end once it has read the end, and then waits.
    ASSERT_TRUE(until([&] { return bridge.connectionsTo("/eventstream/clip/v2").back().clientLeft; }));
    // At 9.5 seconds there must be no new try; one more second passes the ten-second mark.
    testsupport::advance(io, 9500ms, 500ms);
    EXPECT_EQ(streamConnections(), 1u);
    testsupport::advance(io, 1s, 500ms);
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));

    // A broken stream and then error answers: a new try every 10 seconds.
    bridge.answerStreams(Answer{503, R"({"errors":[]})"});
    bridge.breakStreams();
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 0; }));
    for (std::size_t expected : {3u, 4u}) {
        testsupport::advance(io, 9s, 500ms);
        EXPECT_EQ(streamConnections(), expected - 1);
        // The bridge seeing no open stream does not mean that the client has begun its wait, so
        // the exact moment is unknown. Up to 20 more seconds pass in half-second steps, stopping
        // at the expected connection so that no further try slips in.
        for (int step = 0; step < 40 && streamConnections() < expected; ++step) testsupport::advance(io, 500ms);
        ASSERT_EQ(streamConnections(), expected);
        // Nine seconds are counted from here for the next try, so the request must have arrived
        // first.
        ASSERT_TRUE(until([&] { return bridge.connectionsTo("/eventstream/clip/v2").back().requestArrived; }));
    }
    for (const auto& connection : bridge.connectionsTo("/eventstream/clip/v2"))
        EXPECT_EQ(connection.key, fakes::FakeHueBridge::kKey);
    // Reconnecting and error answers are not changes, so onChange stays silent.
    EXPECT_EQ(changes, 0);
}

TEST_F(HueTest, CancellingTheStreamCutsTheWaitShort) {
    bridge.answerStreams(Answer{503, ""});
    startPaired();
    ASSERT_TRUE(until([&] { return streamConnections() == 1; }));
    // Lets the refusal be handled, so that the job is in its wait, and not in a request, when it
    // is disconnected.
    testsupport::drain(io);
    hue->disconnect();  // while the job waits to reconnect
    testsupport::advance(io, 30s, 1s);
    EXPECT_EQ(streamConnections(), 1u);
}

TEST_F(HueTest, ListeningAgainLeavesOneLiveStream) {
    startPaired();
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    Json again = record(bridge.fingerprint(0));
    again["key"] = "second";
    hue->adopt(again);
    // The count of connections shows that the new stream was tried; it cannot be seen as an open
    // stream, since its key is refused.
    ASSERT_TRUE(until([&] { return streamConnections() == 2; }));
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 0; }))
        << "the first stream is closed; the second is refused (wrong key) and waits";
    // The refused stream waits 10 s of clock time before it tries again; its
    // refusal arrives over a real socket, so time moves on in steps until it
    // has.
    for (int step = 0; step < 240 && streamConnections() < 3; ++step) {
        testsupport::advance(io, 500ms);
        testsupport::runUntil(
            io, [&] { return streamConnections() >= 3; }, 250ms);
    }
    ASSERT_GE(streamConnections(), 3u);
    // The retry must carry the new key; the old one would mean that the replaced stream was still
    // reconnecting.
    EXPECT_EQ(bridge.connectionsTo("/eventstream/clip/v2").back().key, "second");
}

TEST_F(HueTest, TheStreamEndsWhenTheServiceIsGone) {
    startPaired();
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 1; }));
    hue->watch({"light-1"});
    // The stream's job must not keep the service alive or call onChange once it is gone, even
    // though a watched id arrives right after.
    hue.reset();
    bridge.push("data: light-1\n");
    ASSERT_TRUE(until([&] { return bridge.openStreams() == 0; }));
    // Covers several reconnect delays, so a job that outlived the service would show up as a
    // second connection.
    testsupport::advance(io, 30s, 1s);
    EXPECT_EQ(streamConnections(), 1u);
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace huetest
