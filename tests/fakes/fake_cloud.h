#pragma once
// A fake of the maker's cloud account service on 127.0.0.1 over HTTPS, for
// the cloud account's tests.
//
// The connect page ("/desktop/connect") keeps the PKCE challenge by state and
// redirects (302) to orvello-auth://desktop/callback with a random
// 43-character code and the state. "/api/desktop/exchange" checks S256 of the
// verifier against the kept challenge (each code once) and issues a token;
// every other API call needs "Authorization: Bearer <token>" (else 401).
// "/home" keeps one backup with revisions "r1", "r2", … and refuses a stale
// "baseRevision" with 409; "/cameras" keeps the enrolment; "/recordings"
// prepares recordings (with an upload address on `storageBase`), takes failure
// reports, lists them and hands out playback addresses on `storageBase`.
// answerNext() replaces the next answer to one path with any status, headers
// and raw body (401, 302, over 1 MiB, not JSON, empty).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"

namespace fakes {

class FakeCloud {
public:
    struct Answer {
        unsigned status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    explicit FakeCloud(std::string tokenPrefix = "orv");
    ~FakeCloud();

    // "https://127.0.0.1:<port>"
    std::string base() const;
    // Accepts exactly this fake's certificate (and the storage fake's, when
    // they share `identity()`).
    brindle::net::TlsVerifyHook trust() const;
    const TlsIdentity& identity() const { return identity_; }

    // A token the fake accepts, with its expiry (seconds since 1970).
    std::string issueToken();
    // Where upload and playback addresses point ("https://127.0.0.1:<port>").
    void setStorageBase(std::string base);
    // What the exchange answers besides the token: its "expiresAt" (seconds
    // after now, default 7 days) and "name" (none: left out).
    void setExchange(double expiresIn, std::optional<brindle::Json> name);
    // The next answer to `path` (e.g. "/api/desktop/home"), whatever it asks.
    void answerNext(const std::string& path, Answer answer);

    // The stored backup and its revision.
    void setHome(std::optional<brindle::Json> backup, std::optional<std::string> revision);
    std::optional<brindle::Json> home() const;
    // Recording entries as "/recordings" lists them (each a JSON object).
    void setRecordings(std::vector<brindle::Json> recordings);
    std::vector<brindle::Json> recordings() const;
    brindle::Json cameras() const;

    // Every request, in order; `hits` counts those to one target path.
    std::vector<Received> requests() const { return server_->requests(); }
    std::size_t hits(const std::string& path) const;

private:
    void handle(const Received& request, Reply& reply);
    void api(const Received& request, Reply& reply);

    std::string tokenPrefix_;
    TlsIdentity identity_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> challenges_;  // state -> challenge
    std::map<std::string, std::string> codes_;       // code -> state
    std::vector<std::string> tokens_;
    std::string storageBase_ = "https://127.0.0.1:1";
    double expiresIn_ = 7 * 86400;
    std::optional<brindle::Json> name_ = brindle::Json("Test computer");
    std::map<std::string, std::deque<Answer>> next_;
    std::optional<brindle::Json> backup_;
    std::optional<std::string> revision_;
    int revisions_ = 0;
    std::vector<brindle::Json> recordings_;
    brindle::Json cameras_ = brindle::Json::array();
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace fakes
