/*
 * Keeps the user's floor plan and the choice of active plan as files in one data folder. The
 * constructor settles the folder and restores the saved choice; afterwards the active name lives
 * in memory and each accepted selection is written back. Custom plan data is read from disk on
 * every query, so no cached copy can go stale. An import passes through reading, validation and
 * encoding before the stored plan is replaced, and failures on that path surface as PlanError.
 */
#include "core/floorplan/plan_store.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/strict_json.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// Plan documents are small; a file past this size is treated as unreadable.
constexpr std::size_t kMaxPlanBytes = 32u << 20;

constexpr const char* kNotAPlan = "This file is not a Quarrow floor plan (no \"rooms\" list).";
constexpr const char* kNotJson = "The data couldn't be read because it isn't in the correct format.";
constexpr const char* kNotEncodable =
    "The floor plan could not be written as JSON: it holds text that is not UTF-8 or a number that is not finite.";

// An unset variable and an empty one look the same to callers.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r also returns 0 when the user has no entry, hence the test of found. pw_dir points
    // into buffer, so the path is built from it before the buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

fs::path resolveDirectory() {
    std::string configured = environment("QUARROW_DATA_DIR");
    if (!configured.empty()) {
        fs::path path;
        // No shell has expanded the value, so "~" is handled here: "~/plans" with HOME=/home/user
        // gives /home/user/plans. Only these two forms are recognised; "~other/plans" is taken as
        // an ordinary relative path.
        if (configured == "~") {
            path = homeFolder();
        } else if (configured.rfind("~/", 0) == 0) {
            path = homeFolder() / configured.substr(2);
        } else {
            path = configured;
        }
        std::error_code error;
        // Fixes a relative path against the current directory now, so a later change of directory
        // does not move the store.
        fs::path absolute = fs::absolute(path, error);
        return error ? path : absolute;
    }
    std::string dataHome = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of the default under the home folder.
    fs::path base = (!dataHome.empty() && fs::path(dataHome).is_absolute()) ? fs::path(dataHome)
                                                                            : homeFolder() / ".local" / "share";
    return base / "Quarrow";
}

PlanError fileError(std::error_code error, const std::string& what) {
    return PlanError("POSIX", error.value(), what + " (" + error.message() + ").");
}

// The whole file, or the reason it cannot be read.
std::string readPlanFile(const fs::path& path) {
    // readFile gives no reason for a failure, so the code below works one out from the file's
    // status. Permission denied is the fallback when nothing else explains it.
    if (auto data = files::readFile(path, kMaxPlanBytes)) return *data;
    std::error_code error;
    auto status = fs::status(path, error);
    if (!error) {
        if (fs::is_directory(status)) {
            error = std::make_error_code(std::errc::is_a_directory);
        } else if (fs::is_regular_file(status) && fs::file_size(path, error) > kMaxPlanBytes && !error) {
            error = std::make_error_code(std::errc::file_too_large);
        } else if (!error) {
            error = std::make_error_code(std::errc::permission_denied);
        }
    }
    throw fileError(error, "The file \"" + path.filename().string() + "\" could not be read");
}

}  // namespace

const std::vector<std::string>& PlanStore::bundled() {
    static const std::vector<std::string> names{"home", "studio"};
    return names;
}

PlanStore::PlanStore() : directory_(resolveDirectory()) {
    std::error_code ignored;
    fs::create_directories(directory_, ignored);

    // Missing or malformed settings are no error; activePlan_ then keeps its initial value.
    if (auto data = files::readFile(settingsPath(), kMaxPlanBytes)) {
        if (auto settings = json::parseObject(*data)) {
            if (auto plan = json::text(*settings, "plan")) activePlan_ = *plan;
        }
    }
    // A saved "custom" is honoured only if its file still parses. The fallback changes memory only
    // and leaves the settings file alone.
    if (activePlan_ == "custom" && !customPlan()) activePlan_ = "home";
}

