#pragma once
// A fake Philips Hue bridge for tests: HTTPS only, on 127.0.0.1 and [::1]
// (one port, any free one), run by Beast on its own thread.
//
// - Two self-signed certificates are made when it starts; useIdentity()
//   chooses the one that the following connections present.
// - POST "/api" answers the link-button request: a key when the button is
//   pressed, the error of type 101 otherwise, or an answer set by the test.
// - GET "/clip/v2/resource/<name>" answers {"data": [...]} from the fixtures,
//   after checking "hue-application-key" (403 otherwise); a resource can be
//   made to fail, or to hold its answer until the client goes away.
// - PUT "/clip/v2/resource/light/<id>" is recorded and answered as set.
// - GET "/eventstream/clip/v2" opens a chunked event stream that the test
//   feeds (push), ends or breaks.
// Every connection is logged with the certificate it presented and whether
// any byte of a request arrived on it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace fakes {

class FakeHueBridge {
public:
    struct Connection {
        std::size_t identity = 0;  // the certificate presented
        bool requestArrived = false;
        std::string method;
        std::string target;
        std::optional<std::string> key;  // the "hue-application-key" sent
        bool clientLeft = false;         // the client closed a held answer or an event stream
    };
    struct Put {
        std::string target;
        std::string contentType;
        brindle::Json body;
    };
    struct Answer {
        unsigned status = 200;
        std::string body;
    };

    static constexpr const char* kKey = "fake-application-key";

    FakeHueBridge();
    ~FakeHueBridge();
    FakeHueBridge(const FakeHueBridge&) = delete;
    FakeHueBridge& operator=(const FakeHueBridge&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>" and "[::1]:<port>".
    std::string host() const;
    std::string host6() const;

    // The fingerprint (64 lower-case hexadecimal digits) of certificate 0 or 1.
    std::string fingerprint(std::size_t identity) const;
    void useIdentity(std::size_t identity);

    void pressButton(bool pressed);
    void answerApi(std::optional<Answer> answer);

    void setResource(const std::string& name, brindle::Json data);
    void failResource(const std::string& name, Answer answer);
    void holdResource(const std::string& name);
    void answerPuts(Answer answer);

    // One chunk to every open event stream.
    void push(const std::string& bytes);
    // Ends every open event stream properly, or cuts it off.
    void endStreams();
    void breakStreams();
    // The answer to the next event-stream requests instead of a stream.
    void answerStreams(std::optional<Answer> answer);
    std::size_t openStreams() const;

    std::vector<Connection> connections() const;
    std::vector<Connection> connectionsTo(const std::string& target) const;
    std::vector<Put> puts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace fakes
