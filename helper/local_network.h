#pragma once
// This computer's view of its local networks, for the helper's broadcasts
// (a WiZ scan, a Wake-on-LAN packet), and the checks of what a page gives
// for one of its devices: its address and its name.
#include <boost/asio/ip/address_v4.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/json.h"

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

// The longest name a page may give a device, in characters as a person
// counts them (grapheme clusters), whatever their bytes.
inline constexpr std::size_t kMaxDeviceName = 80;

// The "name" of an add's `body` (a camera's, a WiZ light's, a Fire TV's, the
// LG television's: one rule for all, brindle::text::checkName, checked before
// the device is asked): nothing when it is missing or null; else the name
// without the blanks at both ends. A blank one (nothing that shows) is the
// empty text when `emptyAllowed` (its caller's default then follows), and
// refused otherwise. `noun` names the name in the sentences ("camera" gives
// "camera name"). Throws RequestError 400, with a sentence of what is wrong
// (brindle::text::nameFaultSentence but the first):
//   not a text:          "Enter the camera name as text."
//   blank:               "Enter a camera name; it cannot be blank." (also U+2800 alone)
//   a control character: "Enter a camera name without control characters, such as tabs or line breaks."
//                        (also a line separator inside, or a lone surrogate, which the
//                        body's reader reads as U+FFFD)
//   too long:            "Enter a camera name of at most 80 characters." (counted as a person counts
//                        them, whatever their bytes; the body's own limit bounds those)
std::optional<std::string> deviceNameOf(const brindle::Json& body, bool emptyAllowed, std::string_view noun);

}  // namespace orvello::helper