std::optional<Json> PlanStore::customPlan() const {
    auto data = files::readFile(customPlanPath(), kMaxPlanBytes);
    if (!data) return std::nullopt;
    return json::parseObject(*data);
}

bool PlanStore::hasCustomPlan() const {
    std::error_code error;
    // Tests existence only, so a file that does not parse counts here although customPlan gives
    // nothing for it.
    return fs::exists(customPlanPath(), error);
}

std::optional<std::string> PlanStore::customPlanName() const {
    auto plan = customPlan();
    if (!plan) return std::nullopt;
    return json::text(*plan, "name");
}

std::optional<std::string> PlanStore::customPlanRevision() const {
    auto data = files::readFile(customPlanPath(), kMaxPlanBytes);
    if (!data) return std::nullopt;
    return revision(*data);
}

std::string PlanStore::revision(std::string_view data) {
    auto digest = crypto::sha256(data);
    // The first 8 bytes give 16 hex digits. The hash covers the raw bytes, so a change of white
    // space alone also gives a new revision.
    digest.resize(8);
    return crypto::hex(digest);
}

void PlanStore::select(const std::string& name) {
    const auto& names = bundled();
    bool known = std::find(names.begin(), names.end(), name) != names.end();
    // An unknown name, or "custom" without a plan that parses, is ignored silently and the current
    // choice stands.
    if (!known && !(name == "custom" && customPlan())) return;
    activePlan_ = name;
    Json settings = Json::object();
    settings["plan"] = name;
    // A failed write leaves the old settings; the choice holds for this run.
    (void)files::writeAtomic(settingsPath(), json::dump(settings));
}

std::string PlanStore::encode(const Json& document) {
    auto text = json::encodeStrict(document, 2);
    if (!text) throw PlanError("JSON", 2, kNotEncodable);
    return *text;
}

// encode runs before any file is touched, so a document that cannot be encoded leaves the stored
// plan intact.
void PlanStore::saveCustom(const Json& document) { saveCustom(encode(document), true); }

void PlanStore::saveCustom(std::string_view data, bool selectCustom) {
    if (auto error = files::writeAtomic(customPlanPath(), data))
        throw fileError(error, "The floor plan could not be saved");
    // Must follow the write, because select accepts "custom" only when it can read the plan back.
    if (selectCustom) select("custom");
}

PlanError PlanStore::notJsonError() { return PlanError("JSON", 1, kNotJson); }

Json PlanStore::validate(std::string_view data) {
    auto document = json::parse(data);
    // A bare value such as 42 is reported as a format error, whereas [] passes this test and gets
    // the message about "rooms" below.
    if (!document || !document->is_structured()) throw notJsonError();
    if (!document->is_object() || !json::array(*document, "rooms")) throw PlanError("Quarrow", 1, kNotAPlan);
    // The explicit move avoids a copy; dereferencing the optional does not qualify for an implicit
    // one.
    return std::move(*document);
}

// The validated document is encoded anew, so the stored file can differ from the imported one in
// layout. A failure in reading or validation leaves the previous plan in place.
void PlanStore::importPlan(const fs::path& file) { saveCustom(validate(readPlanFile(file))); }

void PlanStore::removeCustom() {
    (void)::unlink(customPlanPath().c_str());
    // Another active plan is left alone; only a selection of the removed plan falls back, and
    // select saves that too.
    if (activePlan_ == "custom") select("home");
}

Json PlanStore::bootPayload() const {
    Json payload = Json::object();
    payload["plan"] = activePlan_;
    payload["hasCustomPlan"] = hasCustomPlan();
    if (activePlan_ == "custom") {
        // A bundled plan is passed by name alone. If the custom file no longer parses, "config" is
        // left out while "plan" still says "custom".
        if (auto plan = customPlan()) payload["config"] = std::move(*plan);
    }
    return payload;
}

}  // namespace brindle
