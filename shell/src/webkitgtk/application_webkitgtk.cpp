// The WebKitGTK backend of shell::Application: GTK window, WebKitWebView, the app:// scheme, the
// command bridge and navigation rules. Everything here runs on the GTK main thread unless a
// comment says otherwise.

#include <shell/application.h>
#include <shell/page_facilities.h>

#include "../bridge_core.h"
#include "../page_scripts.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

using namespace pages;

namespace {

constexpr const char* kScheme = "app";
// The packaged page every window opens at.
constexpr const char* kStartPath = "/";

// Answers a request of the app:// scheme. Every answer names its type and length: without
// explicit headers fetch() sees no Content-Type at all.
void respond(WebKitURISchemeRequest* request, int status, std::string body, const char* content_type,
             const std::vector<std::pair<const char*, std::string>>& headers = {})
{
    const auto size = static_cast<gint64>(body.size());
    auto* heap_body = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap_body->data(), heap_body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, heap_body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(fields, "Content-Type", content_type);
    soup_message_headers_replace(fields, "Content-Length", std::to_string(size).c_str());
    for (const auto& [name, value] : headers)
        soup_message_headers_replace(fields, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, fields);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

struct Delivery {
    WebKitURISchemeRequest* request;  // a reference of its own
    std::string envelope;
    std::string allowed_origin;  // for a page of the development server, another origin
};

// Main thread: answers the page's call with its envelope.
gboolean deliver_reply(gpointer data)
{
    auto* delivery = static_cast<Delivery*>(data);
    std::vector<std::pair<const char*, std::string>> headers{{"Cache-Control", "no-store"}};
    if (!delivery->allowed_origin.empty())
        headers.emplace_back("Access-Control-Allow-Origin", delivery->allowed_origin);
    respond(delivery->request, 200, std::move(delivery->envelope), "application/json", headers);
    g_object_unref(delivery->request);
    delete delivery;
    return G_SOURCE_REMOVE;
}

Reply make_reply(WebKitURISchemeRequest* request, std::string allowed_origin)
{
    auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    // Any thread. The request is only touched again on the main loop, where a reply made on the
    // main thread itself is delivered at once.
    return Reply([held, allowed_origin = std::move(allowed_origin)](Reply::Outcome outcome, std::string payload) {
        g_main_context_invoke(nullptr, deliver_reply,
                              new Delivery{held, bridge::reply_envelope(outcome, std::move(payload)), allowed_origin});
    });
}

// The request's body, or nothing when it cannot be read or is larger than any call needs.
std::optional<std::string> read_body(WebKitURISchemeRequest* request)
{
    constexpr std::size_t kMaxCallBytes = 64u << 20;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return std::string();
    std::string body;
    char chunk[16384];
    gssize read = 0;
    while ((read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0
           && body.size() <= kMaxCallBytes)
        body.append(chunk, static_cast<std::size_t>(read));
    g_object_unref(stream);
    if (read < 0 || body.size() > kMaxCallBytes)
        return std::nullopt;
    return body;
}

// Each window's bridge key, kept with its web view.
constexpr const char* kBridgeKeyData = "shell-bridge-key";

}

struct Application::Impl {
    CommandHandler handler;
    bool link_opener = false;
    AppContext app;
    std::string own_origin;  // where pages may call commands from
    std::string start_url;
    std::unique_ptr<PageFacilities> facilities;
    WebKitWebContext* web_context = nullptr;
    std::vector<GtkWidget*> windows;

    Result<void> run(AppContext context);
    WebKitWebView* create_window(Automation automation);
    void load_start_page(WebKitWebView* view);
    void serve(WebKitURISchemeRequest* request);
    void call_from_page(WebKitURISchemeRequest* request);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    Result<void> launch_url(const std::string& url) const;
    void close_all();
};

namespace {

using Impl = Application::Impl;

// 128 random bits as hex, from the system's cryptographic source; empty if it gives none.
std::string new_bridge_key()
{
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += digits[byte >> 4];
        key += digits[byte & 0xF];
    }
    return key;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    return static_cast<Impl*>(data)->decide_policy(decision, type);
}

void on_window_destroyed(GtkWidget* closed, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    std::erase(self->windows, closed);
    // Closing the last window ends the application.
    if (self->windows.empty())
        gtk_main_quit();
}

void on_view_close(WebKitWebView* closing, gpointer)
{
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(closing)));
}

// The mouse's back and forward buttons (X buttons 8 and 9) go through the window's history, as in
// the desktop's browsers. Taken before the page sees them: a page has no use for them. (The history
// keys are the page script kHistoryKeyScript's, where the page can claim a key first.)
gboolean on_view_button_press(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    constexpr guint kBackButton = 8;
    constexpr guint kForwardButton = 9;
    if (event->button != kBackButton && event->button != kForwardButton)
        return GDK_EVENT_PROPAGATE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    // One step per click: a quick second click also arrives as a double-click event.
    if (event->type == GDK_BUTTON_PRESS) {
        if (event->button == kBackButton)
            webkit_web_view_go_back(view);
        else
            webkit_web_view_go_forward(view);
    }
    return GDK_EVENT_STOP;
}

