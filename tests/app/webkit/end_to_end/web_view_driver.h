#pragma once
// Drives real web views in tests: runs GTK's loop until a condition holds
// and evaluates scripts in a page.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace webtest {

// Runs GTK's main context, and `also` on every round, until `done` holds (at
// most `limit` of real time); whether it held.
inline bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& also = {},
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        if (also) also();
        if (!done()) g_usleep(2000);
    }
    return true;
}

// Turns GTK's loop and `io` by turns, as the application does, until `done`
// holds; false when `limit` of real time ran out first.
inline bool pumpUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    return pumpUntil(
        done,
        [&io] {
            io.restart();
            io.poll();
        },
        limit);
}

// Runs `body` as an async function in the page, with the text `argument` as
// the variable argument: the JSON of its value, or "error: " and the message
// of its rejection. `pump` runs the loops until its condition holds.
inline std::string evaluate(WebKitWebView* view, const std::string& body, const std::string& argument,
                            const std::function<bool(const std::function<bool()>&)>& pump) {
    // Shared with the callback, which may come after a wait that ran out.
    struct Outcome {
        bool done = false;
        std::string text;
    };
    auto outcome = std::make_shared<Outcome>();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "argument", g_variant_new_string(argument.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome& out = **held;
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                out.text = std::string("error: ") + error->message;
                g_error_free(error);
            } else {
                char* json = jsc_value_to_json(value, 0);
                out.text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            out.done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    EXPECT_TRUE(pump([&] { return outcome->done; })) << "the script did not end: " << body;
    return outcome->text;
}

}  // namespace webtest
