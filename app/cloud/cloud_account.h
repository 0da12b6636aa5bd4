#pragma once
// The application's client of the maker's cloud account service: the
// computer's credential, browser sign-in and sign-out, cloud recordings,
// the home backup and the playback and download of cloud clips. One exists in
// a running application; everything it holds belongs to the main executor.
//
// Credential: the JSON object {"token", "expiresAt", "name"} in the vault
// account "cloud.account" (CloudVault). A token is the token prefix, "_" and
// exactly 64 characters of the URL-safe base64 alphabet. At construction a
// restore is queued: it reads the vault off the main thread and takes the
// stored object when it is a JSON object with a valid "token", unless a
// sign-in or sign-out started meanwhile or a sign-in is waiting. Nothing of a
// failed restore is shown.
//
// Request channel, request(): only "/exchange", "/session", "/home",
// "/cameras" and "/recordings" (whole texts; else "Unknown cloud operation."),
// sent to base + "/api/desktop" + path with "Content-Type: application/json",
// a 60-second limit, the bearer token when authenticated (refused before
// sending without a connected credential), no redirects followed, no cookies,
// no cache. The answer's body is read up to 1,048,576 bytes (reading stops
// past that) and must be a JSON object, else "Cloud service returned an
// invalid response." whatever the status. A 401 to an authenticated request
// erases the vault account, drops the credential, sets the expiry sentence
// as message and calls onChange. A status outside 200..299 fails with the
// answer's "error" text, else "Cloud request could not complete.". Transport
// failures pass on as brindle::net::HttpError; every other failure is a
// HomeError.
//
// Sign-in (connect): PKCE S256 with a 43-character verifier and state, the
// "installation" record's id as "deviceId", the connect page opened through a
// WebAuthSession; the callback must be orvello-auth://desktop/callback with
// exactly "state" (this sign-in's) and a 43-character "code"; the code is
// exchanged on "/exchange" and the credential stored before it is used. Each
// sign-in has its own number: a completion acts only while its sign-in is the
// newest one, so a late completion of a cancelled sign-in changes nothing. A
// sign-in whose browser has not come back within kSignInLimit ends as
// cancelled (its session cancelled, the cancellation sentence as message).
// Every change of the linking state calls onChange, also when connect() or
// disconnect() then fails.
//
// Recordings: startRecording() enrols the cameras, prepares the recording,
// keeps its job in the record "cloudJobs" ("pending", then "capturing") and
// asks the camera helper to capture; refresh() (at most one at a time,
// unforced only more than 25 seconds after the last one started) asks the
// camera helper about open jobs, reports failed captures, lists the clips and
// prunes finished jobs. Every change of "cloudJobs" is a read and a write with
// no suspension between them.
//
// Backup: save() names the revision it builds on ("baseRevision"); the first
// upload after start, sign-in or sign-out looks at the cloud first and refuses
// to overwrite a backup there unless `replace`. load() returns {"version": 1,
// "home", "floorPlan"} of the stored backup.
//
// Clips: playback() asks for a clip's private address and accepts only https
// without user information on a host that wholly matches the storage-host
// pattern; download() fetches it without any credential (status 200 only,
// 1,024 to 104,857,600 bytes, reading stops past that) and replaces the
// destination atomically, or leaves it untouched.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_platform.h"
#include "app/cloud/web_auth_session.h"
#include "app/companions/companion_runtime.h"
#include "app/model/cloud_client.h"
#include "app/storage/home_database.h"
#include "core/net/http_client.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

struct CloudSettings {
    // The service's https origin, without path or trailing "/".
    std::string base = "https://cloud.orvello.app";
    // The lower-case prefix of every token, before its "_".
    std::string tokenPrefix = "orv";
    // The hosts that may serve clips (a whole, case-sensitive match): bucket
    // hosts of the storage service's regional domain.
    std::string storageHostPattern = R"([a-z0-9.-]+\.s3\.[a-z0-9-]+\.amazonaws\.com)";
    // How the service's and the storage's servers are accepted; empty: the
    // system's trust store and the host name.
    brindle::net::TlsVerifyHook verifyTls;
};

class CloudAccount : public CloudClient, public std::enable_shared_from_this<CloudAccount> {
public:
    static constexpr std::size_t kAnswerLimit = 1'048'576;
    static constexpr std::size_t kClipMinBytes = 1'024;
    static constexpr std::size_t kClipMaxBytes = 104'857'600;
    static constexpr std::chrono::seconds kRequestTimeout{60};
    static constexpr std::chrono::seconds kClipTimeout{600};
    static constexpr std::chrono::seconds kRefreshGap{25};
    static constexpr double kExchangeWindow = 691'200;  // 8 days, in seconds
    // How long a sign-in waits for the browser before it ends as cancelled.
    static constexpr std::chrono::minutes kSignInLimit{10};
    static constexpr const char* kCallbackScheme = "orvello-auth";
    static constexpr const char* kInstallationRecord = "installation";
    static constexpr const char* kJobsRecord = "cloudJobs";
    static constexpr const char* kDefaultTokenPrefix = "orv";

    // How the account reaches the machine. An empty member selects the
    // standard one.
    struct Builders {
        // Standard: VaultCloud on "cloud.account".
        std::function<std::unique_ptr<CloudVault>()> vault;
        // Standard: none, so a sign-in cannot open its window.
        WebAuthFactory webAuth;
        // Standard: computerName().
        std::function<std::optional<std::string>()> computerName;
        // `count` secure random bytes; throws HomeError when there are none.
        // Standard: VaultHandle::random.
        std::function<std::string(std::size_t count)> random;
    };

