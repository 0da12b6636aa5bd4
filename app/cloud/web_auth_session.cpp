/*
 * Runs browser sign-ins through a single waiting slot. The factory gives each session a shared
 * Waiting record; start() opens the page and puts the record in the slot, and deliver() takes it
 * out again when an address with its scheme arrives. A newer start() or a cancel() finishes a
 * record with nothing. The slot is guarded by the owner's mutex, and completions run after that
 * mutex is released, except where cancel() has none to take.
 */
#include "app/cloud/web_auth_session.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace orvello {

namespace {

std::string lowered(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : lowered(url.substr(0, colon));
}

}  // namespace

// One sign-in's completion, shared by its session and the application's
// waiting slot; called at most once.
struct DesktopSignIn::Waiting {
    std::string scheme;
    WebAuthSession::Completion completion;
    std::mutex mutex;
    bool done = false;

    void finish(std::optional<std::string> callback) {
        WebAuthSession::Completion call;
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            // Whichever caller gets here first takes the completion; a deliver() and a cancel()
            // that race cannot both call it. It is called after unlocking, so it may come back to
            // this record without a deadlock.
            call = std::move(completion);
        }
        if (call) call(std::move(callback));
    }
};

class DesktopSignIn::Session : public WebAuthSession {
public:
    Session(std::weak_ptr<DesktopSignIn> owner, std::string url, std::shared_ptr<Waiting> waiting)
        : owner_(std::move(owner)), url_(std::move(url)), waiting_(std::move(waiting)) {}

    bool start() override {
        auto owner = owner_.lock();
        // The page is opened before the slot changes, so a page that fails to open leaves an
        // earlier sign-in waiting.
        if (!owner || !owner->opener_->open(url_)) return false;
        std::shared_ptr<Waiting> previous;
        {
            std::lock_guard lock(owner->mutex_);
            previous = std::exchange(owner->waiting_, waiting_);
        }
        if (previous && previous != waiting_) previous->finish(std::nullopt);
        return true;
    }

    void cancel() override {
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            // A newer session may hold the slot by now, and its record must stay.
            if (owner->waiting_ == waiting_) owner->waiting_.reset();
        }
        waiting_->finish(std::nullopt);
    }

private:
    std::weak_ptr<DesktopSignIn> owner_;
    std::string url_;
    std::shared_ptr<Waiting> waiting_;
};

std::shared_ptr<DesktopSignIn> DesktopSignIn::create(std::shared_ptr<BrowserOpener> opener) {
    return std::shared_ptr<DesktopSignIn>(new DesktopSignIn(std::move(opener)));
}

WebAuthFactory DesktopSignIn::factory() {
    return [weak = weak_from_this()](const std::string& url, const std::string& scheme,
                                     WebAuthSession::Completion completion) -> std::unique_ptr<WebAuthSession> {
        auto waiting = std::make_shared<Waiting>();
        waiting->scheme = lowered(scheme);
        waiting->completion = std::move(completion);
        return std::make_unique<Session>(weak, url, std::move(waiting));
    };
}

bool DesktopSignIn::deliver(const std::string& url) {
    std::shared_ptr<Waiting> waiting;
    {
        std::lock_guard lock(mutex_);
        // An address of another scheme, or with no colon and so an empty scheme, leaves the
        // sign-in waiting.
        if (!waiting_ || waiting_->scheme != schemeOf(url)) return false;
        waiting = std::exchange(waiting_, nullptr);
    }
    waiting->finish(url);
    return true;
}

}  // namespace orvello
