// Run by CMakeLists.txt when it configures: exits 0 when the compiler
// destroys an aggregate temporary of a co_await expression exactly once.
// GCC 12 destroys it twice (here the defaulted argument of an awaited call,
// as in `co_await find()` with `Task find(Options options = {})`), which
// frees a string twice in the program's coroutines.
#include <coroutine>
#include <exception>
#include <utility>

namespace {

int alive = 0;

struct Counted {
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    ~Counted() { --alive; }
};

struct Options {
    Counted counted;
    int value = 7;
};

// The least coroutine type: started by resume(), it resumes its awaiter
// when it ends.
struct Task {
    struct promise_type {
        int value = 0;
        std::coroutine_handle<> awaiter;
        Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> handle) noexcept {
                auto awaiter = handle.promise().awaiter;
                return awaiter ? awaiter : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_value(int v) { value = v; }
        void unhandled_exception() { std::terminate(); }
    };
    explicit Task(std::coroutine_handle<promise_type> handle) : handle(handle) {}
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    ~Task() {
        if (handle) handle.destroy();
    }
    bool await_ready() { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) {
        handle.promise().awaiter = awaiter;
        return handle;
    }
    int await_resume() { return handle.promise().value; }
    std::coroutine_handle<promise_type> handle;
};

Task find(Options options = {}) { co_return options.value; }
Task caller() { co_return co_await find(); }

}  // namespace

int main() {
    int value = 0;
    {
        Task task = caller();
        task.handle.resume();
        value = task.handle.promise().value;
    }
    return value == 7 && alive == 0 ? 0 : 1;
}
