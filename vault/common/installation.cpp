/*
 * Works out from an executable's path which installation it belongs to, and from that the names
 * under which client and service meet. Both path parsers must arrive at the same prefix, because
 * the prefix is hashed into the socket and lock names. Nothing is cached: the running file,
 * folders and environment are looked up at each call. Unknown results come back as an empty
 * optional or path.
 */
#include "vault/common/installation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "vault/common/code_signature.h"

namespace vaultipc {

namespace fs = std::filesystem;

namespace {

bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

fs::path Installation::serviceExecutable() const { return prefix / "libexec" / "orvello" / "orvello-vault"; }

std::optional<Installation> installationOfApplication(const fs::path& executable) {
    // A trailing slash leaves the filename empty; without this test "/opt/orvello/bin/" would pass
    // as an executable inside "bin".
    if (!executable.is_absolute() || executable.filename().empty()) return std::nullopt;
    auto bin = executable.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    Installation installation{bin.parent_path()};
    if (!isFolder(installation.prefix / "libexec" / "orvello")) return std::nullopt;
    return installation;
}

std::optional<Installation> installationOfService(const fs::path& executable) {
    if (!executable.is_absolute() || executable.filename() != "orvello-vault") return std::nullopt;
    auto folder = executable.parent_path();
    if (folder.filename() != "orvello" || folder.parent_path().filename() != "libexec") return std::nullopt;
    return Installation{folder.parent_path().parent_path()};
}

fs::path ownExecutable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

bool runsPackaged() {
    auto self = ownExecutable();
    return !self.empty() && installationOfApplication(self).has_value();
}

ServiceEndpoint endpointIn(const fs::path& folder, const Installation& installation) {
    // The zero byte separates key from prefix, which as a path cannot contain one. Eight digest
    // bytes become 16 hex digits, so the socket is "vault-", 16 digits and ".sock". Changing these
    // bytes makes client and service look for different sockets.
    std::string material(buildSigningKey());
    material.push_back('\0');
    material += installation.prefix.native();
    auto digest = brindle::crypto::sha256(material);
    digest.resize(8);
    std::string name = "vault-" + brindle::crypto::hex(digest);
    return ServiceEndpoint{folder, folder / (name + ".sock"), folder / (name + ".lock"),
                           folder / (name + ".service-lock")};
}

fs::path runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return fs::path(runtime) / "orvello";
    // Without a runtime folder, a private folder in the user's own home: never
    // a name in a shared folder, which another user could take first.
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return fs::path(home) / kHomeRuntimeFolder;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing account also returns 0, with found left null. The strings of entry live in buffer,
    // so the path is built before it goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir) / kHomeRuntimeFolder;
    }
    return {};
}

ServiceEndpoint endpointFor(const Installation& installation) { return endpointIn(runtimeFolder(), installation); }

// O_NOFOLLOW refuses a symbolic link as the last component; O_CLOEXEC keeps an executed program
// from inheriting the descriptor and, with it, the flock.
int openLockFile(const fs::path& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }

}  // namespace vaultipc
