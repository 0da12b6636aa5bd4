#pragma once
// "--self-test": proves, without starting the application, that the rules the
// home's safety rests on still hold. It runs a fixed sequence of numbered
// checks with fixed inputs against the real rules: vault accounts, the record
// store (persistence, literal identifiers, rollback), the choice of the home
// folder, asset containment, colour text, floor-plan validation, the PKCE
// challenge and token form of the cloud sign-in, group eligibility, confirmed
// voice-assistant state, lighting controls, relinking a light, overview
// layouts and schedule times.
//
// Every file of a run lives in one check folder, "orvello-check-" and a fresh
// upper-case UUID inside the temporary folder ($TMPDIR, else /tmp), created
// owner-only (0700) and removed with everything in it when the run ends,
// whichever way it ends. The run creates no home model, hub, companion or
// window, opens no connection and reaches no vault or device.
//
// Failures: the first check whose condition is false ends the run with a
// HomeError carrying that check's sentence; later checks are not evaluated.
// A fixture step that fails (the check folder, the record store, a home-folder
// resolution the checks need) and a rule that must accept but refuses (the
// floor-plan validators, the relinking of a light, a valid overview layout)
// end the run with their own error, unchanged.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/home_database.h"
#include "core/devices/conversions.h"
#include "core/runtime/json.h"

namespace orvello {

struct SelfChecks {
    using Json = brindle::Json;
    using WallTime = std::chrono::system_clock::time_point;
    using Path = std::filesystem::path;

    // Printed once, with a line feed, after the last check passed.
    static constexpr const char* kSuccessLine =
        "Orvello Mac checks passed: SQLite persistence and rollback, literal identifiers, asset containment, "
        "colour math, floor-plan validation, lighting/provider bindings, group eligibility, Alexa sample "
        "freshness and PKCE. No device access performed.";
    // The name of a check folder: this prefix and an upper-case UUID.
    static constexpr const char* kFolderPrefix = "orvello-check-";

    // The rules the checks call and the places they read, each defaulting to
    // the application's own.
    struct Builders {
        // The folder in which the check folder is made.
        std::function<Path()> temporaryFolder;
        // The wall-clock time of the checks that use the current time.
        std::function<WallTime()> now;
        std::function<bool(std::string_view account)> validAccount;
        std::function<Path(const std::optional<std::string>& explicitPath,
                           const std::optional<std::string>& rememberedPath)>
            resolveHome;
        std::function<std::optional<Json>(const HomeDatabase&, const std::string& id)> read;
        std::function<void(HomeDatabase&, const std::string& id, const Json& body)> write;
        std::function<void(HomeDatabase&, const std::function<void()>& body)> transaction;
        std::function<bool(const Path& candidate, const Path& root)> contained;
        std::function<std::optional<brindle::Rgb>(std::string_view)> rgb;
        std::function<std::string(double r, double g, double b)> hex;
        std::function<Json(std::string_view data)> planStoreValidate;
        std::function<void(const Json& plan)> planValidate;
        std::function<std::string(std::string_view verifier)> challenge;
        std::function<bool(std::string_view token)> validToken;
        std::function<bool(const Json& device)> groupEligible;
        std::function<Json(const Json& sample, WallTime now)> observedAlexaState;
        std::function<Json(const Json& controls, const Json& lighting, bool isLight)> lightingCapabilities;
        std::function<std::optional<std::string>(std::string_view action, const Json& value)> lightingOperation;
        std::function<Json(const Json& home, const Json& source, const Json& target)> relink;
        std::function<Json(const Json& plan, std::string_view sourceID, std::string_view targetID)> relinkPlan;
        std::function<Json(const Json& layout)> validateLayout;
        std::function<bool(const Json& item, WallTime now)> isDue;
        std::function<bool(const Json& item, WallTime now)> missed;
        std::function<std::optional<WallTime>(std::string_view time, WallTime after)> nextDaily;

        // Every member set to the application's own rule.
        Builders();
    };

    // Runs every check in order; prints kSuccessLine to `out` when all pass.
    // Throws as described above; prints nothing on failure.
    static void run(std::ostream& out = std::cout, const Builders& builders = {});
};

}  // namespace orvello
