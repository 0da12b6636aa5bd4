/*
 * Answers a page's request, given as a method name and a JSON parameter object. The handler made
 * by windowMethods starts runHeld, which awaits runWindowMethod; that awaits dispatch and then
 * completes state answers. dispatch compares the name in a chain of tests, and a name that matches
 * none goes on to the model. The small readers at the top give nothing for a member that is
 * missing or of the wrong type, and each branch turns that into its own refusal or default.
 */
#include "app/web/window_methods.h"

#include <cmath>
#include <vector>

#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"

namespace orvello {
namespace {

using brindle::Json;

// The pointer leads into `params`, so it holds only while that object lives unchanged. Parameters
// that are not an object read as if they had no members, while a member holding JSON null is found
// and gives a non-null pointer.
const Json* field(const Json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// A member of another type counts as missing: {"id": 7} gives nothing, just as {} does.
std::optional<std::string> text(const Json& params, const char* key) {
    const Json* value = field(params, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> number(const Json& params, const char* key) {
    const Json* value = field(params, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Records without a text "id" are passed over. The text is compared by reference, so the scan
// copies no ids.
bool listed(const std::vector<Json>& records, const std::string& id) {
    for (const Json& record : records) {
        const Json* value = field(record, "id");
        if (value && value->is_string() && value->get_ref<const std::string&>() == id) return true;
    }
    return false;
}

enum class Current { none, device, camera };

// Any result but `none` also proves that "id" is a text, and callers rely on this when they
// dereference text(params, "id") without a test.
Current current(const HostModel& model, const Json& params) {
    auto id = text(params, "id");
    if (!id) return Current::none;
    if (listed(model.cameras(), *id)) return Current::camera;
    if (listed(model.devices(), *id)) return Current::device;
    return Current::none;
}

std::string joinPath(std::string site, const std::string& path) {
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site + path;
}

// Without an opener nothing happens, and the calling method still answers {}.
void openBrowser(const WindowServices& services, const std::string& address) {
    if (services.browser) services.browser->open(address);
}

// The help page for the request's "service"; throws kHelpUnavailable.
std::string helpPage(const BrowserPages& pages, const Json& params) {
    auto service = text(params, "service");
    // A missing "service" is an empty optional, which equals neither text and so ends in the
    // throw.
    if (service == "lg") return pages.lgTokenPage;
    if (service == "homeassistant") return joinPath(pages.homeAssistantSite, "/docs/authentication/");
    throw HomeError(kHelpUnavailable);
}

Json stateReply(NativeWebHost& host) {
    host.updateMaterial();
    Json answer = host.model().snapshot();
    answer["accessibility"] = host.accessibilitySettings();
    answer["nativeMaterial"] = host.materialSettings();
    // "menuVisible" is added only here. The other three members are set again by runWindowMethod
    // when the snapshot holds "home".
    if (host.menu()) {
        answer["roomPlan"] = host.model().floorPlan();
        answer["menuVisible"] = host.visible();
    }
    return answer;
}

// `method` and `params` are taken by value so that the coroutine keeps them across its
// suspensions. `host` and `services` are references and must outlive the task.
brindle::Task<Json> dispatch(NativeWebHost& host, const WindowServices& services, std::string method, Json params) {
    const Json empty = Json::object();
    if (method == "ready") co_return stateReply(host);
    if (method == "menu.close") {
        callIfSet(host.onCloseMenu);
        co_return empty;
    }
    if (method == "menu.resize") {
        auto width = number(params, "width");
        auto height = number(params, "height");
        // The optionals are tested before they are dereferenced. The finite test is needed because
        // NaN makes each range comparison false and would pass as in range. A width of 520 is
        // accepted, 519.5 is not.
        if (!host.menu() || !width || !height || !std::isfinite(*width) || !std::isfinite(*height) || *width < 520 ||
            *width > 1500 || *height < 420 || *height > 1100)
            throw HomeError(kInvalidPanelSize);
        callIfSet(host.onResizeMenu, *width, *height);
        co_return empty;
    }
    if (method == "device.open") {
        Current kind = current(host.model(), params);
        if (kind == Current::none) throw HomeError(kSelectDevice);
        std::string id = *text(params, "id");
        if (kind == Current::camera) {
            Json preferences = Json::object();
            preferences["selectedCamera"] = id;
            preferences["cameraControls"] = true;
            // Awaited before the section opens: if saving throws, onOpenSection is not called.
            co_await host.model().handle("preferences.save", std::move(preferences));
            callIfSet(host.onOpenSection, std::string("cameras"));
        } else {
            callIfSet(host.onOpenDevice, id);
        }
        co_return empty;
    }
    if (method == "device.edit.open") {
        if (current(host.model(), params) == Current::none) throw HomeError(kSelectDevice);
        callIfSet(host.onEditDevice, *text(params, "id"));
        co_return empty;
    }
    if (method == "rooms.open") {
        const Json* seed = field(params, "seed");
        // A seed that is present but no object, such as null or a list, is not refused; the rooms
        // open without it.
        if (seed && seed->is_object()) {
            // Called for its refusal alone: an exception from it leaves the callback uncalled.
            PlanValidation::validate(*seed);
            callIfSet(host.onOpenSeededRooms, *seed);
        } else {
            callIfSet(host.onOpenRooms);
        }
        co_return empty;
    }
    if (method == "rooms.view") {
        callIfSet(host.onOpenRoomView);
        co_return empty;
    }
    if (method == "cameras.openWindow") {
        callIfSet(host.onOpenCameraWindow);
        co_return empty;
    }
    if (method == "discovery.open") {
        const Json* ids = field(params, "ids");
        if (!ids || !ids->is_array()) throw HomeError(kSelectBroadcasts);
        // The whole list is built before the callback runs, so one id that is not a text refuses
        // the request. An empty array passes and hands on an empty list.
        std::vector<std::string> list;
        for (const Json& id : *ids) {
            if (!id.is_string()) throw HomeError(kSelectBroadcasts);
            list.push_back(id.get<std::string>());
        }
        callIfSet(host.onOpenDiscovery, list);
        co_return empty;
    }
    if (method == "section.open") {
        callIfSet(host.onOpenSection, text(params, "section").value_or(std::string("overview")));
        co_return empty;
    }
    if (method == "recording.export") {
        // Calling an unset std::function would throw std::bad_function_call; this test gives the
        // page a sentence instead. The three operations below do the same.
        if (!services.exportRecording) throw HomeError(kNotOffered);
        co_return co_await services.exportRecording(host, std::move(params));
    }
    if (method == "recording.play") {
        if (!services.playRecording) throw HomeError(kNotOffered);
        co_await services.playRecording(host, std::move(params));
        co_return empty;
    }
    if (method == "backup.export") {
        if (!services.exportHome) throw HomeError(kNotOffered);
        co_return co_await services.exportHome(host);
    }
    if (method == "backup.import") {
        if (!services.importHome) throw HomeError(kNotOffered);
        co_return co_await services.importHome(host);
    }
    if (method == "website.open") {
        openBrowser(services, joinPath(services.pages.cloudSite, "/dashboard"));
        co_return empty;
    }
    if (method == "alexa.openLogin") {
        openBrowser(services, BrowserPages::kAlexaLogin);
        co_return empty;
    }
    if (method == "help.open") {
        // helpPage runs first, as the argument, so an unknown service is refused even when there
        // is no browser opener.
        openBrowser(services, helpPage(services.pages, params));
        co_return empty;
    }
    // `method` and `params` are still whole here, since the branches that move from them have
    // returned.
    co_return co_await host.model().handle(std::move(method), std::move(params));
}

}  // namespace

brindle::Task<Json> runWindowMethod(NativeWebHost& host, const WindowServices& services, std::string method,
                                    Json params) {
    Json answer = co_await dispatch(host, services, std::move(method), std::move(params));
    // The test looks at the answer's shape rather than the method's name, so {} from a window
    // action passes unchanged. The settings are read after the method has ended and so include
    // what it changed.
    if (answer.is_object() && answer.contains("home")) {
        answer["accessibility"] = host.accessibilitySettings();
        answer["nativeMaterial"] = host.materialSettings();
        // The quick panel's state is the snapshot with its floor plan in every
        // document it gets: pushes, "ready" and these answers alike.
        if (host.menu()) answer["roomPlan"] = host.model().floorPlan();
    }
    co_return answer;
}

namespace {

// Keeps the services alive for the task's whole life.
brindle::Task<Json> runHeld(std::shared_ptr<const WindowServices> services, NativeWebHost& host, std::string method,
                            Json params) {
    // The task is awaited here rather than returned: `services` lives in this coroutine's frame,
    // and runWindowMethod holds only a reference into it.
    co_return co_await runWindowMethod(host, *services, std::move(method), std::move(params));
}

}  // namespace

NativeWebHost::PageMethodHandler windowMethods(std::shared_ptr<const WindowServices> services) {
    // This lambda is deliberately no coroutine: one would reach its captures through the closure,
    // which may be gone by the time it resumes. Each call copies the shared pointer into runHeld's
    // frame instead.
    return [services = std::move(services)](NativeWebHost& host, std::string method, Json params) {
        return runHeld(services, host, std::move(method), std::move(params));
    };
}

}  // namespace orvello
