/*
 * Holds the application and service identifiers and decides which account names the vault accepts.
 * The service identifier is derived from the application's, so both change together. Account
 * checks peel off an optional isolation prefix, then compare the rest exactly with the fixed list.
 */
#include "vault/common/vault_identity.h"

#include <algorithm>
#include <optional>
#include <vector>

#ifndef ORVELLO_APPLICATION_ID
#define ORVELLO_APPLICATION_ID "net.orvello.Orvello"
#endif

namespace vaultipc {
namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits at '.' into at most three pieces: at most two splits, empty pieces
// dropped (they do not count as splits), the last piece the whole remainder.
std::vector<std::string_view> splitThree(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Stops after two pieces, so dots in the remainder survive:
    // "isolated.0123456789abcdef.cloud.account" ends with "cloud.account".
    for (std::size_t i = 0; i < text.size() && pieces.size() < 2; ++i) {
        if (text[i] != '.') continue;
        if (i > start) pieces.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

const std::string& VaultIdentity::application() {
    static const std::string value = ORVELLO_APPLICATION_ID;
    return value;
}

const std::string& VaultIdentity::service() {
    static const std::string value = application() + ".vault";
    return value;
}

bool VaultIdentity::validAccount(std::string_view account) {
    if (account.starts_with(kIsolatedPrefix)) {
        auto pieces = splitThree(account);
        if (pieces.size() != 3) return false;
        if (pieces[1].size() != 16 || !std::all_of(pieces[1].begin(), pieces[1].end(), isHexDigit)) return false;
        account = pieces[2];
        // Accepted only inside this branch; the bare name fails the lookup below, as does a
        // remainder that is itself isolated.
        if (account == kSelfTestAccount) return true;
    }
    return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

}  // namespace vaultipc
