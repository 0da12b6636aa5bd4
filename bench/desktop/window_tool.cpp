// The desktop benchmarks' hands on their X display (there is no window
// manager: top-level windows are the root window's children).
//
//   bench_window_tool start TITLE SECONDS COMMAND [ARGUMENT...]
//     starts COMMAND (its standard output on this tool's standard error) and
//     prints "pid <pid>" at once, then "mapped <ms>", the time from the start
//     until a top-level window named TITLE was mapped, and ends, leaving
//     COMMAND running. Exit status 1 when COMMAND ended or
//     SECONDS passed first.
//   bench_window_tool close TITLE SECONDS
//     asks the mapped top-level window named TITLE to close, as a window
//     manager's close button does (WM_DELETE_WINDOW), and waits until it is
//     unmapped. Exit status 1 when there is no such window or it stays.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Steady = std::chrono::steady_clock;

std::string titleOf(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

Window mappedWindowNamed(Display* display, const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            titleOf(display, children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// Waits for the next X event until `deadline`; false when it passed.
bool nextEvent(Display* display, XEvent& event, Steady::time_point deadline) {
    while (!XPending(display)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 200)));
    }
    XNextEvent(display, &event);
    return true;
}

int startCommand(Display* display, const std::string& title, int seconds, char** command) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    auto began = Steady::now();
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::close(ConnectionNumber(display));
        // Its output goes where this tool's messages go, so a caller reading
        // this tool's output does not wait for the program's end.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    std::printf("pid %d\n", static_cast<int>(child));
    std::fflush(stdout);
    auto deadline = began + std::chrono::seconds(seconds);
    XEvent event;
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "bench_window_tool: %s ended before its window \"%s\" was mapped\n", command[0],
                         title.c_str());
            return 1;
        }
        if (!nextEvent(display, event, deadline)) {
            std::fprintf(stderr, "bench_window_tool: no window \"%s\" was mapped within %d s\n", title.c_str(),
                         seconds);
            return 1;
        }
        if (event.type == MapNotify && titleOf(display, event.xmap.window) == title) break;
    }
    auto ms = std::chrono::duration<double, std::milli>(Steady::now() - began).count();
    std::printf("mapped %.1f\n", ms);
    return 0;
}

int closeWindow(Display* display, const std::string& title, int seconds) {
    Window window = mappedWindowNamed(display, title);
    if (!window) {
        std::fprintf(stderr, "bench_window_tool: no mapped window \"%s\"\n", title.c_str());
        return 1;
    }
    XSelectInput(display, window, StructureNotifyMask);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XFlush(display);
    auto deadline = Steady::now() + std::chrono::seconds(seconds);
    XEvent event;
    while (nextEvent(display, event, deadline))
        if (event.type == UnmapNotify || event.type == DestroyNotify) return 0;
    std::fprintf(stderr, "bench_window_tool: the window \"%s\" did not close within %d s\n", title.c_str(), seconds);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "start") == 0 && argc < 5)) {
        std::fprintf(stderr, "usage: bench_window_tool start TITLE SECONDS COMMAND... | close TITLE SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_window_tool: no display\n");
        return 2;
    }
    std::string command = argv[1];
    int seconds = std::atoi(argv[3]);
    int status = command == "start"   ? startCommand(display, argv[2], seconds, argv + 4)
                 : command == "close" ? closeWindow(display, argv[2], seconds)
                                      : 2;
    XCloseDisplay(display);
    return status;
}
