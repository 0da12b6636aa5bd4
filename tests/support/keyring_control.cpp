/*
 * Drives the Secret Service on the test session bus: locks, unlocks and inspects the default
 * collection, counts stored items, and suspends the daemon itself. Requests go through one helper
 * that fetches the shared connection, refuses to work outside the test keyring, retries while the
 * daemon settles and turns failures into exceptions. Operations on the default collection first
 * resolve its alias to an object path. Suspending uses process signals instead of the bus, and
 * while it lasts the other operations get no answer.
 */
#include "tests/support/keyring_control.h"

#include <gio/gio.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace testsupport::keyring {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";

// Lets a reply be released on every way out of a function, exceptions included.
struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The caller owns one reference to the returned connection and must drop it; the shared connection
// itself lives on.
GDBusConnection* bus() {
    if (!available()) throw std::runtime_error("not inside with-keyring.sh");
    GError* error = nullptr;
    // The process's shared session connection: a session opened on it stays
    // valid for the calls that follow.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("session bus: " + message);
    }
    return connection;
}

// `parameters` may be a floating value straight from g_variant_new, or null for a method without
// arguments. A reply whose type differs from `replyType` counts as an error and throws.
Variant call(const char* path, const char* interface, const char* method, GVariant* parameters, const char* replyType) {
    GDBusConnection* connection = bus();
    // Kept for retries: a keyring daemon that is still settling answers
    // "unknown method" for a moment after its name is on the bus.
    GVariant* arguments = parameters ? g_variant_ref_sink(parameters) : nullptr;
    GError* error = nullptr;
    GVariant* reply = nullptr;
    // The minute limits when a new attempt may begin; a single attempt can itself wait up to 10 s
    // for its answer.
    auto settled = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!reply) {
        reply = g_dbus_connection_call_sync(connection, kBusName, path, interface, method, arguments,
                                            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        // Any error other than "unknown method" ends the loop at once and is reported below.
        if (reply || std::chrono::steady_clock::now() > settled ||
            !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
            break;
        // GLib expects an empty error pointer for the next attempt.
        g_clear_error(&error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (arguments) g_variant_unref(arguments);
    g_object_unref(connection);
    if (!reply) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(std::string(method) + ": " + message);
    }
    return Variant(reply);
}

std::string defaultCollection() {
    auto reply = call(kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const char* path = nullptr;
    // "&o" borrows the path from the reply, so it is returned as a string copy made before the
    // reply is released.
    g_variant_get(reply.get(), "(&o)", &path);
    // The service answers "/" when the alias points to no collection.
    if (std::string(path) == "/") throw std::runtime_error("no default collection");
    return path;
}

}  // namespace

bool available() {
    // Both the flag and the bus: the flag alone, left in a desktop session's
    // environment, would send tests to the user's own keyring.
    const char* flag = std::getenv("ORVELLO_TEST_KEYRING");
    const char* privateBus = std::getenv("ORVELLO_TEST_KEYRING_BUS");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty private address counts as unset, since otherwise two empty variables would compare
    // equal and pass.
    return flag && std::string(flag) == "1" && privateBus && *privateBus && bus && std::string(bus) == privateBus;
}

void lockDefault() {
    std::string collection = defaultCollection();
    const char* paths[] = {collection.c_str()};
    // "@ao" inserts the ready-made array of one path. The reply is dropped; defaultLocked() tells
    // the resulting state.
    call(kServicePath, kService, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
}

void unlockDefault() {
    std::string collection = defaultCollection();
    const char* password = std::getenv("ORVELLO_TEST_KEYRING_PASSWORD");
    if (!password) throw std::runtime_error("ORVELLO_TEST_KEYRING_PASSWORD is not set");
    // gnome-keyring's own interface unlocks with the password itself; the
    // password travels in a "plain" session of this connection (a private bus).
    auto opened =
        call(kServicePath, kService, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    const char* session = nullptr;
    GVariant* output = nullptr;
    // "v" hands out a new reference that must be dropped, while "&o" only points into `opened`.
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    g_variant_unref(output);
    std::string sessionPath = session;
    // A secret consists of session path, algorithm parameters, value and content type. A "plain"
    // session needs no parameters, hence the element count of 0. The password goes as raw bytes
    // without its terminating null: "abc" is sent as 3 bytes.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", sessionPath.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::string(password).size(), 1), "text/plain");
    // "@" takes over the floating `secret`, so it needs no unref here.
    call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
         g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
    // The shared connection outlives this function, so the session would otherwise stay open with
    // it.
    call(sessionPath.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()");
}

bool defaultLocked() {
    std::string collection = defaultCollection();
    auto reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    GVariant* value = nullptr;
    // The property arrives wrapped in a variant; unpacking "(v)" yields the inner boolean as a new
    // reference.
    g_variant_get(reply.get(), "(v)", &value);
    bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    return locked;
}

// Matches items that carry both attributes with these values. Locked and unlocked matches are
// added up, so one unlocked and two locked items give 3 and locking does not change the count.
std::size_t countItems(const std::string& service, const std::string& account) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    // Building the argument tuple consumes the builder, so it is not cleared separately.
    auto reply = call(kServicePath, kService, "SearchItems", g_variant_new("(a{ss})", &attributes), "(aoao)");
    GVariant* unlocked = g_variant_get_child_value(reply.get(), 0);
    GVariant* locked = g_variant_get_child_value(reply.get(), 1);
    std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    return count;
}

}  // namespace testsupport::keyring

namespace testsupport::keyring {

// SIGSTOP cannot be caught or ignored: the daemon keeps its bus connection but answers nothing, so
// callers run into their own timeouts.
PausedDaemon::PausedDaemon() {
    const char* pid = std::getenv("ORVELLO_TEST_KEYRING_DAEMON_PID");
    if (!available() || !pid) throw std::runtime_error("not inside with-keyring.sh");
    pid_ = std::atoi(pid);
    // atoi gives 0 for text that is no number, and kill() with 0 or a negative pid would signal
    // whole process groups, this test's own for 0. The range check must therefore come first.
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot pause the keyring daemon");
}

// The daemon continues where it stopped and can then handle requests that queued up meanwhile.
PausedDaemon::~PausedDaemon() { ::kill(pid_, SIGCONT); }

}  // namespace testsupport::keyring