WebKitWebView* on_create_automated_view(WebKitAutomationSession*, gpointer data)
{
    return static_cast<Impl*>(data)->create_window(Automation::Enabled);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    const auto& identity = self->app.config.identity;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automated_view), self);
}

}

Application::Application() : m_impl(std::make_unique<Impl>()) { }

Application::~Application() = default;

void Application::register_link_opener() { m_impl->link_opener = true; }

void Application::set_command_handler(CommandHandler handler) { m_impl->handler = std::move(handler); }

Result<void> Application::run(AppContext context) { return m_impl->run(std::move(context)); }

void Application::close()
{
    // Any thread: hop onto the main loop, where GTK may be touched.
    g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->close_all();
            return G_SOURCE_REMOVE;
        },
        m_impl.get());
}

void Application::Impl::close_all()
{
    auto copy = windows;
    for (auto* window : copy)
        gtk_widget_destroy(window);
}

Result<void> Application::Impl::run(AppContext context)
{
    app = std::move(context);
    const auto& config = app.config;

    // Pages are painted on the CPU (WebKit's Skia backend, with its painting threads); layers are
    // still composited on the GPU. Painting on the GPU compiles a shader for each kind of CSS
    // effect a page uses (rounded borders, shadows, gradients) before its first frame: with a cold
    // shader cache (a first launch, a driver update) the window stayed white for seconds, and the
    // GPU path holds tens of MiB more. Pages of forms gain nothing from it in return. Set before
    // any thread or web process starts, which is what inherits it; a value already set stays.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

    g_set_prgname(config.identity.identifier.c_str());
    g_set_application_name(config.identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Error{"cannot open the display: the window needs a graphical session (is DISPLAY set?)"};

    if (config.development_url.empty()) {
        own_origin = kOrigin;
        start_url = std::string(kOrigin) + kStartPath;
    } else {
        own_origin = bridge::origin_of(config.development_url);
        if (own_origin.empty())
            return Error{"the development URL is not an absolute URL: " + config.development_url};
        start_url = config.development_url;
    }

    PageFacilities::BaseDirectories directories{
        config.data_home.empty() ? g_get_user_data_dir() : config.data_home,
        g_get_user_config_dir(),
        g_get_user_cache_dir(),
        g_get_home_dir(),
    };
    PageFacilities::UrlLauncher launcher;
    if (link_opener)
        launcher = [this](const std::string& url) { return launch_url(url); };
    facilities
        = std::make_unique<PageFacilities>(config.identity, config.permissions, directories, std::move(launcher));

    // The web view's own storage (local storage, caches) stays out of the app data directory, which
    // belongs to the program's commands; a replaced data home keeps it beside that directory so a
    // test run leaves nothing in the user's home.
    std::string const storage_base = config.data_home.empty()
        ? std::string(g_get_user_cache_dir()) + "/" + config.identity.identifier + "/webview"
        : config.data_home + "/.webview/" + config.identity.identifier;
    WebKitWebsiteDataManager* data_manager
        = webkit_website_data_manager_new("base-data-directory", (storage_base + "/data").c_str(),
                                          "base-cache-directory", (storage_base + "/cache").c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    if (!web_context)
        return Error{"cannot create the web view's context"};

    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, this,
        nullptr);
    // The bridge's endpoint is on the app:// scheme; a page of the development server reaches it
    // across origins.
    if (own_origin != kOrigin)
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            webkit_web_context_get_security_manager(web_context), kScheme);

    if (config.automation == Automation::Enabled) {
        // The WebDriver session asks for the window itself; creating one here as well would leave
        // a second window that the session cannot see.
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    } else if (!create_window(Automation::Disabled)) {
        return Error{"cannot create the window"};
    }

    gtk_main();
    return {};
}

