#pragma once
// The infrared sequencer: turns an air-conditioner change into key presses
// of an infrared remote, spaced per unit.
//
// A unit is on exactly when the state's "on" is true. While it is off, a
// change that does not switch it keeps the names of its settings ("mode",
// "target", "fan") for the next switch-on, which presses them with the values
// of the state it comes with; a switch-off drops them. Presses on one unit are
// at least `spacing` seconds apart (Clock time), measured from the end of one
// press (after the cloud answered, either way) to the start of the next; units
// do not wait on each other. A key the cloud refuses with Tuya code 2008
// while the unit is on (not the power key) is pressed once more after the
// unit's other current settings were replayed; a second refusal, any other
// failure, or a 2008 refusal that cannot be retried ends the change with a
// Rejection naming the refused setting and every later one. Keys pressed
// before stay sent. The caller must not run two changes for one unit at once.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/integrations/tuya/tuya_mapper.h"
#include "core/runtime/clock.h"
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

    // The standard sequencer (InfraredKeySequencer).
    static std::shared_ptr<InfraredRemote> create();

    // Sends the keys for `patch` to the unit `deviceId` through `send`.
    // Throws Rejection when a key fails; `note` is called at most once.
    virtual Task<void> apply(Json patch, Json state, std::string deviceId, SendKey send, Note note) = 0;
};

class InfraredKeySequencer final : public InfraredRemote {
public:
    // The least time between two presses on one unit, in seconds; 0 never
    // waits.
    double spacing = 1.0;

    Task<void> apply(Json patch, Json state, std::string deviceId, SendKey send, Note note) override;

private:
    Task<void> press(const TuyaMapper::InfraredKey& key, const std::string& deviceId, const SendKey& send);

    std::map<std::string, Clock::time_point> lastKey_;
    std::map<std::string, std::set<std::string>> deferred_;
};

}  // namespace brindle
