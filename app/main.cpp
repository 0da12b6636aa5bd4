// Process entry of Orvello.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "app/checks/self_checks.h"
#include "app/checks/vault_checks.h"

namespace {
constexpr const char* kUsage =
    "usage: orvello [--vault-check create|verify|remove|denied]\n"
    "Orvello controls the lights, switches, plugs, air conditioners, sensors,\n"
    "cameras and media devices of one home.\n";

// "--vault-check ACTION": the first "--vault-check" that has an argument after
// it (the program path takes part in the search) runs the check and ends the
// process. Answers the exit status, or -1 when there is no such check.
int runVaultCheck(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--vault-check") continue;
        if (i + 1 >= argc) return -1;  // a trailing "--vault-check" is ignored
        try {
            orvello::VaultChecks::run(argv[i + 1]);
            std::cout.flush();
            return 0;
        } catch (const std::exception& error) {
            std::cout.flush();
            // One piece of text, so the line is never interleaved with others.
            std::string line = std::string("Orvello secure-storage check failed: ") + error.what() + '\n';
            std::fwrite(line.data(), 1, line.size(), stderr);
            return 1;
        }
    }
    return -1;
}

// "--self-test" anywhere among the arguments runs the built-in checks and ends
// the process. Answers the exit status, or -1 when it was not asked for.
int runSelfChecks(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--self-test") continue;
        try {
            orvello::SelfChecks::run();
            return 0;
        } catch (const std::exception& error) {
            std::cout.flush();
            std::string line = std::string("Orvello checks failed: ") + error.what() + '\n';
            std::fwrite(line.data(), 1, line.size(), stderr);
            return 1;
        }
    }
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    if (int status = runVaultCheck(argc, argv); status >= 0) return status;
    if (int status = runSelfChecks(argc, argv); status >= 0) return status;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // A trailing "--vault-check" is no argument at all. Anything else is
    // unknown: the usage on standard error and status 2, never success.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--vault-check" && i + 1 == argc) break;
        // A browser sign-in's callback address, as the desktop hands it over.
        if (arg.rfind("orvello-auth:", 0) == 0) continue;
        std::string line = "orvello: unknown argument \"" + std::string(arg) + "\"\n" + kUsage;
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 2;
    }
    std::fputs(kUsage, stdout);
    return 0;
}
