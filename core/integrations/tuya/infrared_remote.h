#pragma once
// The infrared sequencer: turns an air-conditioner change into key presses
// of an infrared remote, at least one second apart per device.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/errors.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

class InfraredRemote {
public:
    // Settings the remote could not send: `fields` are the settings among
    // "on", "mode", "target" and "fan" of the failed key and every key after
    // it; what() is the sentence for the user.
    class Rejection : public SentenceError {
    public:
        Rejection(const std::string& message, std::vector<std::string> fields)
            : SentenceError(message), fields_(std::move(fields)) {}
        const std::vector<std::string>& fields() const { return fields_; }

    private:
        std::vector<std::string> fields_;
    };

    // Posts one key's data-point command; throws when the post fails.
    using SendKey = std::function<Task<void>(Json command)>;
    // Receives a line about what the sequencer does.
    using Note = std::function<void(const std::string& text)>;

    virtual ~InfraredRemote() = default;

    // The standard sequencer.
    static std::shared_ptr<InfraredRemote> create();

    // Sends the keys for `patch` to the unit `deviceId` through `send`.
    // Throws Rejection when a key fails.
    virtual Task<void> apply(Json patch, Json state, std::string deviceId, SendKey send, Note note) = 0;
};

}  // namespace brindle
