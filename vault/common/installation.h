#pragma once
// Where the deliverables live, and where they meet.
//
// An installation is a prefix folder holding the application at
// "<prefix>/bin/orvello" and the vault service at
// "<prefix>/libexec/orvello/orvello-vault", each with its signature file
// beside it (what `cmake --install` lays out). The application runs
// "packaged" exactly when its own executable sits in "<prefix>/bin" of a
// prefix that has the "libexec/orvello" folder; the build tree's "build/bin"
// has no such folder, so the application there keeps its secrets in-process.
// An installation whose service executable is missing is still packaged: its
// vault calls then fail.
//
// The service of an installation listens on
// "<folder>/vault-<tag>.sock", where <folder> is "$XDG_RUNTIME_DIR/orvello",
// or, without a runtime folder, ".orvello-runtime" in the user's home ($HOME,
// else the home of the user's account); the folder is private to the user
// (0700), and <tag> is derived from the build's signing key and the prefix, so
// every installation reaches its own service.
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vaultipc {

struct Installation {
    std::filesystem::path prefix;

    std::filesystem::path serviceExecutable() const;
};

// The installation an application executable at `executable` belongs to.
std::optional<Installation> installationOfApplication(const std::filesystem::path& executable);
// The installation of a service executable at `executable`
// ("<prefix>/libexec/orvello/orvello-vault").
std::optional<Installation> installationOfService(const std::filesystem::path& executable);

// The file this process runs (resolved, absolute); empty when unknown.
std::filesystem::path ownExecutable();
// Whether this application runs from an installation (decided afresh at every call).
bool runsPackaged();

struct ServiceEndpoint {
    std::filesystem::path folder;       // private runtime folder
    std::filesystem::path socket;       // where the service listens
    std::filesystem::path startLock;    // held shared while connecting, exclusive while starting or ending a service
    std::filesystem::path serviceLock;  // held by the running service for its whole life
};

// The folder in the user's home that stands in for a missing runtime folder.
inline constexpr const char* kHomeRuntimeFolder = ".orvello-runtime";
// The user's private folder for the vault's socket and locks (see above);
// empty when neither a runtime folder nor a home is known.
std::filesystem::path runtimeFolder();
// The endpoint of an installation's service in the runtime folder.
ServiceEndpoint endpointFor(const Installation& installation);
// The same names inside a given folder (for tests).
ServiceEndpoint endpointIn(const std::filesystem::path& folder, const Installation& installation);

// Opens (creating 0600) a lock file inside a prepared folder; -1 on failure.
int openLockFile(const std::filesystem::path& path);

}  // namespace vaultipc
