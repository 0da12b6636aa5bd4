/*
 * Starts the desktop's link handler as a child process and leaves a detached thread to collect its
 * exit status, so the caller is not held up.
 */
#include "app/cloud/browser_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace orvello {

bool XdgBrowserOpener::open(const std::string& address) {
    if (!address.starts_with("https://") && !address.starts_with("http://")) return false;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // The process id is captured by value because open() has usually returned by then. Without the
    // wait, the finished child would stay behind as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

}  // namespace orvello
