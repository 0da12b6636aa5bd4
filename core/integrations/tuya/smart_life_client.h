#pragma once
// The Smart Life service itself (smart_life_service.h holds its contract):
// the session record and sign-in (smart_life_service.cpp), the signed and
// encrypted account requests (smart_life_request.cpp) and the device
// operations (smart_life_devices.cpp). Internal to this folder.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/integrations/tuya/smart_life_service.h"
#include "core/net/http_client.h"
#include "core/platform/secrets/secret_store.h"

namespace brindle {

// A session's lifetime when the answer that starts or renews it names none.
inline constexpr double kSmartLifeDefaultLifetimeSeconds = 7200;

class SmartLifeClient final : public SmartLifeService {
public:
    SmartLifeClient(std::shared_ptr<SecretStore> vault, Settings settings);

    bool isConfigured() const override { return session_.has_value(); }
    const std::map<std::string, CodeSet>& knownCodes() const override { return codes_; }
    const std::map<std::string, RangeTable>& knownRanges() const override { return ranges_; }
    Task<std::vector<Json>> listDevices() override;
    Task<std::map<std::string, Json>> status(std::vector<std::string> ids) override;
    Task<void> send(std::vector<Json> commands, std::string deviceId) override;
    Task<void> prepare(std::string deviceId) override;

    std::optional<Session> session() const override { return session_; }
    Task<LoginStart> beginLogin(std::string userCode) override;
    Task<bool> finishLogin(std::string token, std::string userCode) override;
    void signOut() override;
    Task<Json> diagnostics(std::vector<std::string> ids) override;

    // The record's stored form, and the record a stored form holds (nothing
    // unless all seven members are present with their types).
    static std::string encode(const Session& session);
    static std::optional<Session> decode(const std::string& bytes);

private:
    // Re-reads the record when the store's stamp changed since the last read.
    void reloadSession();
    // Writes the record (nothing deletes it) with writeChecked, then adopts
    // it. Throws the store's failure, changing nothing.
    void store(const std::optional<Session>& session);

    // The answer's top-level object.
    static Task<Json> answerOf(net::HttpRequest request);
    // The answer's "code" as text ("" when none).
    static std::string codeOf(const Json& answer);
    // The sentence for a refused answer.
    static std::string explain(const Json& answer, const std::string& fallback);

    // One account request; returns the decrypted "result".
    Task<Json> request(std::string method, std::string path, Json query = Json::object(), Json body = Json::object(),
                       bool refresh = true);
    // Renews the tokens when less than 60 s remain. Never fails.
    Task<void> refreshIfNeeded();

    // Asks for the device's data-point schema once between sign-outs
    // (refused or failed, it is not asked for again; cancelled, it is) and
    // learns its codes and ranges. Never fails but by cancellation.
    Task<void> loadSchema(std::string deviceId);
    // Loads the schemas of `pending`, taking them from its front one after
    // another until `deadline`, as one of status()'s side-by-side loaders.
    Task<void> loadSchemas(std::shared_ptr<std::deque<std::string>> pending, Clock::time_point deadline);

    std::shared_ptr<SecretStore> vault_;
    Settings settings_;
    std::optional<Session> session_;
    std::optional<SecretStamp> sessionStamp_;
    bool loaded_ = false;
    bool refreshing_ = false;
    std::map<std::string, CodeSet> codes_;
    std::map<std::string, RangeTable> ranges_;
};

// The wall clock in milliseconds since 1970, with the fraction.
inline double nowMilliseconds() {
    return std::chrono::duration<double, std::milli>(Clock::wallNow().time_since_epoch()).count();
}

// The sentence of a value that cannot stand in a request address.
inline constexpr const char* kBadRequestUrl = "Bad request URL";

}  // namespace brindle
