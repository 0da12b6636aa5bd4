/*
 * Routes a starting process through a fixed series of cases, the first that applies deciding the
 * exit status. The work itself sits behind EntryServices; the entry only chooses, and turns
 * exceptions from the two check commands into a failure line and status 1.
 */
#include "app/shell/process_entry.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "core/hub/self_test.h"

namespace orvello {

namespace {
// One write, so the line is never interleaved with other output.
void failureLine(std::ostream& errors, const char* prefix, const std::exception& error) {
    std::string line = std::string(prefix) + error.what() + '\n';
    errors.write(line.data(), static_cast<std::streamsize>(line.size()));
    errors.flush();
}
}  // namespace

std::optional<int> EntryServices::runTranscript(const std::vector<std::string>& arguments, std::ostream& errors) {
    return brindle::SelfTest::runIfRequested(arguments, std::cout, errors);
}

std::optional<std::string> authCallbackArgument(const std::vector<std::string>& arguments) {
    // Starts at 1 to skip the program path. rfind with position 0 can match only at the very
    // start, which makes it a prefix test.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].rfind("orvello-auth:", 0) == 0) return arguments[i];
    }
    return std::nullopt;
}

int runProcessEntry(const std::vector<std::string>& arguments, EntryServices& services, std::ostream& errors) {
    auto check = std::find(arguments.begin(), arguments.end(), "--vault-check");
    // The second condition makes check + 1 safe to dereference; when it fails, the later cases are
    // still tried.
    if (check != arguments.end() && check + 1 != arguments.end()) {
        try {
            services.runVaultCheck(*(check + 1));
            return 0;
        } catch (const std::exception& error) {
            failureLine(errors, "Orvello secure-storage check failed: ", error);
            return 1;
        }
    }
    if (std::find(arguments.begin(), arguments.end(), "--self-test") != arguments.end()) {
        try {
            services.runSelfTest();
            return 0;
        } catch (const std::exception& error) {
            failureLine(errors, "Orvello checks failed: ", error);
            return 1;
        }
    }
    // The optional separates a transcript that ended with status 0 from none being asked for, so a
    // zero status still ends the process here.
    if (auto status = services.runTranscript(arguments, errors)) return *status;
    auto callback = authCallbackArgument(arguments);
    // The callback goes to exactly one place: the running copy if there is one, otherwise this
    // process's own application.
    if (services.handOffToRunningCopy(callback)) return 0;
    return services.runApplication(callback);
}

}  // namespace orvello
