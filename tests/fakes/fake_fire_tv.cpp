// A Fire TV for the camera helper's tests: the device side of ADB over TCP
// on port 5555 of every address it has. Run it in a network namespace of its
// own.
//
//   fake-fire-tv LOG MODE
//
// MODE "accept": a host key the device does not know is offered to its user
// (the prompt), who accepts it; from then on the key's signature is enough.
// "ignore": the prompt is never answered. "garbage": every connection gets
// bytes that are no ADB packet. "oversized": every connection gets a CNXN
// header that announces a 16 MiB payload. Peers that keep a host waiting
// with valid packets: "chatter" answers the host's CNXN with an OKAY for no
// stream every 200 ms and never completes the handshake; "endless" lets the
// host in without authentication (as a device with it switched off does),
// then answers every shell stream with OKAY and, every 200 ms, a packet for
// another stream and one byte of output, never ending it.
//
// Every event is appended to LOG as one JSON line: {"auth": "signed" |
// "unknown-signature" | "key-offered" | "key-accepted"} and {"shell": the
// command of a "shell:" stream}. The shell knows "echo …", "input keyevent
// N" (224 wakes, 223 sleeps, 26 toggles), "monkey -p PACKAGE …" (the app in
// front), "dumpsys power | grep mWakefulness=", "dumpsys window | grep
// mCurrentFocus" and "pm list packages -3". It prints "ready" once it
// listens and runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/json.h"

