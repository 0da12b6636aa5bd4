// A sync server for other TLS-PSK clients to talk to.
//
//   sync-test-host [--port N] --key HEX
//
// Starts a SyncServer without advertising on 127.0.0.1 (port N, or one the
// system picks) for a pairing whose 32-byte key is HEX, prints the port on
// its first line and the derived pre-shared key in hex on its second, and
// answers every hello with a fixed state. Runs until SIGTERM or SIGINT.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/runtime/crypto.h"
#include "core/sync/sync_server.h"

int main(int argc, char** argv) {
    std::optional<brindle::crypto::Bytes> key;
    unsigned long port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--key") == 0)
            key = brindle::crypto::fromHex(argv[i + 1]);
        else if (std::strcmp(argv[i], "--port") == 0)
            port = std::strtoul(argv[i + 1], nullptr, 10);
    }
    if (!key || key->size() != brindle::SyncPairing::kKeyBytes || port > 65535) {
        std::cerr << "usage: sync-test-host [--port N] --key <64 hex digits>\n";
        return 2;
    }
    boost::asio::io_context io;
    auto store = std::make_shared<brindle::MemorySecretStore>(
        brindle::SyncPairing{"sync-test-host", "Test Host", *key}.stored());
    brindle::SyncServerBuilders builders;
    builders.listenAddress = boost::asio::ip::make_address("127.0.0.1");
    builders.listenPort = static_cast<std::uint16_t>(port);
    brindle::SyncServer server(io.get_executor(), store, builders);
    server.snapshot = [] {
        return brindle::SyncState{"Test Host", "1", std::string(R"({"rooms":[]})"), "", false, std::nullopt};
    };
    server.start(false);
    if (!server.port()) {
        std::cerr << "sync-test-host: cannot listen on port " << port << "\n";
        return 1;
    }
    std::cout << *server.port() << "\n"
              << brindle::crypto::hex(brindle::SyncTransport::preSharedKey(*key)) << std::endl;
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server.stop();
        io.stop();
    });
    io.run();
    return 0;
}