WebKitWebView* Application::Impl::create_window(Automation automation)
{
    const auto& window_config = app.config.window;

    std::string const key = new_bridge_key();
    if (key.empty())
        return nullptr;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Top frame only. Any frame can post to the endpoint, sandboxed srcdoc frames of origin null
    // included; only this script knows the key that call_from_page asks for.
    std::string const endpoint = std::string(kOrigin) + kBridgePath;
    std::string const script = bridge_script({key, endpoint, own_origin, facilities->resolved_directories_json()});
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    WebKitUserScript* history_keys
        = webkit_user_script_new(kHistoryKeyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, history_keys);
    webkit_user_script_unref(history_keys);
    if (link_opener) {
        WebKitUserScript* links = webkit_user_script_new(kExternalLinkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, links);
        webkit_user_script_unref(links);
    }

    // The packaged start page is handed to the view with its load rather than served (see
    // load_start_page), so no response header brings it the policy: the view applies it to every
    // page as if each response carried it. Pages of the development server keep their own.
    const char* const policy = own_origin == kOrigin && !app.config.content_security_policy.empty()
        ? app.config.content_security_policy.c_str()
        : nullptr;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, window_config.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation == Automation::Enabled, "default-content-security-policy",
                                              policy, nullptr));
    g_object_unref(settings);

    g_object_set_data_full(G_OBJECT(view), kBridgeKeyData, g_strdup(key.c_str()), g_free);
    g_object_unref(content);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), window_config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), window_config.inner_width, window_config.inner_height);
    gtk_window_set_resizable(GTK_WINDOW(window), window_config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), window_config.decorated);
    gtk_window_set_deletable(GTK_WINDOW(window), window_config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), window_config.always_on_top);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), window_config.focused);
    if (!app.config.window_icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader) {
            const auto& png = app.config.window_icon_png;
            if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr)
                && gdk_pixbuf_loader_close(loader, nullptr)) {
                if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                    gtk_window_set_icon(GTK_WINDOW(window), icon);
            }
            g_object_unref(loader);
        }
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    windows.push_back(window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    // window.close() from the page, or a WebDriver session closing its window.
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);

    if (window_config.maximized)
        gtk_window_maximize(GTK_WINDOW(window));
    if (window_config.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(window));
    load_start_page(view);
    gtk_widget_show_all(window);
    if (!window_config.visible)
        gtk_widget_hide(window);
    else if (window_config.focused)
        gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return view;
}

// The packaged start page goes to the web view with the load itself. Served through the scheme,
// its bytes would reach the web process only after a round trip through this main loop, which at
// launch is busy drawing the window's first frames, and the page's scripts are asked for only once
// they arrive. The page's address, and so its origin, is the same either way; a reload is served.
// It goes as "alternate HTML" for that address rather than as plain bytes: a page loaded from bytes
// gets no entry in the window's history, and then neither does anything the page pushes there, so
// the history keys and buttons would have nowhere to go. (The start page is HTML, so the text form
// loses nothing.)
void Application::Impl::load_start_page(WebKitWebView* view)
{
    if (own_origin == kOrigin) {
        auto page = app.assets.lookup(kStartPath);
        if (page) {
            std::string const html = std::move(page.value().bytes);
            webkit_web_view_load_alternate_html(view, html.c_str(), start_url.c_str(), start_url.c_str());
            return;
        }
    }
    // Not packaged, or missing: the scheme answers, with its own error page if need be.
    webkit_web_view_load_uri(view, start_url.c_str());
}

void Application::Impl::serve(WebKitURISchemeRequest* request)
{
    // Only app://localhost/ is the application; any other host under the scheme names nothing.
    std::string const origin = bridge::origin_of(webkit_uri_scheme_request_get_uri(request));
    if (origin == kOrigin && g_strcmp0(webkit_uri_scheme_request_get_path(request), kBridgePath) == 0)
        return call_from_page(request);
    Result<Asset> asset = origin == kOrigin
        ? app.assets.lookup(webkit_uri_scheme_request_get_path(request))
        : Result<Asset>(
            Error{AssetResolver::kNotFoundPrefix + std::string(webkit_uri_scheme_request_get_uri(request))});

    std::vector<std::pair<const char*, std::string>> headers;
    if (!app.config.content_security_policy.empty())
        headers.emplace_back("Content-Security-Policy", app.config.content_security_policy);
    if (asset)
        respond(request, 200, std::move(asset.value().bytes), asset.value().content_type.c_str(), headers);
    else
        respond(request, 404, std::move(asset.error().text), "text/plain", headers);
}

// A command call from a page: {"cmd", "args", "key"} posted to the bridge's endpoint, answered
// with an envelope once the command replies.
void Application::Impl::call_from_page(WebKitURISchemeRequest* request)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // A page of the development server is of another origin and may read the answer only when it
    // is named in it.
    Reply reply = make_reply(request, own_origin == kOrigin ? std::string() : own_origin);
    const auto body = g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0 ? read_body(request)
                                                                                                 : std::nullopt;
    const auto* key = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kBridgeKeyData)) : nullptr;
    // An unreadable body is no call; the core refuses it like any call without the key.
    bridge::call_from_page({own_origin, *facilities, handler}, body ? *body : std::string(),
                           view && webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "", key ? key : "",
                           std::move(reply));
}

gboolean Application::Impl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string const uri_text = uri ? uri : "";

    const bool followed_link = webkit_navigation_action_is_user_gesture(action)
        || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto verdict
        = bridge::decide_navigation({own_origin, link_opener, app.config.permissions},
                                    {uri_text, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, followed_link});
    if (verdict == bridge::NavigationVerdict::Allow)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (verdict == bridge::NavigationVerdict::RefuseAndOpenOutside)
        (void)launch_url(uri_text);
    return TRUE;
}

Result<void> Application::Impl::launch_url(const std::string& url) const
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no application handles it";
        g_clear_error(&error);
        return Error{std::move(text)};
    }
    return {};
}

}
