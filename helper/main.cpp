// The camera helper: the application's "cameras" companion.
//
// It reads one JSON start message to the end of its standard input
// ({"session", "key", "parentPid"}), serves HTTP on 127.0.0.1:18788 only, and
// ends on SIGTERM or SIGINT, or when the process "parentPid" is gone; before
// it ends it stops its ffmpeg children and lets them finish open clips. It
// writes nothing but fixed lines to standard error (no credential, no
// address). Exit status 2: no usable start message; 3: the port could not be
// had; 4: the private folder cannot be used: it cannot be made, or it is a
// link or reached through one however the path is spelled ("<link>/.",
// "<link>/sub"), no folder or another user's (the application tells its user
// so). Its own folder is narrowed to 0700 without following a link, and
// opened once: the state, the clips and every other file in it are reached
// through that descriptor, never through its path again.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/gateway/loopback_server.h"
#include "core/runtime/files.h"
#include "helper/helper_service.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = brindle::json;
using namespace orvello::helper;

constexpr std::uint16_t kPort = 18788;
constexpr std::size_t kMaxStartMessage = 65536;

void say(const char* line) { std::fprintf(stderr, "orvello-helper: %s\n", line); }

std::optional<std::string> readStartMessage() {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxStartMessage) return std::nullopt;
    }
    return text;
}

fs::path tool(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value && *value ? fs::path(value) : fs::path(fallback);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    // Clips, state and uploads are the user's own.
    ::umask(077);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    auto text = readStartMessage();
    auto message = text ? json::parseObject(*text) : std::nullopt;
    auto session = message ? json::text(*message, "session") : std::nullopt;
    auto keyText = message ? json::text(*message, "key") : std::nullopt;
    std::int64_t parentPid = 0;
    if (message) parentPid = json::integer(*message, "parentPid").value_or(0);
    auto key = keyText ? StateStore::decodeKey(*keyText) : std::nullopt;
    if (!session || session->empty() || session->size() > 1024 || !key || parentPid <= 1 || parentPid > INT32_MAX) {
        say("the start message is missing or malformed");
        return 2;
    }
    // The parent is watched through its pidfd: the helper ends when it goes.
    int parentFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(parentPid), 0));
    if (parentFd < 0) {
        say("the application that started the helper is gone");
        return 0;
    }

    const char* privateDir = std::getenv("ORVELLO_PRIVATE_DIR");
    fs::path folder = privateDir && *privateDir ? fs::path(privateDir) : fs::current_path();
    // Checked and opened once: everything in it is then reached through
    // this descriptor, whatever is put at its path later.
    std::optional<PrivateFolder> opened;
    if (!brindle::files::ensurePrivateFolder(folder, brindle::files::ExistingFolder::narrowOwn))
        opened = PrivateFolder::open(folder);
    if (!opened) {
        say("the private folder cannot be used");
        return 4;
    }

    asio::io_context io;
    ServiceSettings settings;
    settings.session = *session;
    settings.privateFolder = *opened;
    settings.tools = {tool("ORVELLO_FFMPEG", "/usr/bin/ffmpeg"), tool("ORVELLO_FFPROBE", "/usr/bin/ffprobe")};
    auto service = std::make_shared<HelperService>(io.get_executor(), settings, StateStore(*opened, *key));

    brindle::LoopbackHTTPServer server(
        io.get_executor(), [service](brindle::HTTPRequest request) { return service->handle(std::move(request)); });
    int exitCode = 0;
    bool ending = false;
    auto end = [&] {
        if (ending) return;
        ending = true;
        server.stop();
        brindle::spawn(
            io.get_executor(),
            [](std::shared_ptr<HelperService> service) -> brindle::Task<void> {
                co_await service->shutdown();
            }(service),
            [&io](std::exception_ptr) { io.stop(); });
    };
    server.start(kPort, [&](boost::system::result<std::uint16_t> port) {
        if (!port || *port != kPort) {
            say("127.0.0.1:18788 is not free");
            exitCode = 3;
            end();
        }
    });

    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) end();
    });
    asio::posix::stream_descriptor parent(io, parentFd);
    parent.async_wait(asio::posix::stream_descriptor::wait_read, [&](const boost::system::error_code& error) {
        if (!error) end();
    });

    io.run();
    return exitCode;
}
