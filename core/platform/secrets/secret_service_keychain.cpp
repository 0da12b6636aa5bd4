/*
 * Runs blocking libsecret calls on worker threads so that a caller waits only for a limited time.
 * Each operation hands bounded() a body; bounded() creates a Job shared by caller and worker, and
 * the worker runs the body with a Call, which connects, searches, unlocks and turns errors into
 * statuses. Within a body the order is open(), search(), unlock(), then the action, since each
 * step uses what the one before it set up. The Job carries the deadline and the cancellable to the
 * worker and the result back. The interaction setting is read once, when an operation starts, so a
 * later change does not affect a call under way.
 */
#include "core/platform/secrets/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brindle::keychain {
namespace {

// The user-interaction setting is one for the whole process.
std::atomic<bool> interactionAllowed{true};

// Both attribute names must match those given to secret_attributes_build() below, or building the
// attributes fails. With SECRET_SCHEMA_NONE the schema name takes part in matching, so changing
// the name would hide items stored earlier.
const SecretSchema* schema() {
    static const SecretSchema value = {
        SecretServiceKeychain::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

// Gives back one GObject reference, so an Object may only wrap a pointer whose reference it owns;
// wrapping a borrowed one would release it once too often.
template <typename T>
struct ObjectUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref<T>>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Frees the list nodes and drops the reference each holds on its item. Pointers taken from the
// list are valid only while the ItemList lives. An empty GList is a null pointer, so `!found` in
// the operations means no match.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// The shared state of one keychain call. The call runs on a worker thread of
// its own while the caller waits for it: when its time is up the caller
// cancels it (libsecret then dismisses an open prompt), and should the service
// still not finish, the caller stops waiting and leaves the worker behind, so
// a caller never waits past its limit whatever the service does.
class Job {
public:
    // The clock starts here, before the worker thread exists, so thread start-up counts against
    // callLimit. The steady clock keeps changes of the system time from stretching or cutting the
    // wait.
    explicit Job(const SecretServiceKeychain::Limits& limits)
        : limits_(limits),
          cancellable_(g_cancellable_new()),
          until_(std::chrono::steady_clock::now() + limits.callLimit) {}

    GCancellable* cancellable() const { return cancellable_.get(); }

    // A prompt is up: the call may take promptLimit from now on.
    void promptStarted() { moveDeadline(limits_.promptLimit, true); }
    // Grants a fresh callLimit for the steps after the prompt. With a callLimit of 10 s and a
    // promptLimit of 60 s, an unlock begun at 1 s moves the deadline to 61 s; if it ends at 30 s,
    // the deadline becomes 40 s.
    void promptEnded() { moveDeadline(limits_.callLimit, false); }

    // Called once by the worker, at its end. If the caller has already given up, the result just
    // stays in the Job until the worker drops the last reference.
    void finish(CopyResult result) {
        {
            std::lock_guard lock(mutex_);
            result_ = std::move(result);
            done_ = true;
        }
        wake_.notify_all();
    }

    // Waits for the result within the limits.
    CopyResult wait() {
        // How long a cancelled call may take to wind up.
        constexpr auto kWindUp = std::chrono::seconds(2);
        // done_ is tested first in every round, so a result that arrives during the wind-up time
        // is still returned. With a callLimit of 10 s and no prompt, the call is cancelled at 10 s
        // and the caller gives up at about 12 s.
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (std::chrono::steady_clock::now() < until_) {
                // May wake early or after the deadline has moved; the loop then compares the clock
                // with the current until_ again.
                wake_.wait_until(lock, until_);
                continue;
            }
            if (!cancelled_) {
                cancelled_ = true;
                until_ = std::chrono::steady_clock::now() + kWindUp;
                // Cancelling runs the connected handlers in this thread, and the worker may need
                // mutex_ for moveDeadline() or finish() meanwhile, so the lock must not be held
                // here.
                lock.unlock();
                g_cancellable_cancel(cancellable_.get());
                lock.lock();
                continue;
            }
            // The service never finished: an unanswered prompt counts as
            // dismissed, anything else as a failed call.
            return {std::nullopt, prompting_ ? kUserCanceled : kInternalError};
        }
        return std::move(result_);
    }

private:
    void moveDeadline(std::chrono::milliseconds limit, bool prompting) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;  // the wind-up time is not extended
            until_ = std::chrono::steady_clock::now() + limit;
            prompting_ = prompting;
        }
        // promptEnded() can bring the deadline forward; without this wake-up the caller would
        // sleep on until the old, later one.
        wake_.notify_all();
    }

