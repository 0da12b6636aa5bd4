#pragma once
// The ADB wire protocol's pieces, as a host speaks it to a device over TCP:
// packets (a 24-byte little-endian header: command, arg0, arg1, payload
// length, payload byte sum, command ^ 0xffffffff; then the payload) and the
// RSA key a host authenticates with.
//
// A header is checked before its payload is read: a command that is not one
// of ADB's, a magic that does not match, or a payload longer than kMaxPayload
// is refused (nothing more is read from such a peer).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvello::helper::adb {

constexpr std::uint32_t kCnxn = 0x4e584e43;  // "CNXN"
constexpr std::uint32_t kAuth = 0x48545541;  // "AUTH"
constexpr std::uint32_t kOpen = 0x4e45504f;  // "OPEN"
constexpr std::uint32_t kOkay = 0x59414b4f;  // "OKAY"
constexpr std::uint32_t kWrte = 0x45545257;  // "WRTE"
constexpr std::uint32_t kClse = 0x45534c43;  // "CLSE"
constexpr std::uint32_t kVersion = 0x01000001;
constexpr std::uint32_t kMaxPayload = 256 * 1024;
constexpr std::uint32_t kAuthToken = 1, kAuthSignature = 2, kAuthPublicKey = 3;
constexpr std::size_t kHeaderSize = 24;

struct Packet {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::string payload;
};

// The bytes of a packet, header and payload.
std::string encode(const Packet& packet);

struct Header {
    std::uint32_t command, arg0, arg1, length;
};
// The header of 24 bytes; nothing when it is not an ADB header or announces
// more than kMaxPayload.
std::optional<Header> decodeHeader(const std::array<unsigned char, kHeaderSize>& bytes);

// A 2048-bit RSA key of this host.
class HostKey {
public:
    static HostKey generate();
    // From its PEM form (PKCS#8); nothing when the text is not one.
    static std::optional<HostKey> fromPem(const std::string& pem);
    std::string pem() const;
    // The signature of a device's 20-byte token (PKCS#1 v1.5, SHA-1 digest
    // info, the token as the digest).
    std::string sign(const std::string& token) const;
    // The public key as a device stores it: Base64 of Android's RSA public
    // key structure, a blank, a name and a NUL.
    std::string publicKeyText(const std::string& name) const;

    struct Key;

private:
    explicit HostKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

}  // namespace orvello::helper::adb
