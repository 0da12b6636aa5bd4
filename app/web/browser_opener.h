#pragma once
// BrowserOpener hands an address to the user's default browser. Opening is
// fire-and-forget: whether a browser came up is not reported, and a failure
// to start the handler is dropped.
//
// XdgBrowserOpener runs the desktop's default handler, "xdg-open <address>",
// as its own process without a shell (the address is one argument, never
// interpreted), and reaps it in the background. Only http and https
// addresses are passed on; anything else is dropped.
#include <string>

namespace orvello {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    virtual void open(const std::string& address) = 0;
};

class XdgBrowserOpener final : public BrowserOpener {
public:
    void open(const std::string& address) override;
};

}  // namespace orvello