    // Builds the account and queues the credential restore on `executor`.
    // Hold it in a std::shared_ptr.
    static std::shared_ptr<CloudAccount> create(brindle::Executor executor, std::shared_ptr<HomeDatabase> database,
                                                CloudSettings settings = {}, Builders builders = {});
    ~CloudAccount() override;
    CloudAccount(const CloudAccount&) = delete;
    CloudAccount& operator=(const CloudAccount&) = delete;

    // CloudClient.
    brindle::Json info() const override;
    std::vector<brindle::Json> recordings() const override { return recordings_; }
    brindle::Task<void> refresh(std::shared_ptr<CompanionRuntime> runtime, bool force) override;

    // A credential is held and its "expiresAt" lies ahead.
    bool connected() const;
    bool linking() const { return linking_; }
    const std::string& message() const { return message_; }

    // One call of the cloud API (see above). `body` nothing: no body.
    brindle::Task<brindle::Json> request(std::string path, std::string method = "GET",
                                         std::optional<brindle::Json> body = std::nullopt, bool authenticated = true);
    // Reads the saved credential again (after the user allowed vault access).
    brindle::Task<void> retrySavedAccess() override;

    // Whether `token` has the token form with `prefix`.
    static bool validToken(std::string_view token, std::string_view prefix = kDefaultTokenPrefix);
    // The S256 challenge of a PKCE verifier: base64url(SHA-256) without "=".
    static std::string challenge(std::string_view verifier);

    // Starts a browser sign-in; returns once the page is open. Throws
    // HomeError (no random bytes, installation record not written, window
    // not opened).
    void connect() override;
    // Signs out at the service (when connected) and forgets the credential.
    brindle::Task<void> disconnect() override;

    // Records a clip of `cameraId` for `seconds` into the cloud; the camera
    // helper's answer.
    brindle::Task<brindle::Json> startRecording(std::string cameraId, std::int64_t seconds,
                                                std::vector<brindle::Json> cameras,
                                                std::shared_ptr<CompanionRuntime> runtime) override;

    // Uploads a home backup; the service's answer.
    brindle::Task<brindle::Json> save(brindle::Json backup, bool replace = false) override;
    // The stored backup as a restore document.
    brindle::Task<brindle::Json> load() override;

    // The checked private address of a cloud clip.
    brindle::Task<std::string> playback(std::string id) override;
    // Saves a cloud clip to `destination`.
    brindle::Task<void> download(std::string id, std::filesystem::path destination) override;

private:
    CloudAccount(brindle::Executor executor, std::shared_ptr<HomeDatabase> database, CloudSettings settings,
                 Builders builders);
    // A request to `url` that follows no redirect, reads at most `limit`
    // bytes of body and accepts the server as the settings say.
    brindle::net::HttpRequest send(std::string url, std::size_t limit) const;
    // Sends it; an answer past its limit or no HTTP at all fails with
    // HomeError `refusal`, other transport failures pass on.
    static brindle::Task<brindle::net::HttpResponse> fetch(brindle::net::HttpRequest http, const char* refusal);
    // Takes the vault's stored credential when it is valid. The account is
    // not held while the vault reads (a read off the main thread that held it
    // would keep it, and the worker it owns, past the end of its executor):
    // it is looked up again when the bytes come back, and an account ended
    // meanwhile is left alone.
    static brindle::Task<void> restoreCredential(std::weak_ptr<CloudAccount> weak);
    void changed();
    std::string randomText();
    std::string installationId();
    // Ends the waiting sign-in, if any (its session cancelled, its deadline
    // dropped, linking false); whether linking was true. Tells nobody.
    bool dropSignIn();
    // Ends sign-in number `signIn` as cancelled at `due` while it still waits
    // for the browser.
    static brindle::Task<void> expireSignIn(std::weak_ptr<CloudAccount> weak, std::uint64_t signIn,
                                            brindle::Clock::time_point due);
    static void complete(std::weak_ptr<CloudAccount> weak, std::uint64_t signIn, std::string state,
                         std::string verifier, std::optional<std::string> callback);
    brindle::Task<void> finishSignIn(std::uint64_t signIn, std::string state, std::string verifier,
                                     std::optional<std::string> callback);
    static brindle::Task<void> finishSignInTask(std::shared_ptr<CloudAccount> self, std::uint64_t signIn,
                                                std::string state, std::string verifier,
                                                std::optional<std::string> callback);
    // Sets the item `id` of "cloudJobs" to {"cameraId", "status"}.
    void writeJob(const std::string& id, const std::string& cameraId, const std::string& status);
    brindle::Task<void> runRefresh(std::shared_ptr<CompanionRuntime> runtime);
    brindle::Json clipEntry(const brindle::Json& element, const brindle::Json& helperStatuses) const;

    brindle::Executor executor_;
    std::shared_ptr<HomeDatabase> database_;
    CloudSettings settings_;
    Builders builders_;
    std::unique_ptr<CloudVault> vault_;
    std::unique_ptr<WebAuthSession> authentication_;
    std::optional<brindle::Json> credential_;
    std::int64_t credentialGeneration_ = 0;
    std::uint64_t signIn_ = 0;            // the newest sign-in's number
    brindle::TaskHandle signInDeadline_;  // the waiting sign-in's time limit
    std::optional<std::string> revision_;
    std::optional<brindle::Clock::time_point> lastRead_;  // none: the distant past
    bool refreshing_ = false;
    std::vector<brindle::Json> recordings_;
    std::string message_;
    bool linking_ = false;
};

}  // namespace orvello
