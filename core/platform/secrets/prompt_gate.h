#pragma once
// A keychain in front of another that allows prompts only where one can
// appear. Without a desktop session to show it on, a prompt would leave the
// calling thread (often the main thread) waiting for an answer that cannot
// come; behind the gate such a call is refused at once with the keychain's
// interaction-not-allowed status instead.
#include <atomic>
#include <functional>
#include <memory>

#include "core/platform/secrets/keychain.h"

namespace brindle::keychain {

class PromptGate : public Keychain {
public:
    // `promptCanAppear` is asked at every call; by default it tells whether
    // this process has a graphical session (DISPLAY or WAYLAND_DISPLAY).
    explicit PromptGate(std::shared_ptr<Keychain> inner, std::function<bool()> promptCanAppear = desktopSession);

    static bool desktopSession();

    CopyResult copy(const ItemName& item, bool interactive) override;
    Status update(const ItemName& item, std::string_view data) override;
    Status add(const ItemName& item, std::string_view data) override;
    Status remove(const ItemName& item) override;

    // The setting as callers set it; the keychain behind the gate gets it
    // only where a prompt can appear.
    bool userInteractionAllowed() const override;
    void setUserInteractionAllowed(bool allowed) override;

private:
    // Brings the inner setting in line with the requested one before a call.
    void applySetting();

    std::shared_ptr<Keychain> inner_;
    std::function<bool()> promptCanAppear_;
    std::atomic<bool> allowed_;
};

}  // namespace brindle::keychain
