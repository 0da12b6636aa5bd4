#include "app/webkit/webkit_web_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/web/bundled_assets.h"
#include "app/web/page_menu.h"

namespace orvello {

using brindle::Json;
using brindle::SchemeAnswer;

namespace {

using SchemeFunction = std::function<std::optional<SchemeAnswer>(const std::string&)>;

void answerScheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto& answer = *static_cast<SchemeFunction*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto result = answer(uri ? uri : "");
    if (!result) return;
    if (result->failure) {
        GError* error = g_error_new_literal(g_quark_from_static_string("orvello-assets"), 1, result->failure->c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(result->body.size());
    GBytes* bytes = g_bytes_new(result->body.data(), result->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(result->status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : result->headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A page's message as JSON. A lone surrogate in a text (a broken paste)
// reads as U+FFFD, as the page's text is encoded wherever it leaves a page,
// so the action judges that text instead of the message being refused.
std::optional<Json> jsonOf(JSCValue* value) {
    if (!value) return std::nullopt;
    char* text = jsc_value_to_json(value, 0);
    if (!text) return std::nullopt;
    auto parsed = brindle::json::parse(text, brindle::json::kMaxDepth, brindle::json::LoneSurrogates::replace);
    g_free(text);
    return parsed;
}

// Where the answers of one page's calls go.
//
// The engine turns an answer's value into the page's value with the
// JavaScript context it has in use at that moment, which it makes afresh
// after an idle while; so the value is made in that same context, read off a
// result the page has just given, and returned at once. An answer therefore
// waits for a small script's result ("0"). The host keeps no context and no
// value of the engine across a wait, only the reply, which the engine lets a
// handler keep and answer later.
//
// Once the page's view is gone (`close`), answers settle with kWindowClosed.
class PageAnswers {
public:
    explicit PageAnswers(WebKitWebView* view) : view_(view) {}
    PageAnswers(const PageAnswers&) = delete;
    PageAnswers& operator=(const PageAnswers&) = delete;

    void answer(WebKitScriptMessageReply* reply, PageAnswer answer) {
        if (answer.isError() || !view_) {
            const std::string sentence =
                answer.isError() ? std::get<std::string>(answer.result) : std::string(kWindowClosed);
            webkit_script_message_reply_return_error_message(reply, sentence.c_str());
            return;
        }
        auto* waiting = new Waiting{webkit_script_message_reply_ref(reply),
                                    brindle::json::dump(std::get<Json>(answer.result)), answer.asText};
        webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, onWitness, waiting);
    }
    void close() { view_ = nullptr; }

private:
    struct Waiting {
        WebKitScriptMessageReply* reply;
        std::string json;
        bool asText;
    };

    static void onWitness(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
        JSCValue* witness = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        JSCContext* context = witness ? jsc_value_get_context(witness) : nullptr;
        JSCValue* value = !context          ? nullptr
                          : waiting->asText ? jsc_value_new_string(context, waiting->json.c_str())
                                            : jsc_value_new_from_json(context, waiting->json.c_str());
        if (value)
            webkit_script_message_reply_return_value(waiting->reply, value);
        else
            webkit_script_message_reply_return_error_message(waiting->reply,
                                                             witness ? kUntrustedRequest : kWindowClosed);
        if (value) g_object_unref(value);
        if (witness) g_object_unref(witness);
        webkit_script_message_reply_unref(waiting->reply);
    }

    WebKitWebView* view_;
};

// The reply handler's data: where a message goes, and where its answer goes.
struct ReplyBridge {
    WeakNativeReplies forwarder;
    std::shared_ptr<PageAnswers> answers;
};

gboolean onReplyMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    const auto& bridge = *static_cast<ReplyBridge*>(data);
    // The reply is kept only until the answer is handed over.
    std::shared_ptr<WebKitScriptMessageReply> pending(webkit_script_message_reply_ref(reply),
                                                      webkit_script_message_reply_unref);
    bridge.forwarder.receive(jsonOf(value), [pending, answers = bridge.answers](PageAnswer answer) {
        answers->answer(pending.get(), std::move(answer));
    });
    return TRUE;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void onRoomMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto& forwarder = *static_cast<WeakRoomMessages*>(data);
    forwarder.receive(jsonOf(webkit_javascript_result_get_js_value(result)));
}
#pragma GCC diagnostic pop

// Draws the web view over what lies beneath it. The web view copies its
// page's pixels, transparent ones too, onto whatever it is drawn on, which
// would wipe the surface or the window's background behind a clear page
// (seen through, or black in an opaque window) once the page's first frame
// has come. Drawn into a layer of its own first, its frame is then laid over
// the surface like any other widget's.
// A view whose background is opaque covers what lies beneath it anyway and
// is drawn as it draws itself: the layer, a copy and a blend of the whole
// view at every frame, would take a software-drawn scroll past its frame.
gboolean drawOverSurface(GtkWidget* view, cairo_t* cr, gpointer) {
    GdkRGBA background;
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &background);
    if (background.alpha >= 1) return FALSE;
    cairo_push_group(cr);
    GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    return TRUE;
}

NavigationKind navigationKind(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::link;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::form;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationKind::backForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationKind::reload;
        case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationKind::other;
    }
    return NavigationKind::other;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::optional<std::string> url;
    if (uri) url = uri;
    // No main-frame flag is given: a frame cannot exist under the pages'
    // content policy, so a navigation action is taken as the main frame's.
    auto target = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationTarget::newWindow
                                                                        : NavigationTarget::mainFrame;
    auto kind = action ? navigationKind(webkit_navigation_action_get_navigation_type(action)) : NavigationKind::other;
    // The host sets the boot script of a load it allows here, before the
    // decision goes back to the web process: the page's document, made
    // after it, runs that script.
    if (static_cast<const WeakPageEvents*>(data)->navigation(url, target, kind))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<const WeakPageEvents*>(data)->processEnded(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                               ? ProcessEnd::outOfMemory
                                                           : reason == WEBKIT_WEB_PROCESS_CRASHED ? ProcessEnd::crashed
                                                                                                  : ProcessEnd::ended);
}

PageMenuItem menuItemOf(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return PageMenuItem::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return PageMenuItem::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return PageMenuItem::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return PageMenuItem::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return PageMenuItem::pasteAsPlainText;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return PageMenuItem::deleteText;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return PageMenuItem::selectAll;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return PageMenuItem::spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return PageMenuItem::insertEmoji;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return PageMenuItem::inputMethods;
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return PageMenuItem::unicode;
        default: return PageMenuItem::other;
    }
}

// Leaves of WebKit's menu only what keptMenuItems keeps; no menu at all
// when that is nothing.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<PageMenuItem> roles;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
        roles.push_back(menuItemOf(items.back()));
    }
    auto kept = keptMenuItems(roles, webkit_hit_test_result_context_is_editable(hit),
                              webkit_hit_test_result_context_is_selection(hit));
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The web view's background: the colour of the surface beneath the page
// where that surface is opaque (the main window's content view, its surface
// "opaque"), which then needs no drawing under the view; clear anywhere else
// (a see-through surface, the window of a page shown alone, whose own
// background lies beneath), where the page is laid over what lies beneath.
// Either way the window shows the same pixels.
void matchSurface(WebKitWebView* view, GtkWidget* page, GtkWidget* content) {
    GdkRGBA background{0, 0, 0, 0};
    if (gtk_widget_get_parent(page) == content) {
        GtkStyleContext* style = gtk_widget_get_style_context(content);
        GdkRGBA* colour = nullptr;
        gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour,
                              nullptr);
        if (colour && colour->alpha >= 1) background = *colour;
        if (colour) gdk_rgba_free(colour);
    }
    GdkRGBA current;
    webkit_web_view_get_background_color(view, &current);
    if (!gdk_rgba_equal(&current, &background)) webkit_web_view_set_background_color(view, &background);
}