    const SecretServiceKeychain::Limits limits_;
    // Created with the Job and never replaced, so both threads may use the pointer without mutex_.
    Object<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // This and the fields below are guarded by mutex_ once the worker runs.
    std::chrono::steady_clock::time_point until_;
    bool prompting_ = false;
    bool cancelled_ = false;
    bool done_ = false;
    CopyResult result_;
};

// No Secret Service on the session bus (or no session bus at all).
bool isServiceMissing(const GError* error) {
    // Error codes are unique only within their domain, so the domain has to be compared first.
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
        default: return false;
    }
}

// The connection or the session it held is gone (the daemon restarted).
bool isConnectionLost(const GError* error) {
    // An unknown object or method points to paths from before a restart that the new daemon does
    // not know.
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
               error->code == G_DBUS_ERROR_UNKNOWN_METHOD;
    return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

// One keychain call: the service connection, the deadline and whether a
// prompt may be shown.
class Call {
public:
    // Keeps only a reference to the Job; the worker's shared pointer must outlive this object, as
    // it does in bounded().
    Call(Job& job, bool promptsAllowed) : job_(job), promptsAllowed_(promptsAllowed) {}

    // Connects (or reuses the process's connection); false with status() set.
    bool open() {
        GError* raw = nullptr;
        // SECRET_SERVICE_NONE asks for no session or collections up front.
        service_.reset(secret_service_get_sync(SECRET_SERVICE_NONE, job_.cancellable(), &raw));
        if (!service_) return fail(raw);
        return true;
    }

    // Every item of this library named `item`.
    bool search(const ItemName& item, ItemList& found) {
        Attributes attributes(secret_attributes_build(schema(), "service", item.service.c_str(), "account",
                                                      item.account.c_str(), nullptr));
        GError* raw = nullptr;
        // SECRET_SEARCH_ALL returns every match rather than just one. Without the unlock and load
        // flags, locked items are listed too, no prompt appears and no secret is fetched yet.
        GList* list = secret_service_search_sync(service_.get(), schema(), attributes.get(), SECRET_SEARCH_ALL,
                                                 job_.cancellable(), &raw);
        // Takes ownership before the error check, so the list is freed on either path.
        found.reset(list);
        if (raw) return fail(raw);
        return true;
    }

    // Makes sure `object` (an item or a collection) is unlocked, asking the
    // user when prompts are allowed.
    bool unlock(GDBusProxy* object, bool locked) {
        if (!locked) return true;
        if (!promptsAllowed_) return fail(kInteractionNotAllowed);
        // A one-node list on the stack, enough for a call that only reads it; it must not be
        // freed.
        GList objects{object, nullptr, nullptr};
        GList* unlocked = nullptr;
        GError* raw = nullptr;
        job_.promptStarted();
        int count = secret_service_unlock_sync(service_.get(), &objects, job_.cancellable(), &unlocked, &raw);
        job_.promptEnded();
        ItemList unlockedList(unlocked);
        if (raw) {
            // A prompt that ran out of time was dismissed.
            bool timedOut = g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            Error error(raw);
            // Handled here because fail(GError*) would turn a cancellation into kInternalError.
            if (timedOut) return fail(kUserCanceled);
            // fail() takes ownership, so the pointer has to be released first or it would be freed
            // twice.
            return fail(error.release());
        }
        // No error but nothing unlocked means that the user closed the prompt.
        if (count <= 0) return fail(kUserCanceled);
        return true;
    }

    SecretService* service() const { return service_.get(); }
    GCancellable* cancellable() const { return job_.cancellable(); }
    Status status() const { return status_; }

    // Always returns false, so that a step can record its status and report failure in one return
    // statement.
    bool fail(Status status) {
        status_ = status;
        return false;
    }

    // Maps a libsecret or D-Bus failure onto a status (and takes `raw`).
    bool fail(GError* raw) {
        Error error(raw);
        // A call can give no result and set no error; that counts as an internal failure.
        if (!error) return fail(kInternalError);
        if (isServiceMissing(error.get()) || isConnectionLost(error.get())) {
            // Start afresh next time: the daemon may be back by then.
            secret_service_disconnect();
            return fail(isServiceMissing(error.get()) ? kNoSuchKeychain : kInternalError);
        }
        if (error->domain == SECRET_ERROR) {
            switch (error->code) {
                // The keychain can be locked again between unlock() and the action, so this can
                // occur even when prompts are allowed.
                case SECRET_ERROR_IS_LOCKED: return fail(promptsAllowed_ ? kAuthFailed : kInteractionNotAllowed);
                // Another program may have deleted the item after the search found it.
                case SECRET_ERROR_NO_SUCH_OBJECT: return fail(kItemNotFound);
                case SECRET_ERROR_ALREADY_EXISTS: return fail(kDuplicateItem);
                default: return fail(kInternalError);
            }
        }
        if (error->domain == G_DBUS_ERROR &&
            (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED))
            return fail(kAuthFailed);
        return fail(kInternalError);
    }

private:
    Job& job_;
    bool promptsAllowed_;
    Object<SecretService> service_;
    Status status_ = kInternalError;
};

// Runs `body` on a worker thread and waits for its answer within the limits.
CopyResult bounded(const SecretServiceKeychain::Limits& limits, bool promptsAllowed,
                   std::function<CopyResult(Call&)> body) {
    // Shared ownership lets the Job outlive this function when the caller gives up and the worker
    // is still stuck in the service.
    auto job = std::make_shared<Job>(limits);
    // The thread is detached because joining it could block without limit. For the same reason it
    // captures by value: the caller's stack may be gone while it still runs, so bodies must not
    // hold references to the caller's arguments either.
    std::thread([job, promptsAllowed, body = std::move(body)] {
        CopyResult result;
        {
            // The inner scope destroys the Call, and with it the service reference, before the
            // waiting caller is woken.
            Call call(*job, promptsAllowed);
            result = body(call);
        }
        job->finish(std::move(result));
    }).detach();
    return job->wait();
}

CopyResult statusOnly(Status status) { return {std::nullopt, status}; }

// The length is passed explicitly, so empty data and embedded zero bytes are kept, which a
// zero-terminated string would cut short.
Value secretValue(std::string_view data) {
    return Value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
}

}  // namespace

