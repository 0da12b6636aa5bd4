/*
 * Each operation first pushes the combined setting to the inner keychain, then forwards the call.
 * The caller's own wish stays in allowed_, so it survives a time without a display and takes
 * effect again once promptCanAppear_ says yes.
 */
#include "core/platform/secrets/prompt_gate.h"

#include <cstdlib>

namespace brindle::keychain {

// allowed_ reads the member inner_, as the parameter has been moved from by then; inner_ must stay
// declared before allowed_ and must not be null.
PromptGate::PromptGate(std::shared_ptr<Keychain> inner, std::function<bool()> promptCanAppear)
    : inner_(std::move(inner)),
      promptCanAppear_(std::move(promptCanAppear)),
      allowed_(inner_->userInteractionAllowed()) {}

bool PromptGate::desktopSession() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as absent.
        if (value && *value) return true;
    }
    return false;
}

void PromptGate::applySetting() { inner_->setUserInteractionAllowed(allowed_.load() && promptCanAppear_()); }

CopyResult PromptGate::copy(const ItemName& item, bool interactive) {
    applySetting();
    return inner_->copy(item, interactive && promptCanAppear_());
}

Status PromptGate::update(const ItemName& item, std::string_view data) {
    applySetting();
    return inner_->update(item, data);
}

Status PromptGate::add(const ItemName& item, std::string_view data) {
    applySetting();
    return inner_->add(item, data);
}

Status PromptGate::remove(const ItemName& item) {
    applySetting();
    return inner_->remove(item);
}

bool PromptGate::userInteractionAllowed() const { return allowed_.load(); }

void PromptGate::setUserInteractionAllowed(bool allowed) {
    allowed_.store(allowed);
    applySetting();
}

}  // namespace brindle::keychain
