#pragma once
// The reply bridge's page methods. Seventeen names concern the window, the
// shell or the user's files and are answered here; every other name goes,
// with its whole parameter object, to the host's model (`HostModel::handle`,
// the page actions). Names are compared exactly (case-sensitive).
//
//   "ready"              the state reply: material update, then the snapshot
//                        with "accessibility" and "nativeMaterial"; the quick
//                        panel adds "roomPlan" and "menuVisible"
//   "menu.close"         onCloseMenu
//   "menu.resize"        quick panel only; "width" 520..1500 and "height"
//                        420..1100, finite numbers, bounds included; else
//                        kInvalidPanelSize
//   "device.open"        "id" of a current camera: the page action
//                        "preferences.save" {"selectedCamera", "cameraControls"
//                        true}, then onOpenSection("cameras"); of another
//                        current device: onOpenDevice; else kSelectDevice. A
//                        camera wins when the id is in both lists.
//   "device.edit.open"   onEditDevice for a current device or camera
//   "rooms.open"         a "seed" object is validated as a floor plan, then
//                        onOpenSeededRooms; without an object, onOpenRooms
//   "rooms.view"         onOpenRoomView
//   "cameras.openWindow" onOpenCameraWindow
//   "discovery.open"     "ids" a list of texts (else kSelectBroadcasts);
//                        onOpenDiscovery, whose error is the answer's
//   "section.open"       onOpenSection("section" text, else "overview")
//   "recording.export", "recording.play", "backup.export", "backup.import"
//                        the services' operations (unset: kNotOffered)
//   "website.open"       the browser on the cloud site's "/dashboard"
//   "alexa.openLogin"    the browser on "http://127.0.0.1:18793/"
//   "help.open"          "service" "lg" or "homeassistant"; else
//                        kHelpUnavailable
//
// Every check comes before any callback, page action or browser call. A
// callback that is unset is skipped and the method answers {}. Errors end the
// method and reach the page as their sentence; nothing is undone.
//
// Answer assembly (every method): an answer object holding "home" gets
// "accessibility" and "nativeMaterial" read afresh, replacing any given, and
// on the quick panel also "roomPlan" (the stored floor plan), so every state
// document the panel receives is whole.
#include <memory>
#include <string>

#include "app/cloud/browser_opener.h"
#include "app/web/native_web_host.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kInvalidPanelSize = "Invalid quick-panel dimensions.";
inline constexpr const char* kSelectDevice = "Select a current device.";
inline constexpr const char* kSelectBroadcasts = "Select public broadcasts.";
inline constexpr const char* kHelpUnavailable = "Help page unavailable.";
inline constexpr const char* kNotOffered = "This action is not available in the Mac app.";

// The outside pages the browser is sent to. The paths are fixed; the sites
// are settings.
struct BrowserPages {
    // The cloud service's site (scheme, host and optional port).
    std::string cloudSite = "https://cloud.orvello.app";
    // The LG ThinQ token page (path "/").
    std::string lgTokenPage = "https://thinq.developer.lge.com/";
    // The Home Assistant documentation site.
    std::string homeAssistantSite = "https://www.home-assistant.io";
    static constexpr const char* kAlexaLogin = "http://127.0.0.1:18793/";
};

struct WindowServices {
    std::shared_ptr<BrowserOpener> browser;
    BrowserPages pages;
    // Clip export and playback, backup export and import. Each may throw its
    // sentence; an unset one refuses with kNotOffered.
    std::function<brindle::Task<brindle::Json>(NativeWebHost&, brindle::Json params)> exportRecording;
    std::function<brindle::Task<void>(NativeWebHost&, brindle::Json params)> playRecording;
    std::function<brindle::Task<brindle::Json>(NativeWebHost&)> exportHome;
    std::function<brindle::Task<brindle::Json>(NativeWebHost&)> importHome;
};

// One page method, answer assembly included.
brindle::Task<brindle::Json> runWindowMethod(NativeWebHost& host, const WindowServices& services, std::string method,
                                             brindle::Json params);

// The handler for NativeWebHost::Dependencies::pageMethods.
NativeWebHost::PageMethodHandler windowMethods(std::shared_ptr<const WindowServices> services);

}  // namespace orvello