template <class T>
void deleteForwarder(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

// The host's side of the web view. `place` is the stack that shows the web
// view ("page") or, once the host gives up on the page, the native sentence
// with its button ("stopped").
class WebKitPageView final : public PageView {
public:
    WebKitPageView(WebKitWebView* view, GtkWidget* content, GtkWidget* place,
                   std::shared_ptr<ColourScheme> colourScheme)
        : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
          content_(GTK_WIDGET(g_object_ref(content))),
          place_(GTK_WIDGET(g_object_ref(place))),
          colourScheme_(std::move(colourScheme)),
          answers_(std::make_shared<PageAnswers>(view_)) {
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    }
    ~WebKitPageView() override {
        g_signal_handlers_disconnect_by_data(view_, this);
        dropButton();
        if (boot_) webkit_user_script_unref(boot_);
        answers_->close();
        g_object_unref(place_);
        g_object_unref(content_);
        g_object_unref(view_);
    }

    void setAppearance(Appearance appearance) override {
        // Every push sets it again: only a class that changes is touched, as
        // a class taken off and put back restyles and redraws the window.
        GtkStyleContext* style = gtk_widget_get_style_context(content_);
        for (auto [name, wanted] : {std::pair{"orvello-dark", appearance == Appearance::dark},
                                    std::pair{"orvello-light", appearance == Appearance::light}}) {
            if ((gtk_style_context_has_class(style, name) != FALSE) == wanted) continue;
            if (wanted)
                gtk_style_context_add_class(style, name);
            else
                gtk_style_context_remove_class(style, name);
        }
        colourScheme_->apply(appearance);
    }
    void installReplyBridge(WeakNativeReplies forwarder) override {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
        g_signal_connect_data(manager, "script-message-with-reply-received::orvello", G_CALLBACK(onReplyMessage),
                              new ReplyBridge{std::move(forwarder), answers_}, deleteForwarder<ReplyBridge>,
                              GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "orvello", nullptr);
    }
    void installRoomBridge(WeakRoomMessages forwarder) override {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
        g_signal_connect_data(manager, "script-message-received::quarrow", G_CALLBACK(onRoomMessage),
                              new WeakRoomMessages(std::move(forwarder)), deleteForwarder<WeakRoomMessages>,
                              GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler(manager, "quarrow");
    }
    void watchPage(WeakPageEvents events) override {
        // The events stay with the web view (a navigation decided after the
        // host is gone follows the same rule).
        auto* held = new WeakPageEvents(std::move(events));
        g_signal_connect_data(view_, "decide-policy", G_CALLBACK(onDecidePolicy), held, nullptr, GConnectFlags(0));
        g_signal_connect_data(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), held,
                              deleteForwarder<WeakPageEvents>, GConnectFlags(0));
    }
    // The user content manager sends the scripts it holds to the web
    // process as they change, before the decision of a navigation made
    // after the change, and a new web process gets those it holds then.
    void setBootScript(const std::string& script) override {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
        if (boot_) {
            webkit_user_content_manager_remove_script(manager, boot_);
            webkit_user_script_unref(boot_);
        }
        boot_ = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, boot_);
    }
    void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
    bool loading() const override { return webkit_web_view_is_loading(view_); }
    void stopLoading() override { webkit_web_view_stop_loading(view_); }
    void evaluate(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    std::string committedUri() const override { return committed_; }
    void showStopped(const std::string& sentence, std::function<void()> tryAgain) override {
        tryAgain_ = std::move(tryAgain);
        GtkWidget* stopped = gtk_stack_get_child_by_name(GTK_STACK(place_), "stopped");
        dropButton();
        if (stopped) gtk_container_remove(GTK_CONTAINER(place_), stopped);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(box, 24);
        gtk_widget_set_margin_end(box, 24);
        GtkWidget* label = gtk_label_new(sentence.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        // Held, so that a window destroyed with it leaves nothing dangling.
        button_ = GTK_WIDGET(g_object_ref_sink(gtk_button_new_with_label(NativeWebHost::kTryAgain)));
        gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
        g_signal_connect(button_, "clicked", G_CALLBACK(onTryAgain), this);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), button_, FALSE, FALSE, 0);
        gtk_widget_show_all(box);
        gtk_stack_add_named(GTK_STACK(place_), box, "stopped");
        gtk_stack_set_visible_child(GTK_STACK(place_), box);
    }
    void showPage() override {
        gtk_stack_set_visible_child(GTK_STACK(place_), GTK_WIDGET(view_));
        GtkWidget* stopped = gtk_stack_get_child_by_name(GTK_STACK(place_), "stopped");
        dropButton();
        if (stopped) gtk_container_remove(GTK_CONTAINER(place_), stopped);
    }

private:
    void dropButton() {
        if (!button_) return;
        g_signal_handlers_disconnect_by_data(button_, this);
        g_object_unref(button_);
        button_ = nullptr;
    }
    static void onTryAgain(GtkButton*, gpointer data) {
        auto* self = static_cast<WebKitPageView*>(data);
        // The call may take the button away.
        auto tryAgain = self->tryAgain_;
        if (tryAgain) tryAgain();
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<WebKitPageView*>(data)->committed_ = uri ? uri : "";
    }

    WebKitWebView* view_;
    GtkWidget* content_;
    GtkWidget* place_;
    std::shared_ptr<ColourScheme> colourScheme_;
    std::shared_ptr<PageAnswers> answers_;
    std::string committed_;
    WebKitUserScript* boot_ = nullptr;
    GtkWidget* button_ = nullptr;
    std::function<void()> tryAgain_;
};

}  // namespace

