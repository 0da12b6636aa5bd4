#pragma once
// The texts of every script the native side hands a page, and the navigation
// policy, over plain values.
//
// Every value placed into a script is written by the JSON encoder
// (scriptText), never pasted: texts arrive in the page exactly as given,
// quotes, backslashes, line breaks, U+2028/U+2029 and "</script>" included.
// scriptText writes compact JSON with "/" as "\/" and U+2028/U+2029 as
// escapes, and answers nothing when the value cannot be written (text that is
// not UTF-8).
//
// Calls (each on the page's window object, always through optional chaining,
// so a page that lacks the object or the function ignores them):
//  - boot:        window.<variable>=<json>;  ("{}" when the record cannot be written)
//  - push:        window.<object>?.update(<json>)  ("{}" likewise; the
//                 host puts the push's "stateStamp" in the document)
//  - change:      window.orvello?.change?.(<json>)  (a state change,
//                 state_change.h, with the host's "base" and "stamp",
//                 native_web_host.h; nothing when it cannot be written)
//  - visibility:  true first dispatches window's "orvello:visible" event, then
//                 window.<object>?.visibility(true|false)
//  - navigate:    window.orvello?.navigate(["<section>"][0]) for the ten
//                 sections only (compared exactly); nothing otherwise
//  - selectDevice: window.orvello?.selectDevice(["<id>"][0])
//  - editDevice:  window.orvello?.editDevice?.(...["<id>"])
// <object> is "orvelloRoom" for the room view and "orvello" for every other
// page; navigate, selectDevice and editDevice always address "orvello".
//
// Navigation policy: allowed only for a URL with the scheme exactly
// "orvello" and the host exactly "app", aimed at the main frame or at no frame
// (a new window); everything else, and an action without a URL, is cancelled.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/json.h"

namespace orvello {

std::optional<std::string> scriptText(const brindle::Json& value);

std::string bootScript(std::string_view variable, const brindle::Json& record);
std::string pushScript(bool roomView, const brindle::Json& document);
std::optional<std::string> changeScript(const brindle::Json& change);
std::vector<std::string> visibilityScripts(bool roomView, bool visible);
std::optional<std::string> navigateScript(std::string_view section);
std::optional<std::string> selectDeviceScript(const std::string& id);
std::optional<std::string> editDeviceScript(const std::string& id);

// The sections navigate accepts, in the main page's order.
const std::vector<std::string>& pageSections();

enum class NavigationTarget { mainFrame, subFrame, newWindow };
bool navigationAllowed(const std::optional<std::string>& url, NavigationTarget target);

}  // namespace orvello
