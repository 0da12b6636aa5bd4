#pragma once
// The core library's developer transcripts, chosen by a command-line switch.
//
// A host hands runIfRequested its command-line arguments at start. The first
// of these switches present anywhere in them (exact match) runs, and the host
// ends its process with the answered status:
//  1. "--selftest-transport": the Smart Life request transport on fixed
//     inputs: hash key, request key, sealed body, opened body, signature,
//     one line each.
//  2. "--selftest-mapper": seven data-point mappings of air conditioners and
//     lights, one "<label> → <commands as compact JSON>" line each.
//  3. "--selftest-infrared": six steps of the infrared key sequencer (key
//     spacing 0) against a simulated cloud that refuses set-points while its
//     mode is auto and the set-point 31; one line per step, even for a
//     refused one.
//  4. "--diagnose [ids…]": the device hub's diagnostic report for the ids
//     after the first "--diagnose" (there may be none), read from the Smart
//     Life cloud with the saved sign-in, printed as indented JSON with sorted
//     keys. Secrets in it (values under a key containing "password",
//     "token", "secret", "credential", "cookie", "localkey" or "local_key",
//     or ending in "key", case-insensitively, at any depth below the device
//     ids) are printed as "[redacted]".
// The transcripts assert nothing; they show what the code produces. Only the
// diagnosis reads saved credentials or reaches the network.
//
// Status: 0 after a transcript was written. The diagnosis answers 1 with one
// sentence on the error stream when its report cannot be produced or
// written; so does any transcript whose code throws. Without any of the switches nothing is written and the answer is
// nothing. The two asynchronous transcripts run on an io_context of their own
// on the calling thread, which they leave when they end.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/hub/device_hub.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

class SelfTest {
public:
    // What the diagnosis builds its hub from. Empty members select the
    // standard ones.
    struct Builders {
        // The hub's folder; by default the floor-plan store's data folder,
        // which it creates when missing.
        std::function<std::filesystem::path()> directory;
        // The hub's secret stores; by default its files in that folder.
        DeviceHub::SecretFactory secret;
        // What the hub owns; by default the standard integrations.
        DeviceHub::Builders hub;
    };

    static constexpr const char* kReportUnwritable = "The diagnostic report could not be written.";

    // Runs the first requested transcript (see above); nothing when none is.
    static std::optional<int> runIfRequested(const std::vector<std::string>& arguments, std::ostream& out,
                                             std::ostream& errors, Builders builders = {});

    static std::vector<std::string> transportTranscript();
    static std::vector<std::string> mapperTranscript();
    // Runs on the caller's executor; each step's error becomes its outcome.
    static Task<std::vector<std::string>> infraredTranscript();
    // The report with its secrets replaced (see above).
    static Json redacted(const Json& report);
};

}  // namespace brindle