AccessibilityOptions desktopAccessibility() {
    AccessibilityOptions options;
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    options.reduceMotion = !animations;
    // One settings object for the process, made at the first call: every
    // state pushed to a page reads it, and an object made and dropped each
    // time had the settings backend start and end watching its path each
    // time. It reads the stored value at every call all the same.
    static GSettings* const interface = []() -> GSettings* {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.interface", TRUE) : nullptr;
        if (!schema) return nullptr;
        GSettings* settings = g_settings_schema_has_key(schema, "high-contrast")
                                  ? g_settings_new_full(schema, nullptr, nullptr)
                                  : nullptr;
        g_settings_schema_unref(schema);
        return settings;
    }();
    if (interface) options.reduceTransparency = g_settings_get_boolean(interface, "high-contrast");
    return options;
}

void keepPageMenu(WebKitWebView* view) { g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr); }

void registerScheme(WebKitWebContext* context, const char* scheme,
                    std::function<std::optional<SchemeAnswer>(const std::string&)> answer) {
    webkit_web_context_register_uri_scheme(context, scheme, answerScheme, new SchemeFunction(std::move(answer)),
                                           [](gpointer data) { delete static_cast<SchemeFunction*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
}

WebKitWebHost::WebKitWebHost(HostOptions options, Environment environment) {
    // Settings go in with the view: a page that joins a running web process
    // with other settings than its pages' (GPU compositing above all) ends
    // that process.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    if (environment.relatedView) {
        webView_ = WEBKIT_WEB_VIEW(
            g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", environment.relatedView, "settings",
                                           settings, "user-content-manager", manager, nullptr)));
    } else {
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        auto assets = std::make_shared<BundledAssets>(environment.assets);
        registerScheme(context, BundledAssets::kScheme,
                       [assets](const std::string& url) -> std::optional<SchemeAnswer> { return assets->answer(url); });
        webView_ =
            WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                           settings, "user-content-manager", manager, nullptr)));
        g_object_unref(context);
    }
    g_object_unref(manager);
    g_object_unref(settings);

    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webView_, &clear);
    g_signal_connect(webView_, "draw", G_CALLBACK(drawOverSurface), nullptr);
    keepPageMenu(webView_);

    pageView_ = GTK_WIDGET(g_object_ref_sink(gtk_stack_new()));
    gtk_widget_show(GTK_WIDGET(webView_));
    gtk_stack_add_named(GTK_STACK(pageView_), GTK_WIDGET(webView_), "page");
    contentView_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_box_pack_start(GTK_BOX(contentView_), pageView_, TRUE, TRUE, 0);
    // The surface's mode is a style class of the content view, which the
    // page's place may also leave (a window that shows the page alone).
    auto followSurface = +[](GtkWidget*, gpointer data) {
        auto* host = static_cast<WebKitWebHost*>(data);
        matchSurface(host->webView_, host->pageView_, host->contentView_);
    };
    g_signal_connect(contentView_, "style-updated", G_CALLBACK(followSurface), this);
    g_signal_connect(pageView_, "parent-set", G_CALLBACK(+[](GtkWidget* page, GtkWidget*, gpointer data) {
                         auto* host = static_cast<WebKitWebHost*>(data);
                         matchSurface(host->webView_, page, host->contentView_);
                     }),
                     this);

    NativeWebHost::Dependencies dependencies;
    dependencies.executor = environment.executor;
    dependencies.model = std::move(environment.model);
    auto colourScheme = environment.colourScheme ? environment.colourScheme : std::make_shared<ColourScheme>();
    dependencies.view = std::make_shared<WebKitPageView>(webView_, contentView_, pageView_, std::move(colourScheme));
    if (!options.menu && environment.makeSurface) dependencies.surface = environment.makeSurface(contentView_);
    dependencies.describeMaterial = std::move(environment.describeMaterial);
    dependencies.accessibility = desktopAccessibility;
    dependencies.pageMethods = std::move(environment.pageMethods);
    dependencies.roomMessages = std::move(environment.roomMessages);
    dependencies.checkChanges = std::move(environment.checkChanges);
    host_ = NativeWebHost::create(std::move(options), std::move(dependencies));
}

WebKitWebHost::~WebKitWebHost() {
    g_signal_handlers_disconnect_by_data(contentView_, this);
    g_signal_handlers_disconnect_by_data(pageView_, this);
    g_object_unref(contentView_);
    g_object_unref(pageView_);
    g_object_unref(webView_);
}

}  // namespace orvello
