// The page actions under way, as the state tells them: each from the moment
// its request begins until its effect shows or it fails, so that a view made
// anew, another window or a page loaded again shows it under way.
#include <map>
#include <utility>

#include "app/model/home_model.h"
#include "app/storage/home_error.h"

namespace orvello {

using brindle::Json;

HomeModel::ActionUnderWay::ActionUnderWay(ActionUnderWay&& other) noexcept
    : model_(std::move(other.model_)), id_(std::exchange(other.id_, 0)) {}

HomeModel::ActionUnderWay::~ActionUnderWay() {
    if (id_ == 0) return;
    if (auto model = model_.lock()) model->endAction(id_);
}

void HomeModel::ActionUnderWay::answered(std::uint64_t run, std::function<bool(const HomeModel&)> shows) {
    const std::uint64_t id = std::exchange(id_, 0);
    if (id == 0) return;
    if (auto model = model_.lock()) model->actionAnswered(id, run, std::move(shows));
}

HomeModel::ActionUnderWay HomeModel::beginAction(std::string action, std::optional<std::string> target,
                                                 const char* refusal) {
    pruneActions();
    if (refusal)
        for (const auto& [id, other] : underWay_)
            if (other.action == action && other.target == target) throw HomeError(refusal);
    const std::uint64_t id = ++actionsBegun_;
    underWay_[id] = UnderWay{std::move(action), std::move(target), std::nullopt, {}};
    touch("actionsUnderWay");
    notifyChange();
    return ActionUnderWay(weak_from_this(), id);
}

bool HomeModel::stillUnderWay(const UnderWay& action) const {
    if (!action.run) return true;
    if (lastRunKept_ >= *action.run) return false;
    return !(action.shows && action.shows(*this));
}

void HomeModel::pruneActions() {
    if (std::erase_if(underWay_, [this](const auto& entry) { return !stillUnderWay(entry.second); }) > 0)
        touch("actionsUnderWay");
}

void HomeModel::endAction(std::uint64_t id) {
    if (underWay_.erase(id) == 0) return;
    touch("actionsUnderWay");
    notifyChange();
}

void HomeModel::actionAnswered(std::uint64_t id, std::uint64_t run, std::function<bool(const HomeModel&)> shows) {
    auto found = underWay_.find(id);
    if (found == underWay_.end()) return;
    // Without a run, or with no run under way or queued to bring it (the
    // run it asked for has ended: its state is the one of now), nothing
    // later shows what it did: its answer does.
    if (run == 0 || !(refreshing || refreshAgain || rerunQueued_)) return endAction(id);
    found->second.run = run;
    found->second.shows = std::move(shows);
    touch("actionsUnderWay");
    if (!stillUnderWay(found->second)) endAction(id);
}

void HomeModel::actionReplied(std::string_view action, const std::optional<std::string>& target) {
    bool told = false;
    for (auto& [id, entry] : underWay_)
        if (entry.action == action && entry.target == target && !entry.replied) told = entry.replied = true;
    if (!told) return;
    touch("actionsUnderWay");
    notifyChange();
}

Json HomeModel::actionsUnderWay() const {
    Json list = Json::array();
    for (const auto& [id, action] : underWay_) {
        if (!stillUnderWay(action)) continue;
        Json entry{{"id", id}, {"action", action.action}};
        if (action.target) entry["target"] = *action.target;
        if (action.replied) entry["replied"] = true;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace orvello