namespace {

using brindle::Json;

constexpr std::uint32_t kCnxn = 0x4e584e43, kAuth = 0x48545541, kOpen = 0x4e45504f, kOkay = 0x59414b4f,
                        kWrte = 0x45545257, kClse = 0x45534c43;

std::mutex lock;
std::string logFile;
std::string mode;
std::vector<std::string> acceptedKeys;  // Base64 of the public key structures
bool awake = true;
std::string app = "com.amazon.tv.launcher";

void record(const Json& event) {
    std::lock_guard guard(lock);
    std::ofstream(logFile, std::ios::app) << brindle::json::dump(event) << "\n";
}

void put(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}
std::uint32_t word(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
bool readAll(int fd, char* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::recv(fd, into + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendPacket(int fd, std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const std::string& payload) {
    std::string out;
    std::uint32_t sum = 0;
    for (unsigned char c : payload) sum += c;
    put(out, command);
    put(out, arg0);
    put(out, arg1);
    put(out, static_cast<std::uint32_t>(payload.size()));
    put(out, sum);
    put(out, command ^ 0xffffffffu);
    return sendAll(fd, out + payload);
}

// Whether `signature` signs `token` under the Android RSA public key structure.
bool verifies(const std::string& keyBase64, const std::string& token, const std::string& signature) {
    auto structure = brindle::crypto::fromBase64(keyBase64);
    if (!structure || structure->size() != 524) return false;
    const unsigned char* raw = structure->data();
    BIGNUM* n = BN_lebin2bn(raw + 8, 256, nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, word(raw + 520));
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(make);
    EVP_PKEY_fromdata(make, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    bool ok = false;
    if (pkey) {
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(pkey, nullptr);
        ok = EVP_PKEY_verify_init(check) > 0 && EVP_PKEY_CTX_set_rsa_padding(check, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_CTX_set_signature_md(check, EVP_sha1()) > 0 &&
             EVP_PKEY_verify(check, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(token.data()), token.size()) == 1;
        EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return ok;
}

std::string run(const std::string& command) {
    std::lock_guard guard(lock);
    if (command.rfind("echo ", 0) == 0) return command.substr(5) + "\n";
    if (command.rfind("input keyevent ", 0) == 0) {
        int code = std::atoi(command.c_str() + 15);
        if (code == 224) awake = true;
        if (code == 223) awake = false;
        if (code == 26) awake = !awake;
        return "";
    }
    if (command.rfind("monkey -p ", 0) == 0) {
        app = command.substr(10, command.find(' ', 10) - 10);
        return "  bash arg: -p\nEvents injected: 1\n";
    }
    if (command == "dumpsys power | grep mWakefulness=")
        return std::string("  mWakefulness=") + (awake ? "Awake" : "Asleep") + "\n";
    if (command == "dumpsys window | grep mCurrentFocus")
        return "  mCurrentFocus=Window{5c1f2a u0 " + app + "/" + app + ".MainActivity}\n";
    if (command == "pm list packages -3") return "package:com.netflix.ninja\npackage:com.amazon.firetv.youtube\n";
    return "/system/bin/sh: " + command.substr(0, command.find(' ')) + ": inaccessible or not found\n";
}

void serve(int fd) {
    if (mode == "garbage") {
        sendAll(fd, std::string(64, '\x5a'));
        ::sleep(2);
        ::close(fd);
        return;
    }
    if (mode == "oversized") {
        std::string header;
        put(header, kCnxn);
        put(header, 0x01000001);
        put(header, 4096);
        put(header, 16u << 20);
        put(header, 0);
        put(header, kCnxn ^ 0xffffffffu);
        sendAll(fd, header);
        ::sleep(2);
        ::close(fd);
        return;
    }
    std::string token;
    std::uint32_t nextStream = 100;
    // Valid packets every 200 ms until the host hangs up.
    auto keepTalking = [fd](std::uint32_t local, std::uint32_t remote) {
        for (;;) {
            ::usleep(200 * 1000);
            if (remote == 0 && !sendPacket(fd, kOkay, 7, 0, "")) return;
            if (remote != 0 && (!sendPacket(fd, kWrte, local + 1000, remote + 1000, "x") ||
                                !sendPacket(fd, kWrte, local, remote, "x")))
                return;
        }
    };
    const std::string banner = std::string("device::ro.product.name=mantis;ro.product.model=AFTMM;") +
                               "ro.product.device=mantis;features=" + std::string(1, '\0');
    for (;;) {
        unsigned char head[24];
        if (!readAll(fd, reinterpret_cast<char*>(head), 24)) break;
        std::uint32_t command = word(head), arg0 = word(head + 4), arg1 = word(head + 8), length = word(head + 12);
        if (word(head + 20) != (command ^ 0xffffffffu) || length > (1u << 20)) break;
        std::string payload(length, '\0');
        if (length && !readAll(fd, payload.data(), length)) break;
        if (command == kCnxn && mode == "chatter") {
            keepTalking(0, 0);
            break;
        }
        if (command == kCnxn && mode == "endless") {
            sendPacket(fd, kCnxn, 0x01000001, 256 * 1024, banner);
        } else if (command == kCnxn) {
            auto fresh = brindle::crypto::randomBytes(20);
            token.assign(fresh.begin(), fresh.end());
            sendPacket(fd, kAuth, 1, 0, token);
        } else if (command == kAuth && arg0 == 2) {
            bool known = false;
            {
                std::lock_guard guard(lock);
                for (const auto& key : acceptedKeys)
                    if (verifies(key, token, payload)) known = true;
            }
            record({{"auth", known ? "signed" : "unknown-signature"}});
            if (known) {
                sendPacket(fd, kCnxn, 0x01000001, 256 * 1024, banner);
            } else {
                auto fresh = brindle::crypto::randomBytes(20);
                token.assign(fresh.begin(), fresh.end());
                sendPacket(fd, kAuth, 1, 0, token);
            }
        } else if (command == kAuth && arg0 == 3) {
            record({{"auth", "key-offered"}});
            if (mode != "accept") continue;
            std::string key = payload.substr(0, payload.find_first_of(std::string(" \0", 2)));
            {
                std::lock_guard guard(lock);
                acceptedKeys.push_back(key);
            }
            record({{"auth", "key-accepted"}});
            sendPacket(fd, kCnxn, 0x01000001, 256 * 1024, banner);
        } else if (command == kOpen) {
            std::string service = payload.substr(0, payload.find('\0'));
            std::uint32_t local = ++nextStream;
            if (service.rfind("shell:", 0) != 0) {
                sendPacket(fd, kClse, 0, arg0, "");
                continue;
            }
            std::string line = service.substr(6);
            record({{"shell", line}});
            sendPacket(fd, kOkay, local, arg0, "");
            if (mode == "endless") {
                keepTalking(local, arg0);
                break;
            }
            std::string output = run(line);
            if (!output.empty()) sendPacket(fd, kWrte, local, arg0, output);
            sendPacket(fd, kClse, local, arg0, "");
        }
        // OKAY and CLSE of the host need no answer here.
        (void)arg1;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake-fire-tv LOG accept|ignore|garbage|oversized|chatter|endless\n");
        return 2;
    }
    logFile = argv[1];
    mode = argv[2];
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5555);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
        std::perror("fake-fire-tv: bind");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}
