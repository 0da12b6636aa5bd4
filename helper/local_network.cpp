/*
 * Works out the IPv4 addresses a broadcast is sent to, and judges the address and name text that
 * comes in for a device. The functions share no state and can be called in any order.
 */
#include "helper/local_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/ip/address.hpp>

#include "core/runtime/text.h"
#include "helper/request_error.h"

namespace orvello::helper {

std::vector<boost::asio::ip::address_v4> broadcastAddresses() {
    std::vector<boost::asio::ip::address_v4> addresses{boost::asio::ip::address_v4::broadcast()};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (auto* item = list; item; item = item->ifa_next) {
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
        if (!(item->ifa_flags & IFF_BROADCAST) || !(item->ifa_flags & IFF_UP) || (item->ifa_flags & IFF_LOOPBACK))
            continue;
        if (!item->ifa_netmask) continue;
        auto address = ntohl(reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr);
        auto mask = ntohl(reinterpret_cast<sockaddr_in*>(item->ifa_netmask)->sin_addr.s_addr);
        // With no host bits, address | ~mask would be the interface's own address.
        if (mask == 0xffffffffu) continue;
        addresses.push_back(boost::asio::ip::address_v4(address | ~mask));
    }
    ::freeifaddrs(list);
    return addresses;
}

bool isHostText(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    boost::system::error_code error;
    // The form with an error code does not throw on text that is no address. An IPv6 address has
    // to pass here, since its colons fail the character check below.
    boost::asio::ip::make_address(host, error);
    if (!error) return true;
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
               std::string::npos &&
           host.front() != '-' && host.front() != '.';
}

std::optional<std::string> deviceNameOf(const brindle::Json& body, bool emptyAllowed, std::string_view noun) {
    const brindle::Json* name = brindle::json::member(body, "name");
    if (!name || name->is_null()) return std::nullopt;
    const std::string what = std::string(noun) + " name";
    if (!name->is_string()) throw RequestError(400, "Enter the " + what + " as text.");
    auto checked = brindle::text::checkName(name->get_ref<const std::string&>(), kMaxDeviceName);
    if (checked.fault == brindle::text::NameFault::none) return std::string(checked.name);
    // Other faults, and a blank name where none is allowed, go on to the throw.
    if (checked.fault == brindle::text::NameFault::blank && emptyAllowed) return std::string();
    throw RequestError(400, brindle::text::nameFaultSentence(checked.fault, what, kMaxDeviceName));
}

}  // namespace orvello::helper
