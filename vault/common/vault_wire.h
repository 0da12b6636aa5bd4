#pragma once
// The messages of the vault socket protocol.
//
// Every message travels as a frame: a 4-byte big-endian length followed by
// that many payload bytes. A frame longer than kMaxMessageBytes is refused
// before anything is allocated for it. One connection carries one exchange:
//
//   service -> client   hello         kind 1, version 1, 16-byte nonce
//   client  -> service  read request  kind 2, nonce, interactive (0|1),
//                                     account (u16 length + bytes)
//                    or write request kind 3, nonce, has-value (0|1),
//                                     account (u16 length + bytes),
//                                     [value (u32 length + bytes)]
//   service -> client   read reply    kind 4, status (i32), has-value (0|1),
//                                     [value (u32 length + bytes)]
//                    or write reply   kind 5, status (i32)
//   service -> client   busy          kind 6 (alone), in place of a hello or a
//                                     reply: the service made room for other
//                                     callers and did not act on this
//                                     connection; the client may call again
//
// Integers are big-endian. The request repeats the hello's nonce, so a request
// is known to have been written after the service checked its caller. A
// payload that does not decode exactly (unknown kind, a flag other than 0 or
// 1, a length past the end, trailing bytes, an empty or over-long account, a
// value over kMaxValueBytes) is refused as a whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vault/common/vault_status.h"

namespace vaultipc::wire {

inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kMaxAccountBytes = 1024;
// The largest secret the vault keeps (the store's own limit).
inline constexpr std::size_t kMaxValueBytes = kVaultMaxValueBytes;
// The largest frame either side accepts: the largest write request, rounded up.
inline constexpr std::size_t kMaxMessageBytes = kMaxValueBytes + 2048;
inline constexpr std::uint8_t kVersion = 1;

enum class Kind : std::uint8_t {
    hello = 1,
    readRequest = 2,
    writeRequest = 3,
    readReply = 4,
    writeReply = 5,
    busy = 6,
};

struct Hello {
    std::string nonce;  // kNonceBytes bytes
};

enum class Operation { read, write };

struct Request {
    Operation operation = Operation::read;
    std::string nonce;
    std::string account;
    bool interactive = false;          // read only
    std::optional<std::string> value;  // write only: nothing removes the item
};

struct Reply {
    std::int32_t status = 0;
    std::optional<std::string> value;  // read only
};

std::string encodeBusy();
bool isBusy(std::string_view payload);

std::string encodeHello(const Hello& hello);
std::optional<Hello> decodeHello(std::string_view payload);

// Requests and replies that do not fit the limits above cannot be encoded:
// the encoders give nothing for them.
std::optional<std::string> encodeRequest(const Request& request);
std::optional<Request> decodeRequest(std::string_view payload);

std::optional<std::string> encodeReply(Operation operation, const Reply& reply);
// Decodes a reply to the given operation; a reply of the other kind is refused.
std::optional<Reply> decodeReply(Operation operation, std::string_view payload);

}  // namespace vaultipc::wire
