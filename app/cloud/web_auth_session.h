#pragma once
// The browser sign-in: a page is opened in the user's browser and the sign-in
// completes when the browser is sent to an address of the application's own
// callback scheme ("orvello-auth://desktop/callback?...").
//
// WebAuthSession is one such sign-in. start() opens the page and answers
// whether that worked; the completion is called at most once, with the
// callback address, or with nothing when the sign-in ended without one (the
// page could not be handed over, the session was cancelled). It may be called
// on any thread; the caller moves it to its own executor.
//
// DesktopSignIn is the desktop's form: it opens the page with the desktop's
// default handler (BrowserOpener, `xdg-open`) and is told of callback
// addresses through deliver(), the entry point for the address the desktop
// hands to the application (the "x-scheme-handler/orvello-auth" entry runs the
// application with the address as its argument). One DesktopSignIn serves the
// whole application; the sessions it makes stay valid after it is gone.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/cloud/browser_opener.h"

namespace orvello {

class WebAuthSession {
public:
    using Completion = std::function<void(std::optional<std::string> callback)>;
    virtual ~WebAuthSession() = default;
    // Opens the page; false when it could not be opened (the completion is
    // then never called).
    virtual bool start() = 0;
    // Ends a waiting sign-in; its completion is called with nothing, unless
    // it was called already.
    virtual void cancel() = 0;
};

// Makes one sign-in for the page `url` that completes on an address of
// `callbackScheme`.
using WebAuthFactory = std::function<std::unique_ptr<WebAuthSession>(
    const std::string& url, const std::string& callbackScheme, WebAuthSession::Completion completion)>;

class DesktopSignIn : public std::enable_shared_from_this<DesktopSignIn> {
public:
    static std::shared_ptr<DesktopSignIn> create(std::shared_ptr<BrowserOpener> opener);

    // The factory of sessions that open pages through the opener and wait
    // for deliver(). A newer started session replaces a waiting one (which
    // is completed with nothing).
    WebAuthFactory factory();

    // Hands a callback address to the waiting sign-in whose scheme it has
    // (compared without letter case, as schemes are). Answers whether a
    // sign-in took it; an address nobody waits for is dropped.
    bool deliver(const std::string& url);

private:
    explicit DesktopSignIn(std::shared_ptr<BrowserOpener> opener) : opener_(std::move(opener)) {}
    struct Waiting;
    class Session;

    std::shared_ptr<BrowserOpener> opener_;
    std::mutex mutex_;
    std::shared_ptr<Waiting> waiting_;
};

}  // namespace orvello
