#pragma once
// The camera helper's routes (helper/ROUTES.md lists them with their bodies):
// the request handler behind its loopback server.
//
// Every route but the live view's needs "Authorization: Bearer <session>",
// compared in constant time (401 otherwise). Bodies are JSON objects of at
// most 64 KiB, parsed with the nesting limit; anything else is refused with
// 4xx and a "detail" sentence. Routes of the application's contract that this
// build does not serve (Tapo accounts) answer 501 with a
// sentence naming what is not supported, but for "/v1/tapo/status", which
// answers the card of an account not connected; unknown routes 404; a
// known route with another method 405, naming the methods it takes in the
// sentence and in "Allow" (where GET is, HEAD too). A HEAD is handled as GET
// (its server, the loopback server, leaves the content out), so it runs only
// what GET runs. The handler never throws.
//
// State changes (cameras, lights, the LG pairing, Fire TVs and the ADB key,
// recordings) are saved through the
// StateStore at once; a save that fails is reported on "/health" and in the
// camera list.
#include <memory>
#include <optional>
#include <string>

#include "core/gateway/http_message.h"
#include "core/runtime/executor.h"
#include "helper/camera_sources.h"
#include "helper/fire_tv.h"
#include "helper/lg_television.h"
#include "helper/live_view.h"
#include "helper/private_folder.h"
#include "helper/recordings.h"
#include "helper/state_store.h"
#include "helper/wiz_lights.h"

namespace orvello::helper {

struct ServiceSettings {
    std::string session;          // the session token
    PrivateFolder privateFolder;  // where "captures" and "uploads" live (and "state", the StateStore's)
    MediaTools tools;
    std::string baseUrl = "http://127.0.0.1:18788";
    brindle::Clock::duration wizDiscoveryWait = std::chrono::milliseconds(2500);
    LgSettings lg;
    FireTvSettings fireTv;
};

class HelperService {
public:
    HelperService(brindle::Executor executor, ServiceSettings settings, StateStore store);
    ~HelperService();

    brindle::Task<brindle::HTTPResponse> handle(brindle::HTTPRequest request);
    // Stops live views and recordings (clips are finished), saves the state.
    brindle::Task<void> shutdown();

    std::int64_t activeRecordings() const { return recorder_.active(); }
    // The first 16 lowercase hex digits of SHA-256 of the session token.
    static std::string instanceTag(std::string_view session);

private:
    brindle::Task<brindle::HTTPResponse> route(brindle::HTTPRequest& request);
    void save();
    const Camera* camera(const std::string& id) const;
    Camera& requireCamera(const std::string& id);
    brindle::Task<brindle::Json> addCamera(const brindle::Json& body);
    // Adds "activeRecordings" and "recordingsReadAt" (microseconds on the
    // monotonic clock when the count was read): the application keeps the
    // newest count of any answer.
    void addRecordingCount(brindle::Json& answer) const;

    brindle::Executor executor_;
    ServiceSettings settings_;
    std::string expectedAuthorization_;
    std::string instance_;
    StateStore store_;
    std::optional<std::string> stateProblem_;
    std::optional<std::string> saveProblem_;
    std::vector<Camera> cameras_;
    WizLights wiz_;
    LgTelevision lg_;
    FireTvDevices fireTv_;
    Recorder recorder_;
    LiveViews live_;
};

}  // namespace orvello::helper
