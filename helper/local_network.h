#pragma once
// This computer's view of its local networks, for the helper's broadcasts
// (a WiZ scan, a Wake-on-LAN packet) and the addresses of its devices.
#include <boost/asio/ip/address_v4.hpp>
#include <string>
#include <vector>

namespace orvello::helper {

// 255.255.255.255 first, then the broadcast address of every IPv4 interface
// that is up, not loopback and has a mask shorter than 32 bits (made from the
// address and its mask: some set-ups leave an interface's own broadcast
// field unset).
std::vector<boost::asio::ip::address_v4> broadcastAddresses();

// Whether `host` is an IP address or a host name (letters, digits, dots and
// hyphens, at most 253, not starting with a dot or hyphen): what may go into
// an address of a device on the network.
bool isHostText(const std::string& host);

}  // namespace orvello::helper
