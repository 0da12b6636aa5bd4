/*
 * Turns an application's read or write of an account into one checked exchange with the vault
 * service, and reduces the outcome to a status and, for reads, perhaps a value. readThroughService
 * and writeThroughService build a request, call finds this installation and its endpoint, and
 * callVault makes the checks and hands over to callService. The checks run from identity and
 * executable through sizes to the socket folder, so a request that fails one does not reach the
 * connection.
 */
#include "vault/common/vault_service_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/runtime/files.h"
#include "vault/common/vault_identity.h"
#include "vault/common/vault_log.h"
#include "vault/common/vault_status.h"

namespace vaultipc {

namespace {

void logFailure(const CallFailure& failure) {
    systemLog("Orvello secure-service connection failed (%s/%ld).", failure.domain, failure.code);
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes; the type test is needed because
    // directories carry execute bits too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Gives nothing when the application's own path comes back empty; call then answers
// kVaultServiceUnavailable.
std::optional<Installation> ownInstallation() {
    auto self = ownExecutable();
    if (self.empty()) return std::nullopt;
    return installationOfApplication(self);
}

ServiceAnswer call(const wire::Request& request) {
    auto installation = ownInstallation();
    if (!installation) return {std::nullopt, kVaultServiceUnavailable};
    return callVault(*installation, endpointFor(*installation), request, ClientOptions{});
}

}  // namespace

bool usesVaultService() { return runsPackaged(); }

ServiceAnswer callVault(const Installation& installation, const ServiceEndpoint& endpoint, const wire::Request& request,
                        const ClientOptions& givenOptions) {
    // An unsigned (or altered) application has no requirement for the
    // service and does not talk to one; neither does an installation without
    // its service. Neither case is logged.
    auto requirement = requirementFor(VaultIdentity::service());
    if (!requirement) return {std::nullopt, kVaultServiceUnavailable};
    auto executable = installation.serviceExecutable();
    if (!isExecutableFile(executable)) return {std::nullopt, kVaultServiceUnavailable};
    // An account or a value the service would refuse for its size cannot
    // even travel.
    if (request.account.empty() || request.account.size() > wire::kMaxAccountBytes) {
        return {std::nullopt, kVaultBadParameter};
    }
    // An empty value passes: only sizes above the limit are refused, so 65536 bytes still travel
    // and 65537 do not.
    if (request.value && request.value->size() > wire::kMaxValueBytes) return {std::nullopt, kVaultBadParameter};

    if (endpoint.folder.empty()) {
        logFailure({"folder", ENOENT});
        return {std::nullopt, kVaultServiceUnavailable};
    }
    if (auto error =
            brindle::files::ensurePrivateFolder(endpoint.folder, brindle::files::ExistingFolder::mustBePrivate)) {
        logFailure({"folder", error.value()});
        return {std::nullopt, kVaultServiceUnavailable};
    }
    // The copy lets the executable just checked replace whatever serviceExecutable the caller's
    // options held.
    ClientOptions options = givenOptions;
    options.serviceExecutable = executable;
    // The check borrows requirement from this stack frame, so it must not be used after this
    // function returns.
    auto check = [&requirement](const sock::Peer& peer) { return checkProcess(peer, *requirement); };
    auto result = callService(endpoint, check, request, options);
    if (!result.reply) {
        logFailure(result.failure);
        return {std::nullopt, kVaultServiceUnavailable};
    }
    return {std::move(result.reply->value), result.reply->status};
}

ServiceAnswer readThroughService(const std::string& account, bool interactive) {
    wire::Request request;
    request.operation = wire::Operation::read;
    request.account = account;
    request.interactive = interactive;
    return call(request);
}

std::int32_t writeThroughService(const std::string& account, const std::optional<std::string>& value) {
    wire::Request request;
    request.operation = wire::Operation::write;
    request.account = account;
    request.value = value;
    return call(request).status;
}

}  // namespace vaultipc
