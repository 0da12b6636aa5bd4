#include "app/dispatch/page_actions.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/dispatch/action_kit.h"
#include "app/storage/home_error.h"
#include "core/runtime/text.h"

namespace orvello {

namespace {

using actions::Action;
using brindle::Json;
using brindle::Task;

struct Entry {
    std::string_view name;
    Action run;
};

// Every page action, in dispatch order.
constexpr std::array kActions{
    Entry{"snapshot", actions::snapshot},
    Entry{"schedules.list", actions::listSchedules},
    Entry{"schedules.add", actions::addSchedule},
    Entry{"schedules.remove", actions::removeSchedule},
    Entry{"firetv.add", actions::pass<actions::kAddFireTv>},
    Entry{"firetv.retry", actions::retryFireTv},
    Entry{"firetv.remove", actions::removeFireTv},
    Entry{"refresh", actions::refresh},
    Entry{"connections.unlock", actions::unlockConnections},
    Entry{"cloud.connect", actions::connectCloud},
    Entry{"cloud.disconnect", actions::disconnectCloud},
    Entry{"cloud.upload", actions::uploadHome},
    Entry{"cloud.download", actions::downloadHome},
    Entry{"preferences.save", actions::savePreferences},
    Entry{"home.rename", actions::renameHome},
    Entry{"device.edit", actions::editDevice},
    Entry{"command", actions::command},
    Entry{"camera.add", actions::pass<actions::kAddCamera>},
    Entry{"camera.addIP", actions::addCameraByAddress},
    Entry{"camera.feedback", actions::cameraFeedback},
    Entry{"camera.session", actions::pass<actions::kCameraSession>},
    Entry{"camera.check", actions::pass<actions::kCheckCamera>},
    Entry{"camera.enable", actions::pass<actions::kEnableCamera>},
    Entry{"camera.command", actions::pass<actions::kCommandCamera>},
    Entry{"camera.remove", actions::removeCamera},
    Entry{"recording.start", actions::startRecording},
    Entry{"recording.stop", actions::stopRecording},
    Entry{"wiz.discover", actions::pass<actions::kDiscoverWiz>},
    Entry{"wiz.add", actions::pass<actions::kAddWiz>},
    Entry{"wiz.link", actions::linkWiz},
    Entry{"lg.connect", actions::pass<actions::kConnectLg>},
    Entry{"lg.disconnect", actions::disconnectLg},
    Entry{"alexa.status", actions::pass<actions::kAlexaStatus>},
    Entry{"alexa.discover", actions::pass<actions::kAlexaDiscover>},
    Entry{"alexa.login", actions::pass<actions::kAlexaLogin>},
    Entry{"alexa.disconnect", actions::pass<actions::kAlexaDisconnect>},
    Entry{"alexa.speakers", actions::pass<actions::kAlexaSpeakers>},
    Entry{"alexa.speaker", actions::pass<actions::kAlexaSpeaker>},
    Entry{"tapo.connect", actions::pass<actions::kConnectTapo>},
    Entry{"tapo.disconnect", actions::pass<actions::kDisconnectTapo>},
    Entry{"homeassistant.connect", actions::connectHomeAssistant},
    Entry{"hue.pair", actions::pairHue},
    Entry{"services.discover", actions::discoverServices},
    Entry{"services.info", actions::connectionCards},
    Entry{"service.disconnect", actions::disconnectService},
    Entry{"devices.all", actions::listDevices},
    Entry{"smartlife.begin", actions::beginSmartLife},
    Entry{"smartlife.poll", actions::pollSmartLife},
    Entry{"smartlife.signOut", actions::signOutSmartLife},
    Entry{"groups.save", actions::saveGroup},
    Entry{"scenes.save", actions::saveScene},
    Entry{"scenes.remove", actions::removeScene},
    Entry{"scenes.run", actions::runScene},
    Entry{"groups.remove", actions::removeGroup},
    Entry{"groups.run", actions::runGroup},
};

Task<Json> dispatch(std::shared_ptr<HomeModel> model, std::string name, Json params) {
    for (const auto& entry : kActions) {
        if (entry.name != name) continue;
        co_return co_await entry.run(std::move(model), std::move(params));
    }
    throw HomeError("This action is not available in the Mac app.");
}

}  // namespace

Task<Json> handlePageAction(std::shared_ptr<HomeModel> model, std::string name, Json params) {
    auto executor = model->executor();
    co_return co_await boost::asio::co_spawn(executor, dispatch(std::move(model), std::move(name), std::move(params)),
                                             boost::asio::use_awaitable);
}

bool answerTellsOfState(std::string_view name) {
    return name == "firetv.add" || name == "firetv.retry" || name == "lg.connect";
}

std::vector<std::string_view> pageActionNames() {
    std::vector<std::string_view> names;
    for (const auto& entry : kActions) names.push_back(entry.name);
    return names;
}

namespace actions {

const Json* findById(const std::vector<Json>& list, const std::string& id) {
    for (const auto& record : list)
        if (brindle::json::text(record, "id") == id) return &record;
    return nullptr;
}

std::string ruledName(const Json& params, const char* key, std::string_view what, std::size_t most) {
    auto text = brindle::json::text(params, key);
    auto checked = brindle::text::checkName(text ? std::string_view(*text) : std::string_view(), most);
    if (checked.fault != brindle::text::NameFault::none)
        throw HomeError(brindle::text::nameFaultSentence(checked.fault, what, most));
    return std::string(checked.name);
}

std::optional<std::string> givenName(const Json& params, const char* key) {
    auto text = brindle::json::text(params, key);
    if (!text) return std::nullopt;
    auto checked = brindle::text::checkName(*text, kDeviceNameLength);
    if (checked.fault != brindle::text::NameFault::none) return std::nullopt;
    return std::string(checked.name);
}

const Json* usableSettings(const Json& home) {
    const Json* metadata = brindle::json::object(home, "metadata");
    if (!metadata) return nullptr;
    for (const auto& [key, value] : metadata->items())
        if (!value.is_object()) return nullptr;
    return metadata;
}

Json settingsByDevice(const Json& home) {
    const Json* metadata = usableSettings(home);
    return metadata ? *metadata : Json::object();
}

Task<Json> snapshot(Model model, Json) { co_return model->snapshot(); }

Task<Json> refresh(Model model, Json) {
    const std::uint64_t run = co_await model->refreshShowing();
    co_await model->cloud()->refresh(model->runtime(), true);
    co_return awaiting(model->snapshot(), run);
}

}  // namespace actions

}  // namespace orvello
