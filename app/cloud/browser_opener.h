#pragma once
// BrowserOpener hands an address to the user's default browser. Opening does
// not wait: whether a browser came up is not reported, only whether the
// handler could be started.
//
// XdgBrowserOpener runs the desktop's default handler, "xdg-open <address>",
// as its own process without a shell (the address is one argument, never
// interpreted), and reaps it in the background. Only http and https
// addresses are passed on; anything else is refused (false).
#include <string>

namespace orvello {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when the handler could not be started.
    virtual bool open(const std::string& address) = 0;
};

class XdgBrowserOpener final : public BrowserOpener {
public:
    bool open(const std::string& address) override;
};

}  // namespace orvello
