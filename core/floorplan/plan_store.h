#pragma once
// The floor-plan store: one user-supplied floor plan ("custom") kept as
// "plan.json" in the core library's data folder, the active plan's name in
// "settings.json" beside it, short revisions of stored plans and the boot data
// a floor-plan page receives.
//
// The data folder is $QUARROW_DATA_DIR when it is set and not empty (a leading
// "~" is the user's home folder), else "Quarrow" in the user's data folder
// ($XDG_DATA_HOME, by default ~/.local/share). The folder and both files keep
// the process's default permissions.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"

namespace brindle {

// A failure of the store: `domain` tells where it comes from ("Quarrow" for a
// document that is no floor plan, "JSON" for bytes that are not JSON or a
// document that cannot be written as JSON, "POSIX" for file errors with the
// errno value as `code`); what() is the sentence for the user.
class PlanError : public SentenceError {
public:
    PlanError(std::string domain, int code, const std::string& message)
        : SentenceError(message), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

class PlanStore {
public:
    // The built-in plans, by name; the store keeps only their names.
    static const std::vector<std::string>& bundled();

    // Resolves and creates the data folder and reads the settings; never fails.
    PlanStore();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path customPlanPath() const { return directory_ / "plan.json"; }
    const std::string& activePlan() const { return activePlan_; }

    // The custom plan, when "plan.json" can be read and holds a JSON object.
    std::optional<Json> customPlan() const;
    // Whether anything exists at the path of "plan.json".
    bool hasCustomPlan() const;
    // The custom plan's "name" when it is text.
    std::optional<std::string> customPlanName() const;
    // The revision of the bytes of "plan.json", when it can be read.
    std::optional<std::string> customPlanRevision() const;

    // The first 8 bytes of the SHA-256 of `data`, as 16 lower-case hex digits.
    static std::string revision(std::string_view data);

    // Makes a built-in plan, or "custom" while a readable custom plan exists,
    // the active one and records it; any other name changes nothing.
    void select(const std::string& name);

    // Stores a document as the custom plan in its encoded form and selects it.
    // Throws PlanError.
    void saveCustom(const Json& document);
    // Indented JSON with sorted keys and "/" unescaped. Throws PlanError for a
    // value that JSON cannot hold (text that is not UTF-8, a non-finite number).
    static std::string encode(const Json& document);
    // Stores bytes as "plan.json"; selects "custom" when `selectCustom`.
    // Throws PlanError with the write error (nothing is selected then).
    void saveCustom(std::string_view data, bool selectCustom = true);

    // The parsed document when `data` is a floor plan: a JSON object whose
    // "rooms" is a list. Throws PlanError ("JSON" for bytes that are not JSON,
    // "Quarrow" code 1 for a document without a "rooms" list).
    static Json validate(std::string_view data);
    // The error validate gives for bytes that are not JSON (also for JSON
    // nested deeper than the nesting limit), for checks of documents that
    // were parsed elsewhere.
    static PlanError notJsonError();

    // Reads, validates and stores a floor-plan file as the custom plan.
    // Throws PlanError with the first failure.
    void importPlan(const std::filesystem::path& file);

    // Deletes the custom plan; falls back to "home" when it was active.
    void removeCustom();

    // {"plan", "hasCustomPlan"} and, for an active readable custom plan, "config".
    Json bootPayload() const;

private:
    std::filesystem::path settingsPath() const { return directory_ / "settings.json"; }

    std::filesystem::path directory_;
    std::string activePlan_ = "home";
};

}  // namespace brindle
