#pragma once
// The first code of the application process: the two check commands, the
// single-instance rule, then the application.
//
// Order, over every argument (the program path takes part in the search):
//  1. The first "--vault-check" that has an argument after it runs the vault
//     check with that argument, unchanged; status 0 when it returns, 1 with
//     "Orvello secure-storage check failed: <sentence>\n" when it throws. A
//     trailing "--vault-check" is ignored. Only the first one counts.
//  2. Any "--self-test" runs the built-in checks; 0, or 1 with
//     "Orvello checks failed: <sentence>\n".
//  3. The core library's developer transcripts ("--selftest-transport",
//     "--selftest-mapper", "--selftest-infrared", "--diagnose"): the first
//     one asked for runs and its status is the process's.
//  4. When another copy of the application runs, it is brought to the front
//     and handed the first "orvello-auth:" argument, if any (a browser
//     sign-in's callback); this process then ends with 0 without starting
//     anything.
//  5. Otherwise the application runs; its status is the process's.
// Each failure line goes to `errors` as one piece of text; success prints
// nothing of the entry's own. Check commands work while a copy runs.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvello {

// What the entry starts. The check operations throw on failure (their
// message is the sentence written); the others do not fail.
class EntryServices {
public:
    virtual ~EntryServices() = default;
    virtual void runVaultCheck(const std::string& action) = 0;
    virtual void runSelfTest() = 0;
    // Runs the transcript the arguments ask for and answers its status, or
    // nothing when they ask for none. By default the core library's
    // SelfTest, writing to standard output and its failures to `errors`.
    virtual std::optional<int> runTranscript(const std::vector<std::string>& arguments, std::ostream& errors);
    // True when another running copy was found, fronted and handed
    // `authCallback` (when given).
    virtual bool handOffToRunningCopy(const std::optional<std::string>& authCallback) = 0;
    // Runs the application until it ends; answers the exit status.
    virtual int runApplication(const std::optional<std::string>& authCallback) = 0;
};

// The first argument that is a browser sign-in's callback address.
std::optional<std::string> authCallbackArgument(const std::vector<std::string>& arguments);

// Runs the entry over `arguments` (argv, the program path included) and
// answers the process's exit status.
int runProcessEntry(const std::vector<std::string>& arguments, EntryServices& services, std::ostream& errors);

}  // namespace orvello