bool SecretServiceKeychain::userInteractionAllowed() const { return interactionAllowed.load(); }

// Applies to all objects of this class, as the flag belongs to the process.
void SecretServiceKeychain::setUserInteractionAllowed(bool allowed) { interactionAllowed.store(allowed); }

CopyResult SecretServiceKeychain::copy(const ItemName& item, bool interactive) {
    // Both the caller's flag and the process-wide setting must allow a prompt; otherwise a copy
    // that finds only locked items ends in kInteractionNotAllowed.
    return bounded(limits_, interactive && interactionAllowed.load(), [item](Call& call) -> CopyResult {
        ItemList found;
        if (!call.open() || !call.search(item, found)) return statusOnly(call.status());
        if (!found) return statusOnly(kItemNotFound);
        // An unlocked copy answers without a prompt, should there be several.
        auto* chosen = static_cast<SecretItem*>(found->data);
        // With a locked first match and an unlocked second one, the second is chosen and unlock()
        // returns at once. If all are locked, the first stays chosen and is the one the user is
        // asked about.
        for (GList* each = found.get(); each; each = each->next) {
            auto* candidate = static_cast<SecretItem*>(each->data);
            if (!secret_item_get_locked(candidate)) {
                chosen = candidate;
                break;
            }
        }
        if (!call.unlock(G_DBUS_PROXY(chosen), secret_item_get_locked(chosen))) return statusOnly(call.status());
        GError* raw = nullptr;
        // The search did not load secrets, so the secret is fetched here, for the chosen item only
        // and after unlocking, since a locked item does not give it out.
        if (!secret_item_load_secret_sync(chosen, call.cancellable(), &raw)) {
            call.fail(raw);
            return statusOnly(call.status());
        }
        Value value(secret_item_get_secret(chosen));
        if (!value) return statusOnly(kItemNotFound);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // Copies the bytes out by length before `value` releases the secret they belong to.
        return {std::string(bytes, length), kSuccess};
    });
}

