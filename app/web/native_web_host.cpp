#include "app/web/native_web_host.h"

#include "app/storage/home_error.h"
#include "app/web/state_change.h"
#include "app/web/window_methods.h"
#include "core/runtime/errors.h"

namespace orvello {

using brindle::Json;

void HostModel::saveFloorPlan(const Json&) { throw HomeError(kNotOffered); }

Json HostModel::preferences() const {
    Json document = home();
    const Json* found = brindle::json::object(document, "preferences");
    return found ? *found : Json::object();
}

std::optional<Json> HostModel::stateMember(const std::string& key) const {
    Json state = snapshot();
    auto found = state.is_object() ? state.find(key) : state.end();
    if (found == state.end()) return std::nullopt;
    return std::move(*found);
}

std::size_t HostModel::recordCount(const std::string& list) const {
    auto records = stateMember(list);
    return records && records->is_array() ? records->size() : 0;
}

Json HostModel::record(const std::string& list, std::size_t place) const {
    auto records = stateMember(list);
    return records && records->is_array() && place < records->size() ? (*records)[place] : Json();
}

std::optional<std::vector<std::size_t>> HostModel::recordPlaces(const std::string& list, const std::string& id) const {
    std::vector<std::size_t> places;
    auto records = stateMember(list);
    if (!records || !records->is_array()) return places;
    for (std::size_t place = 0; place < records->size(); ++place)
        if (brindle::json::text((*records)[place], "id") == id) places.push_back(place);
    if (places.size() > 1) return std::nullopt;
    return places;
}

std::optional<Json> HostModel::sentCommand(const std::string& requestId) const {
    auto entries = stateMember("sentCommands");
    const Json* entry = entries ? brindle::json::member(*entries, requestId) : nullptr;
    if (!entry) return std::nullopt;
    return *entry;
}

void WeakNativeReplies::receive(const std::optional<Json>& body, Reply reply) const {
    auto host = host_.lock();
    if (!host) {
        ReplyOnce(std::move(reply)).answer(PageAnswer::error(kWindowClosed));
        return;
    }
    host->receiveReply(body, std::move(reply));
}

void WeakRoomMessages::receive(const std::optional<Json>& body) const {
    if (auto host = host_.lock()) host->receiveRoomMessage(body);
}

bool WeakPageEvents::navigation(const std::optional<std::string>& url, NavigationTarget target,
                                NavigationKind kind) const {
    auto host = host_.lock();
    return host ? host->decideNavigation(url, target, kind) : NativeWebHost::navigationPolicy(url, target, kind);
}

void WeakPageEvents::processEnded(ProcessEnd reason) const {
    if (auto host = host_.lock()) host->processEnded(reason);
}

NativeWebHost::NativeWebHost(HostOptions options, Dependencies dependencies)
    : executor_(std::move(dependencies.executor)),
      model_(std::move(dependencies.model)),
      view_(std::move(dependencies.view)),
      surface_(options.menu ? nullptr : std::move(dependencies.surface)),
      describeMaterial_(std::move(dependencies.describeMaterial)),
      accessibility_(std::move(dependencies.accessibility)),
      pageMethods_(std::move(dependencies.pageMethods)),
      roomMessages_(std::move(dependencies.roomMessages)),
      checkChanges_(std::move(dependencies.checkChanges)),
      rooms_(options.rooms || options.roomView),
      roomView_(options.roomView),
      menu_(options.menu),
      section_(std::move(options.section)),
      seedPlan_(std::move(options.seedPlan)) {
    const char* path = menu_           ? "menu/index.html"
                       : roomView_     ? "rooms/view.html"
                       : options.rooms ? "rooms/index.html"
                                       : "index.html";
    startPage_ = std::string(kAppOrigin) + path;
    if (!pageMethods_)
        pageMethods_ = [](NativeWebHost& host, std::string method, Json params) {
            return host.model().handle(std::move(method), std::move(params));
        };
}

std::shared_ptr<NativeWebHost> NativeWebHost::create(HostOptions options, Dependencies dependencies) {
    std::shared_ptr<NativeWebHost> host(new NativeWebHost(std::move(options), std::move(dependencies)));
    host->build();
    return host;
}

void NativeWebHost::build() {
    updateMaterial();
    view_->installReplyBridge(WeakNativeReplies(weak_from_this()));
    if (rooms_) view_->installRoomBridge(WeakRoomMessages(weak_from_this()));
    view_->watchPage(WeakPageEvents(weak_from_this()));
    loadPage();
    brindle::spawn(executor_, stopSlowLoad(weak_from_this()));
}

void NativeWebHost::setBoot() {
    view_->setBootScript(bootScript(bootVariable(), bootData()));
    notice_.reset();
}

void NativeWebHost::loadPage() {
    setBoot();
    bootSet_ = true;
    held_.reset();
    view_->load(startPage_);
}

bool NativeWebHost::decideNavigation(const std::optional<std::string>& url, NavigationTarget target,
                                     NavigationKind kind) {
    if (!navigationPolicy(url, target, kind)) return false;
    if (target == NavigationTarget::mainFrame) {
        // A load the host did not start (a reload, say) boots with the home
        // of now too.
        if (!std::exchange(bootSet_, false)) setBoot();
        held_.reset();
    }
    return true;
}

void NativeWebHost::processEnded(ProcessEnd reason) {
    const auto now = brindle::Clock::now();
    std::erase_if(ends_, [&](brindle::Clock::time_point end) { return now - end >= kRestartSpan; });
    ends_.push_back(now);
    held_.reset();
    if (ends_.size() >= kRestartLimit) {
        stopped_ = true;
        view_->showStopped(kStoppedSentence, [weak = weak_from_this()] {
            if (auto host = weak.lock()) host->tryAgain();
        });
        return;
    }
    notice_ = reason == ProcessEnd::outOfMemory ? kOutOfMemoryNotice : kRestartedNotice;
    // Never from inside the view's own signal.
    brindle::spawn(executor_, restart(weak_from_this()));
}

brindle::Task<void> NativeWebHost::restart(std::weak_ptr<NativeWebHost> weak) {
    if (auto host = weak.lock(); host && !host->stopped_) host->loadPage();
    co_return;
}

void NativeWebHost::tryAgain() {
    if (!stopped_) return;
    stopped_ = false;
    ends_.clear();
    view_->showPage();
    loadPage();
}

brindle::Task<void> NativeWebHost::stopSlowLoad(std::weak_ptr<NativeWebHost> weak) {
    co_await brindle::sleepFor(kLoadTimeout);
    auto host = weak.lock();
    if (host && host->view_->loading()) host->view_->stopLoading();
}

Json NativeWebHost::preferences() const { return model_->preferences(); }

Json NativeWebHost::accessibilitySettings() const {
    AccessibilityOptions options = accessibility_ ? accessibility_() : AccessibilityOptions{};
    return Json{{"reduceTransparency", options.reduceTransparency}, {"reduceMotion", options.reduceMotion}};
}

Json NativeWebHost::materialSettings() const {
    return describeMaterial_ ? describeMaterial_(preferences(), !rooms_) : Json::object();
}

void NativeWebHost::updateMaterial() {
    Json prefs = preferences();
    auto appearance = brindle::json::text(prefs, "appearance");
    view_->setAppearance(appearance == "dark"    ? Appearance::dark
                         : appearance == "light" ? Appearance::light
                                                 : Appearance::system);
    if (surface_) surface_->configure(prefs, !rooms_);
    if (onMaterialChange) onMaterialChange();
}

Json NativeWebHost::stateDocument() const {
    Json document = model_->snapshot();
    if (!document.is_object()) document = Json::object();
    document["accessibility"] = accessibilitySettings();
    document["nativeMaterial"] = materialSettings();
    if (menu_) document["roomPlan"] = model_->floorPlan();
    return document;
}

Json NativeWebHost::bootData() const {
    if (!rooms_) {
        Json record = stateDocument();
        record["section"] = section_;
        if (notice_) record["notice"] = *notice_;
        return record;
    }
    Json record{
        {"platform", "macos"},
        {"mode", roomView_ ? "viewer" : "editor"},
        {"plan", "custom"},
        {"hasCustomPlan", true},
        {"config", seedPlan_ ? *seedPlan_ : model_->floorPlan()},
        {"orvello", true},
        {"services", {{"orvello", {{"connected", true}}}}},
        {"snapshot", model_->snapshot()},
    };
    if (notice_) record["notice"] = *notice_;
    return record;
}

bool NativeWebHost::trusted() const { return trustedSource(view_->committedUri(), true); }

void NativeWebHost::receiveReply(const std::optional<Json>& body, Reply reply) {
    ReplyOnce once(std::move(reply));
    std::optional<PageRequest> request;
    if (trusted() && body) request = readEnvelope(*body);
    if (!request) {
        once.answer(PageAnswer::error(kUntrustedRequest));
        return;
    }
    brindle::spawn(executor_, runReply(shared_from_this(), std::move(*request), std::move(once)));
}

brindle::Task<void> NativeWebHost::runReply(std::shared_ptr<NativeWebHost> host, PageRequest request, ReplyOnce reply) {
    // The state an answer carries is made after the push the page was sent
    // last before the request began.
    const std::uint64_t since = host->stamp_;
    const bool asText = request.answerAsText;
    const bool wanted = request.answerWanted;
    const bool tellsOfState = host->model_->answerTellsOfState(request.method);
    // A page asks "ready" when it has loaded again or met a change it could
    // not lay: it holds no state to change, so the next push goes out whole,
    // also one made while the answer is on its way (which may be older).
    if (request.method == "ready") host->held_.reset();
    std::exception_ptr failure;
    try {
        Json value = co_await host->pageMethods_(*host, std::move(request.method), std::move(request.params));
        // The page gets the state the action changed before it reads what
        // the action says of it.
        if (tellsOfState && host->pushQueued_) host->pushNow();
        // A page that reads nothing of the answer is handed no state.
        if (!wanted) value = nullptr;
        if (value.is_object() && value.contains("home")) {
            value["stateStamp"] = since;
            if (since == host->stamp_) host->answeredSincePush_ = true;
        }
        reply.answer(PageAnswer::value(std::move(value), asText));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task leaves the answer to the guard.
    if (failure && !brindle::isCancellation(failure)) reply.answer(PageAnswer::error(brindle::sentenceOf(failure)));
}

void NativeWebHost::receiveRoomMessage(const std::optional<Json>& body) {
    if (!rooms_ || !trusted() || !body) return;
    auto message = readRoomMessage(*body);
    if (!message) return;
    brindle::spawn(executor_, runRoomMessage(shared_from_this(), std::move(*message)));
}

brindle::Task<void> NativeWebHost::runRoomMessage(std::shared_ptr<NativeWebHost> host, RoomMessage message) {
    if (host->roomMessages_) co_await host->roomMessages_(*host, std::move(message.type), std::move(message.body));
}

void NativeWebHost::push() {
    if ((rooms_ && !roomView_) || stopped_) return;
    if (menu_ && !visible_) {
        stale_ = true;
        return;
    }
    if (pushQueued_) {
        // The burst is over and its push waited for the refresh, which ended.
        if (awaitingRefresh_ && !model_->refreshing()) pushNow();
        return;
    }
    pushQueued_ = true;
    brindle::spawn(executor_, pushLater(weak_from_this(), ++pushTurn_));
}

brindle::Task<void> NativeWebHost::pushLater(std::weak_ptr<NativeWebHost> weak, std::uint64_t turn) {
    co_await brindle::sleepFor(kPushGathering);
    {
        auto host = weak.lock();
        // Pushed already (the page was shown meanwhile).
        if (!host || !host->pushQueued_ || host->pushTurn_ != turn) co_return;
        if (!host->model_->refreshing()) {
            host->pushNow();
            co_return;
        }
        host->awaitingRefresh_ = true;
    }
    co_await brindle::sleepFor(kRefreshWait);
    auto host = weak.lock();
    if (host && host->pushQueued_ && host->pushTurn_ == turn) host->pushNow();
}

void NativeWebHost::pushNow() {
    pushQueued_ = false;
    awaitingRefresh_ = false;
    stale_ = false;
    // No page to push to: the one loaded on trying again boots with the
    // state of then.
    if (stopped_) return;
    updateMaterial();
    // The page shows an answer stamped like the last push in its place: the
    // same state is then sent again, stamped after it.
    const bool outrankAnswer = std::exchange(answeredSincePush_, false);
    const std::uint64_t stamp = stamp_ + 1;
    std::optional<std::string> script;
    std::optional<Json> whole;
    if (held_ && !roomView_) {
        auto change = changeOfHeld();
        // The page already holds this state (a refresh that found nothing
        // new): a push would only render it again.
        if (!change && !outrankAnswer) return;
        Json message = change ? std::move(*change) : Json::object();
        message["base"] = stamp_;
        message["stamp"] = stamp;
        script = changeScript(message);
        // A change that cannot be written as a script: the state whole.
        if (!script) whole = held_->document();
    } else {
        const std::uint64_t version = model_->stateVersion();
        whole = stateDocument();
        if (held_ && held_->document() == *whole && !outrankAnswer) return;
        if (!held_) held_.emplace();
        held_->hold(*whole);
        heldVersion_ = version;
    }
    if (!script) {
        (*whole)["stateStamp"] = stamp;
        script = pushScript(roomView_, *whole);
    }
    stamp_ = stamp;
    view_->evaluate(*script);
}

Json NativeWebHost::ownMembers(bool planChanged) const {
    Json own{{"accessibility", accessibilitySettings()}, {"nativeMaterial", materialSettings()}};
    if (menu_ && planChanged) own["roomPlan"] = model_->floorPlan();
    return own;
}

std::optional<Json> NativeWebHost::changeOfHeld() {
    auto touches = model_->touchedSince(heldVersion_);
    if (!touches) {
        // No ledger reaches back to the held state: the whole state,
        // compared with it.
        const std::uint64_t version = model_->stateVersion();
        Json document = stateDocument();
        auto change = stateChange(held_->document(), document);
        held_->hold(std::move(document));
        heldVersion_ = version;
        return change;
    }
    std::optional<Json> before;
    if (checkChanges_) before = held_->document();
    auto change = held_->update(*model_, *touches, ownMembers(touches->members.contains("floorPlan")));
    heldVersion_ = touches->version;
    if (before) checkChange(*before, change);
    return change;
}

void NativeWebHost::checkChange(const Json& before, const std::optional<Json>& change) {
    Json whole = stateDocument();
    auto expected = stateChange(before, whole);
    if (change != expected)
        checkChanges_("The change made from the model's ledger, " + (change ? change->dump() : "none") +
                      ", is not the whole comparison's, " + (expected ? expected->dump() : "none") + ".");
    if (held_->document() == whole) return;
    // Where they differ: the members, and the records by id.
    std::string where;
    for (const auto& [key, value] : whole.items()) {
        auto held = held_->document().find(key);
        if (held != held_->document().end() && *held == value) continue;
        where += " " + key;
        if (held == held_->document().end() || !held->is_array() || !value.is_array()) continue;
        for (std::size_t place = 0; place < value.size() && place < held->size(); ++place)
            if ((*held)[place] != value[place])
                where += " [" + brindle::json::text(value[place], "id").value_or(std::to_string(place)) + "]";
    }
    for (const auto& [key, value] : held_->document().items())
        if (!whole.contains(key)) where += " " + key + " (gone)";
    checkChanges_("The state held after the change is not the model's; it differs in" + where + ".");
}

void NativeWebHost::setVisible(bool visible) {
    visible_ = visible;
    // A page that is shown has the latest state before it hears so.
    if (visible && (pushQueued_ || stale_)) pushNow();
    for (const auto& script : visibilityScripts(roomView_, visible)) view_->evaluate(script);
}

void NativeWebHost::navigate(const std::string& section) {
    if (auto script = navigateScript(section)) view_->evaluate(*script);
}

void NativeWebHost::selectDevice(const std::string& id) {
    if (auto script = selectDeviceScript(id)) view_->evaluate(*script);
}

void NativeWebHost::editDevice(const std::string& id) {
    if (auto script = editDeviceScript(id)) view_->evaluate(*script);
}

}  // namespace orvello
