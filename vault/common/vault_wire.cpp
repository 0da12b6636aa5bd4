/*
 * Turns hello, busy, request and reply messages into payload bytes and back, without the frame's
 * length prefix. Encoders append fields through a Writer and decoders take them in the same order
 * through a Reader, so a change to the field order on one side needs the same change in its
 * partner. Nothing here keeps state between messages: the caller carries the nonce from the hello
 * into the request and tells decodeReply which operation it asked for.
 */
#include "vault/common/vault_wire.h"

namespace vaultipc::wire {
namespace {

class Writer {
public:
    void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u16(std::uint16_t value) {
        byte(static_cast<std::uint8_t>(value >> 8));
        byte(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<std::uint8_t>(value >> shift));
    }
    void bytes(std::string_view data) { out_.append(data); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads fields in order; any read past the end marks the whole payload bad.
class Reader {
public:
    // Keeps only a view, so the payload must outlive the Reader; bytes returns copies that may
    // outlast both.
    explicit Reader(std::string_view in) : in_(in) {}

    std::optional<std::uint8_t> byte() {
        if (in_.size() < 1) return std::nullopt;
        auto value = static_cast<std::uint8_t>(in_[0]);
        in_.remove_prefix(1);
        return value;
    }
    // Values above 1 are refused rather than read as true, so a flag has one accepted form for
    // each meaning.
    std::optional<bool> flag() {
        auto value = byte();
        if (!value || *value > 1) return std::nullopt;
        return *value == 1;
    }
    std::optional<std::uint16_t> u16() {
        auto high = byte();
        auto low = byte();
        if (!high || !low) return std::nullopt;
        return static_cast<std::uint16_t>((*high << 8) | *low);
    }
    std::optional<std::uint32_t> u32() {
        if (in_.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        // The cast stops a signed char from spreading its sign bit: byte 0xCE must add 206, not
        // -50.
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(in_[i]);
        in_.remove_prefix(4);
        return value;
    }
    std::optional<std::string> bytes(std::size_t count) {
        if (in_.size() < count) return std::nullopt;
        std::string value(in_.substr(0, count));
        in_.remove_prefix(count);
        return value;
    }
    bool atEnd() const { return in_.empty(); }

private:
    std::string_view in_;
};

bool accountFits(std::string_view account) { return !account.empty() && account.size() <= kMaxAccountBytes; }

}  // namespace

std::string encodeBusy() { return std::string(1, static_cast<char>(Kind::busy)); }

// The whole payload is compared, so a busy byte with anything after it is not busy.
bool isBusy(std::string_view payload) { return payload == encodeBusy(); }

std::string encodeHello(const Hello& hello) {
    Writer out;
    out.byte(static_cast<std::uint8_t>(Kind::hello));
    out.byte(kVersion);
    // No length goes before the nonce: decodeHello takes exactly kNonceBytes, so a nonce of
    // another size would not decode.
    out.bytes(hello.nonce);
    return out.take();
}

std::optional<Hello> decodeHello(std::string_view payload) {
    Reader in(payload);
    auto kind = in.byte();
    auto version = in.byte();
    if (!kind || *kind != static_cast<std::uint8_t>(Kind::hello) || !version || *version != kVersion) {
        return std::nullopt;
    }
    auto nonce = in.bytes(kNonceBytes);
    if (!nonce || !in.atEnd()) return std::nullopt;
    return Hello{std::move(*nonce)};
}

std::optional<std::string> encodeRequest(const Request& request) {
    // The nonce has to be filled in from the hello before this call; with the default empty one
    // nothing is encoded.
    if (request.nonce.size() != kNonceBytes || !accountFits(request.account)) return std::nullopt;
    if (request.value && request.value->size() > kMaxValueBytes) return std::nullopt;
    Writer out;
    bool reading = request.operation == Operation::read;
    out.byte(static_cast<std::uint8_t>(reading ? Kind::readRequest : Kind::writeRequest));
    out.bytes(request.nonce);
    // One byte serves both kinds: interactive for a read, the presence of a value for a write. A
    // write of 5 bytes to a 3-byte account takes 1+16+1+2+3+4+5 = 32 bytes.
    out.byte(reading ? request.interactive : request.value.has_value());
    out.u16(static_cast<std::uint16_t>(request.account.size()));
    out.bytes(request.account);
    if (!reading && request.value) {
        out.u32(static_cast<std::uint32_t>(request.value->size()));
        out.bytes(*request.value);
    }
    return out.take();
}

std::optional<Request> decodeRequest(std::string_view payload) {
    Reader in(payload);
    auto kind = in.byte();
    if (!kind) return std::nullopt;
    Request request;
    if (*kind == static_cast<std::uint8_t>(Kind::readRequest)) {
        request.operation = Operation::read;
    } else if (*kind == static_cast<std::uint8_t>(Kind::writeRequest)) {
        request.operation = Operation::write;
    } else {
        return std::nullopt;
    }
    auto nonce = in.bytes(kNonceBytes);
    auto flag = in.flag();
    auto accountSize = in.u16();
    // The three reads are tested together before their results are used, since a read after a
    // failed one may return misplaced bytes.
    if (!nonce || !flag || !accountSize || *accountSize == 0 || *accountSize > kMaxAccountBytes) return std::nullopt;
    auto account = in.bytes(*accountSize);
    if (!account) return std::nullopt;
    request.nonce = std::move(*nonce);
    request.account = std::move(*account);
    if (request.operation == Operation::read) {
        request.interactive = *flag;
    } else if (*flag) {
        // Flag 1 with length 0 gives an empty value, whereas flag 0 leaves no value at all; the
        // two stay distinct.
        auto valueSize = in.u32();
        if (!valueSize || *valueSize > kMaxValueBytes) return std::nullopt;
        auto value = in.bytes(*valueSize);
        if (!value) return std::nullopt;
        request.value = std::move(*value);
    }
    if (!in.atEnd()) return std::nullopt;
    return request;
}

std::optional<std::string> encodeReply(Operation operation, const Reply& reply) {
    Writer out;
    if (operation == Operation::write) {
        out.byte(static_cast<std::uint8_t>(Kind::writeReply));
        // The cast keeps the bit pattern: -50 travels as FF FF FF CE, and decodeReply casts it
        // back to -50. A value set on a write reply is left out.
        out.u32(static_cast<std::uint32_t>(reply.status));
        return out.take();
    }
    if (reply.value && reply.value->size() > kMaxValueBytes) return std::nullopt;
    out.byte(static_cast<std::uint8_t>(Kind::readReply));
    out.u32(static_cast<std::uint32_t>(reply.status));
    out.byte(reply.value.has_value());
    if (reply.value) {
        out.u32(static_cast<std::uint32_t>(reply.value->size()));
        out.bytes(*reply.value);
    }
    return out.take();
}

std::optional<Reply> decodeReply(Operation operation, std::string_view payload) {
    Reader in(payload);
    auto kind = in.byte();
    auto expected = operation == Operation::read ? Kind::readReply : Kind::writeReply;
    if (!kind || *kind != static_cast<std::uint8_t>(expected)) return std::nullopt;
    auto status = in.u32();
    if (!status) return std::nullopt;
    Reply reply;
    reply.status = static_cast<std::int32_t>(*status);
    if (operation == Operation::read) {
        auto hasValue = in.flag();
        if (!hasValue) return std::nullopt;
        if (*hasValue) {
            auto valueSize = in.u32();
            // The size is tested before bytes copies anything, so an oversized claim costs no
            // allocation.
            if (!valueSize || *valueSize > kMaxValueBytes) return std::nullopt;
            auto value = in.bytes(*valueSize);
            if (!value) return std::nullopt;
            reply.value = std::move(*value);
        }
    }
    if (!in.atEnd()) return std::nullopt;
    return reply;
}

}  // namespace vaultipc::wire