Status SecretServiceKeychain::update(const ItemName& item, std::string_view data) {
    // The data is copied into a string for the worker, since a string_view could dangle once the
    // caller has stopped waiting.
    return bounded(limits_, interactionAllowed.load(),
                   [item, data = std::string(data)](Call& call) -> CopyResult {
                       ItemList found;
                       if (!call.open() || !call.search(item, found)) return statusOnly(call.status());
                       if (!found) return statusOnly(kItemNotFound);
                       // Built once and shared by all matches; it must stay alive until the loop
                       // ends.
                       Value value = secretValue(data);
                       // Every copy gets the new data, so no reader sees the old secret.
                       for (GList* each = found.get(); each; each = each->next) {
                           auto* entry = static_cast<SecretItem*>(each->data);
                           // Checked per entry, as matches may lie in different collections, each
                           // with its own lock. Every unlock that is needed gets its own
                           // promptLimit.
                           if (!call.unlock(G_DBUS_PROXY(entry), secret_item_get_locked(entry)))
                               return statusOnly(call.status());
                           GError* raw = nullptr;
                           if (!secret_item_set_secret_sync(entry, value.get(), call.cancellable(), &raw)) {
                               call.fail(raw);
                               return statusOnly(call.status());
                           }
                       }
                       return statusOnly(kSuccess);
                   })
        .status;
}

Status SecretServiceKeychain::add(const ItemName& item, std::string_view data) {
    return bounded(
               limits_, interactionAllowed.load(),
               [item, data = std::string(data)](Call& call) -> CopyResult {
                   ItemList found;
                   if (!call.open() || !call.search(item, found)) return statusOnly(call.status());
                   // Tested before the collection is unlocked, so a duplicate is reported without
                   // bothering the user.
                   if (found) return statusOnly(kDuplicateItem);
                   GError* raw = nullptr;
                   Object<SecretCollection> collection(secret_collection_for_alias_sync(
                       call.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(), &raw));
                   if (raw) {
                       call.fail(raw);
                       return statusOnly(call.status());
                   }
                   // Neither an error nor a collection means that the default alias points to
                   // nothing.
                   if (!collection) return statusOnly(kNoDefaultKeychain);
                   // The new item does not exist yet, so it is the collection that has to be open.
                   if (!call.unlock(G_DBUS_PROXY(collection.get()), secret_collection_get_locked(collection.get())))
                       return statusOnly(call.status());
                   Attributes attributes(secret_attributes_build(schema(), "service", item.service.c_str(), "account",
                                                                 item.account.c_str(), nullptr));
                   // Only for display in keychain managers: account "alice" and service "mail"
                   // give "alice (mail)". Lookups go by the attributes, so changing the label
                   // format does not affect finding items.
                   std::string label = item.account + " (" + item.service + ")";
                   Value value = secretValue(data);
                   // `raw` is still null here, as GLib requires of an error pointer passed in,
                   // because the earlier error path has returned.
                   Object<SecretItem> created(
                       secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(), value.get(),
                                               SECRET_ITEM_CREATE_NONE, call.cancellable(), &raw));
                   if (!created) {
                       call.fail(raw);
                       return statusOnly(call.status());
                   }
                   return statusOnly(kSuccess);
               })
        .status;
}

Status SecretServiceKeychain::remove(const ItemName& item) {
    return bounded(limits_, interactionAllowed.load(),
                   [item](Call& call) -> CopyResult {
                       ItemList found;
                       if (!call.open() || !call.search(item, found)) return statusOnly(call.status());
                       if (!found) return statusOnly(kItemNotFound);
                       // Deletes every match, since one left over would turn up in the next copy.
                       // The list holds its own references, so deleting an item in the service
                       // does not invalidate the walk.
                       for (GList* each = found.get(); each; each = each->next) {
                           auto* entry = static_cast<SecretItem*>(each->data);
                           if (!call.unlock(G_DBUS_PROXY(entry), secret_item_get_locked(entry)))
                               return statusOnly(call.status());
                           GError* raw = nullptr;
                           if (!secret_item_delete_sync(entry, call.cancellable(), &raw)) {
                               call.fail(raw);
                               return statusOnly(call.status());
                           }
                       }
                       return statusOnly(kSuccess);
                   })
        .status;
}

std::shared_ptr<Keychain> systemKeychain() {
    // A local static is initialised once, on first use, even when several threads arrive together;
    // later calls share the same object.
    static const std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
    return keychain;
}

}  // namespace brindle::keychain
