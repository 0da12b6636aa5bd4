#pragma once
// What the rest of the application needs of the companion runtime: the two
// companions' status texts (and the sentence a person reads of one),
// whether each has been ready yet or is starting for the first time, a change
// callback, start and stop of their supervision, the authenticated request to
// one of them, and the camera helper's count of recordings in progress.
// CompanionSupervisor is the one real implementation; tests put a double in
// its place. Everything here belongs to the main executor.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/storage/home_error.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

// The status of a companion whose executable is not among the application's
// resources: this build does not include it, and it never starts.
inline constexpr const char* kRuntimeNotPackaged = "Runtime not packaged";
// The status of a companion that answers its health check.
inline constexpr const char* kRuntimeReady = "Ready";
// The statuses of a companion on its way to answering: told to start (and,
// at first, before anything was tried), fetching its key, launched and not
// answering yet.
inline constexpr const char* kRuntimeStarting = "Starting";
inline constexpr const char* kRuntimeOpening = "Opening saved connection";
inline constexpr const char* kRuntimeConnecting = "Connecting";

// `text` ended as a sentence: with a full stop unless it ends with one, or
// with a question or an exclamation mark (a status reads as a phrase).
inline std::string endedAsSentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

// What a person reads of a companion's status, as one sentence: its name,
// then the status, "Camera helper: Saved access needs approval."; a
// companion not in this build is "Alexa bridge: Not included in this
// build.", as the pages word that status. The names are the pages'
// ("Camera helper", "Alexa bridge"); another component is named as it is.
inline std::string companionSentence(const std::string& component, const std::string& status) {
    std::string name = component == "cameras" ? "Camera helper" : component == "alexa" ? "Alexa bridge" : component;
    return name + ": " + endedAsSentence(status == kRuntimeNotPackaged ? "Not included in this build" : status);
}

// What a person reads of a companion's devices while a read of them is on
// its way: "Reading the camera helper's devices…" ("the Alexa bridge's";
// another component by its name).
inline std::string companionReading(const std::string& component) {
    std::string name = component == "cameras" ? "the camera helper's"
                       : component == "alexa" ? "the Alexa bridge's"
                                              : component + "'s";
    return "Reading " + name + " devices…";
}

// How long a request waits for a companion's answer unless it says
// otherwise, in seconds.
inline constexpr double kRuntimeTimeout = 20;

// One request to a companion.
struct RuntimeRequest {
    std::string component = "cameras";
    std::string path;  // the route, beginning with "/"
    std::string method = "GET";
    std::optional<brindle::Json> body;  // sent as a JSON object when given
    double timeout = kRuntimeTimeout;   // seconds
};

// A companion's refusal of a request: the sentence of its answer and the
// answer's HTTP status, for a caller that acts on it (404: the companion does
// not know what the route names).
class CompanionRefusal : public HomeError {
public:
    CompanionRefusal(unsigned status, const std::string& sentence) : HomeError(sentence), status_(status) {}
    unsigned status() const { return status_; }

private:
    unsigned status_;
};

class CompanionRuntime {
public:
    virtual ~CompanionRuntime() = default;

    // Component ("cameras", "alexa") to its status text for the user,
    // "Starting" for both at first.
    virtual const std::map<std::string, std::string>& statuses() const = 0;
    // Starts supervising both companions; a second call does nothing.
    virtual void start() = 0;
    // Stops supervision for good and tells running companions to end.
    virtual void stop() = 0;
    // An authenticated JSON request to a companion; the answer's top-level
    // object. Throws CompanionRefusal for an answer outside 2xx, another
    // SentenceError for a request that failed.
    virtual brindle::Task<brindle::Json> request(RuntimeRequest request) = 0;
    // After the user approved access to saved secrets: lets blocked vault
    // reads ask again, then makes sure both companions run. Never fails.
    virtual brindle::Task<void> retrySavedAccess() = 0;

    // Recordings in progress as the camera helper last counted them, 0 until
    // it has. Its "/health" and its "/native/snapshot" (whose recording list
    // the pages show) both report the count with the time the helper read it;
    // the newest reading is kept, so the count is never older than the list.
    std::int64_t activeRecordings() const { return activeRecordings_; }
    // Takes one reading: `readAt` is the answer's "recordingsReadAt"; a
    // reading older than the one held changes nothing, one without a time is
    // always taken.
    void noteActiveRecordings(std::int64_t count, std::optional<std::int64_t> readAt) {
        if (readAt && recordingsReadAt_ && *readAt < *recordingsReadAt_) return;
        activeRecordings_ = count;
        if (readAt) recordingsReadAt_ = readAt;
    }

    // Whether the component has been "Ready" since this runtime began
    // supervising. Until then it is starting for the first time, or cannot
    // start at all: nothing of it has been read, so nothing of it can be
    // missing. Once true it stays true, whatever the component does later
    // (a companion that ends and starts again is reconnecting).
    bool hasBeenReady(const std::string& component) const { return everReady_.count(component) > 0; }
    // Whether the component, never "Ready" yet, is starting for the first
    // time: its status is one of the three on the way to answering (or it
    // has none). Any other status before its first "Ready" (not in this
    // build, its files missing, waiting for access to its key, a folder or
    // port it cannot use, ended or hung and starting again) is one that a
    // wait for its first read would never see end by itself.
    bool startingFirst(const std::string& component) const {
        if (hasBeenReady(component)) return false;
        auto status = statuses().find(component);
        if (status == statuses().end()) return true;
        return status->second == kRuntimeStarting || status->second == kRuntimeOpening ||
               status->second == kRuntimeConnecting;
    }

    // Called after a status text changed; hold the owner weakly.
    std::function<void()> onChange;

protected:
    // Notes that the component is "Ready" (before onChange tells it).
    void noteReady(const std::string& component) { everReady_.insert(component); }

private:
    std::set<std::string> everReady_;
    std::int64_t activeRecordings_ = 0;
    std::optional<std::int64_t> recordingsReadAt_;
};

}  // namespace orvello
