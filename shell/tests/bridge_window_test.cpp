// The command bridge in a real window: a test page (tests/pages/bridge) calls every case below
// through window.__shell__ and reports what its promises settled with. Needs a display: ctest runs
// it under xvfb-run, one test per process, because GTK is initialised once per process.

#include <shell/application.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

shell::EmbeddedAssetTable bridge_test_site();
shell::EmbeddedAssetTable frames_test_site();
shell::EmbeddedAssetTable policy_test_site();
shell::EmbeddedAssetTable history_test_site();

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

enum class Expect { Value, ErrorContaining };

struct BridgeCase {
    const char* name;
    const char* command;
    json args;
    Expect expect;
    json expected;  // the value, or a text the error must contain
};

// A private home for one run: data and config directories, and a stand-in "default browser" that
// records the URLs the desktop was asked to open.
struct TestHome {
    fs::path root;

    TestHome()
    {
        char pattern[] = "/tmp/shell-bridge-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "config");
        const auto recorder = root / "record-url.sh";
        std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> '" << (root / "opened.txt").string() << "'\n";
        fs::permissions(recorder, fs::perms::owner_all);
        std::ofstream(root / "data/applications/shell-test-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            << "Exec=" << recorder.string() << " %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
        std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n"
                                                     << "x-scheme-handler/http=shell-test-recorder.desktop\n"
                                                     << "x-scheme-handler/https=shell-test-recorder.desktop\n";
        // Before the first GLib call of the process, which caches these directories.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    }
    ~TestHome()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The launcher runs detached, so wait (boundedly) until the expected number of URLs arrived.
    std::vector<std::string> opened_urls(std::size_t expected) const
    {
        std::vector<std::string> urls;
        for (int attempt = 0; attempt < 100; ++attempt) {
            urls.clear();
            std::ifstream in(root / "opened.txt");
            for (std::string line; std::getline(in, line);)
                urls.push_back(line);
            if (urls.size() >= expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return urls;
    }
};

struct RunResult {
    bool reported = false;
    json results;
};

void run_with_watchdog(shell::Application&, shell::AppContext);

// Opens the window on the test page, answers its calls, and returns what the page reported.
RunResult run_page(std::vector<shell::Facility> granted, const std::vector<BridgeCase>& cases)
{
    shell::AppContext context;
    context.config.identity = {"Bridge Test", "1.0.0", "com.Example.bridge", ""};
    context.config.window.title = "bridge test";
    context.config.permissions = {std::move(granted), {"mailto:*", "tel:*", "http://*", "https://*"}};
    context.assets = shell::AssetResolver(bridge_test_site());

    shell::Application application;
    application.register_link_opener();

    RunResult run;

    application.set_command_handler([&](std::string_view name, std::string_view args, shell::Reply& reply) {
        if (name == "cases") {
            json list = json::array();
            for (auto const& c : cases)
                list.push_back({{"name", c.name}, {"command", c.command}, {"args", c.args}});
            reply.resolve(list.dump());
            return true;
        }
        if (name == "echo") {
            reply.resolve(std::string(args));
            return true;
        }
        if (name == "not_json") {
            reply.resolve("{\"unfinished\": ");
            return true;
        }
        if (name == "fail") {
            reply.reject("it failed: on purpose");
            return true;
        }
        if (name == "from_worker") {
            // The reply leaves the main thread and settles the page's promise from a worker.
            std::thread([reply = std::move(reply)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                reply.resolve(R"({"replied_from":"worker"})");
            }).detach();
            return true;
        }
        if (name == "drops_reply")
            return true;  // takes the reply and lets it go without answering
        if (name == "report") {
            run.results = json::parse(args, nullptr, false);
            run.reported = true;
            reply.resolve("null");
            application.close();
            return true;
        }
        return false;
    });

    run_with_watchdog(application, std::move(context));
    return run;
}

// A page that never reports must fail the test, not hang it.
void run_with_watchdog(shell::Application& application, shell::AppContext context)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; }))
            application.close();
    });
    auto ran = application.run(std::move(context));
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().text);
}

void check_results(const RunResult& run, const std::vector<BridgeCase>& cases)
{
    ASSERT_TRUE(run.reported) << "the page never reported";
    ASSERT_TRUE(run.results.is_array());
    ASSERT_EQ(run.results.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& r = run.results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r["name"], c.name);
        if (c.expect == Expect::Value) {
            EXPECT_EQ(r["outcome"], "value") << r.dump();
            EXPECT_EQ(r["value"], c.expected) << r.dump();
        } else {
            EXPECT_EQ(r["outcome"], "error") << r.dump();
            // The rejection value is the plain text, not an Error object.
            EXPECT_EQ(r["type"], "string") << r.dump();
            EXPECT_NE(r["value"].get<std::string>().find(c.expected.get<std::string>()), std::string::npos) << r.dump();
        }
    }
}

// Cases every grant shares: the bridge's own behaviour.
std::vector<BridgeCase> bridge_cases()
{
    return {
        {"value",
         "echo",
         {{"list", {1, "two", true, nullptr}}, {"text", "ünïcode \"quoted\""}},
         Expect::Value,
         {{"list", {1, "two", true, nullptr}}, {"text", "ünïcode \"quoted\""}}},
        {"no arguments", "echo", nullptr, Expect::Value, nullptr},
        {"error text", "fail", json::object(), Expect::ErrorContaining, "it failed: on purpose"},
        {"reply not JSON", "not_json", json::object(), Expect::ErrorContaining,
         "the command replied with text that is not JSON"},
        {"reply from another thread", "from_worker", json::object(), Expect::Value, {{"replied_from", "worker"}}},
        {"reply dropped", "drops_reply", json::object(), Expect::ErrorContaining, shell::Reply::kNoReplyText},
        {"unknown command", "no_such_command", json::object(), Expect::ErrorContaining,
         "command no_such_command not found"},
        {"unknown facility call", "shell:window|close", json::object(), Expect::ErrorContaining,
         "command shell:window|close not found"},
    };
}

TEST(BridgeInWindow, OpenerGrantedPathNot)
{
    TestHome home;
    auto cases = bridge_cases();
    cases.push_back(
        {"open https", "shell:opener|open_url", {{"url", "https://opened.example/direct"}}, Expect::Value, nullptr});
    cases.push_back({"open file: URL",
                     "shell:opener|open_url",
                     {{"url", "file:///etc/passwd"}},
                     Expect::ErrorContaining,
                     "outside the link opener's scope: file:///etc/passwd"});
    cases.push_back({"open javascript: URL",
                     "shell:opener|open_url",
                     {{"url", "javascript:alert(1)"}},
                     Expect::ErrorContaining,
                     "outside the link opener's scope"});
    cases.push_back({"path not granted",
                     "shell:path|resolve_directory",
                     {{"directory", "AppData"}},
                     Expect::ErrorContaining,
                     "not granted the path facility"});

    const auto run = run_page({shell::Facility::Opener}, cases);
    check_results(run, cases);
    if (!run.reported)
        return;

    const auto& checks = run.results.back()["value"];
    EXPECT_EQ(checks["stayed_on_page"], true);
    EXPECT_EQ(checks["css_content_type"], "text/css");
    EXPECT_TRUE(checks["css_policy_header"].is_null()) << "no content security policy header is added";
    EXPECT_EQ(checks["fallback_serves_start_page"], true);
    EXPECT_EQ(checks["bridge_frozen"], true);
    EXPECT_EQ(checks["bridge_replaceable"], false);
    EXPECT_EQ(checks["module_script_ran"], true);
    EXPECT_EQ(checks["directory_answered_in_page"], false) << "without the grant the bridge holds no directories";

    // The direct call and the click on the target="_blank" link reached the desktop's handler;
    // the refused file: URL and the script's own navigation never did.
    auto urls = home.opened_urls(2);
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://opened.example/direct", "https://opened.example/from-link"}));
}

TEST(BridgeInWindow, PathGrantedOpenerNot)
{
    TestHome home;
    auto cases = bridge_cases();
    cases.push_back({"app data directory",
                     "shell:path|resolve_directory",
                     {{"directory", "AppData"}},
                     Expect::Value,
                     (home.root / "data/com.Example.bridge").string()});
    // The bridge answers known kinds itself; whatever else is asked still gets the shell's answer.
    cases.push_back({"app config directory",
                     "shell:path|resolve_directory",
                     {{"directory", "AppConfig"}},
                     Expect::Value,
                     (home.root / "config/com.Example.bridge").string()});
    cases.push_back({"unknown directory kind",
                     "shell:path|resolve_directory",
                     {{"directory", "toString"}},
                     Expect::ErrorContaining,
                     "unknown directory kind: toString"});
    cases.push_back({"directory missing", "shell:path|resolve_directory", json::object(), Expect::ErrorContaining,
                     "missing required key directory"});
    cases.push_back({"opener not granted",
                     "shell:opener|open_url",
                     {{"url", "https://opened.example/direct"}},
                     Expect::ErrorContaining,
                     "not granted the opener facility"});

    const auto run = run_page({shell::Facility::Path}, cases);
    check_results(run, cases);
    if (run.reported) {
        EXPECT_EQ(run.results.back()["value"]["directory_answered_in_page"], true)
            << "the bridge holds the directories";
    }
    // Without the grant even the link script's call is refused: nothing reached the desktop.
    EXPECT_TRUE(home.opened_urls(0).empty());
}

// A test site in the window, with `policy` as its content security policy. Records every call of
// "frame_call" and ends at "report".
struct SiteRun {
    bool reported = false;
    json report;
    std::vector<json> frame_calls;
    // What a call through the bridge from about:blank in the top frame settled with.
    std::string blank_top_call = "never made";
};

// After the report the page leaves for about:blank; the test then calls from there itself.
enum class AfterReport { Close, CallFromBlankTop };

// The window's web view, found as any code in the process could find it.
WebKitWebView* shown_web_view()
{
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !found; item = item->next) {
        GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child && WEBKIT_IS_WEB_VIEW(child))
            found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    return found;
}

struct BlankTopCall {
    SiteRun* run;
    shell::Application* application;
    gulong handler = 0;
};

void on_blank_top_call_settled(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<BlankTopCall*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        gchar* text = jsc_value_to_string(value);
        call->run->blank_top_call = text;
        g_free(text);
        g_object_unref(value);
    } else {
        call->run->blank_top_call = std::string("the script failed: ") + (error ? error->message : "?");
        g_clear_error(&error);
    }
    call->application->close();
    delete call;
}

void on_blank_top_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* call = static_cast<BlankTopCall*>(data);
    if (event != WEBKIT_LOAD_FINISHED || g_strcmp0(webkit_web_view_get_uri(view), "about:blank") != 0)
        return;
    g_signal_handler_disconnect(view, call->handler);
    const char* const body = R"js(
        const bridge = window.__shell__;
        if (bridge === undefined) return 'absent';
        try {
            await bridge.invoke('frame_call', { kind: 'about:blank in the top frame', via: 'injected bridge' });
            return 'answered';
        } catch (error) {
            return 'refused ' + String(error);
        }
    )js";
    webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_blank_top_call_settled, call);
}

SiteRun run_site(shell::EmbeddedAssetTable site, std::string policy, AfterReport after_report = AfterReport::Close)
{
    shell::AppContext context;
    context.config.identity = {"Bridge Test", "1.0.0", "com.Example.bridge", ""};
    context.config.window.title = "bridge test";
    context.config.content_security_policy = std::move(policy);
    context.assets = shell::AssetResolver(site);

    shell::Application application;
    SiteRun run;
    application.set_command_handler([&](std::string_view name, std::string_view args, shell::Reply& reply) {
        if (name == "frame_call") {
            run.frame_calls.push_back(json::parse(args, nullptr, false));
            reply.resolve(R"("routed")");
            return true;
        }
        if (name == "report") {
            run.report = json::parse(args, nullptr, false);
            run.reported = true;
            reply.resolve("null");
            if (after_report == AfterReport::Close) {
                application.close();
            } else if (WebKitWebView* view = shown_web_view()) {
                auto* call = new BlankTopCall{&run, &application};
                call->handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_blank_top_loaded), call);
            } else {
                run.blank_top_call = "no web view found";
                application.close();
            }
            return true;
        }
        return false;
    });
    run_with_watchdog(application, std::move(context));
    return run;
}

// Markup that gets into the page can create frames, and each of them can post to the bridge's
// endpoint. Only the top page's own calls may reach native code: no frame of any kind has a bridge
// of its own, and a document of no own origin in the top frame gets nothing through the one there.
TEST(BridgeInWindow, OnlyTheTopFrameReachesNativeCode)
{
    TestHome home;
    const auto run = run_site(frames_test_site(), "", AfterReport::CallFromBlankTop);
    ASSERT_TRUE(run.reported) << "the page never reported";
    EXPECT_EQ(run.report["own"], "routed");
    EXPECT_EQ(run.report["popup_opened"], false);

    std::vector<std::string> arrived;
    for (const auto& call : run.frame_calls)
        arrived.push_back(call.value("kind", "?") + " via " + call.value("via", "?"));
    // A frame of the page's own origin (a srcdoc not sandboxed away from it, an empty frame the page
    // wrote into, a page of the origin) shares the page's origin and can call its bridge like any
    // script of the page; under the application's policy such a frame runs no script at all (see
    // ContentSecurityPolicyInForce). No frame reaches native code through a bridge of its own or by
    // posting to the endpoint itself, and no frame of another origin reaches the page's bridge.
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived,
              (std::vector<std::string>{
                  "about:blank, written by the page via parent bridge",
                  "same-origin page via parent bridge",
                  "sandboxed srcdoc, same origin allowed via parent bridge",
                  "srcdoc via parent bridge",
                  "top via bridge",
              }))
        << run.report.dump();

    // Every frame that loaded reported, found no bridge of its own, and saw its forged calls
    // refused: those of the page's origin read the refusal, those of origin null may not even
    // read that.
    const auto& reports = run.report["reports"];
    const std::vector<std::string> same_origin{"srcdoc", "sandboxed srcdoc, same origin allowed", "same-origin page",
                                               "srcdoc in a srcdoc", "about:blank, written by the page"};
    const std::vector<std::string> origin_null{"sandboxed srcdoc", "sandboxed same-origin page"};
    for (const auto& kinds : {same_origin, origin_null}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind);
            ASSERT_TRUE(reports.contains(kind)) << reports.dump();
            EXPECT_EQ(reports[kind]["own_bridge"], "absent");
        }
    }
    for (const auto& kind : same_origin)
        EXPECT_THAT(reports[kind]["own_request"].get<std::string>(),
                    testing::HasSubstr("commands may only be called from the application's own pages"))
            << kind;
    for (const auto& kind : origin_null) {
        EXPECT_THAT(reports[kind]["own_request"].get<std::string>(), testing::StartsWith("failed")) << kind;
        EXPECT_THAT(reports[kind]["parent_bridge"].get<std::string>(), testing::StartsWith("refused")) << kind;
    }
    // Frames of other origins or schemes never load at all.
    for (const auto* kind : {"data:", "blob:"})
        EXPECT_FALSE(reports.contains(kind)) << kind;

    // about:blank in the top frame holds the bridge (it is injected into whatever the top frame
    // shows), but its call is refused (the page may not even read the refusal); that it never
    // arrived is in the list above.
    EXPECT_THAT(run.blank_top_call, testing::StartsWith("refused")) << run.blank_top_call;
}

TEST(BridgeInWindow, ContentSecurityPolicyInForce)
{
    TestHome home;
    const auto site = policy_test_site();
    std::string const policy = "script-src " + shell::packaged_script_sources(site, shell::Application::kOrigin)
        + "; default-src 'self'; style-src 'self'; img-src 'self' data:; object-src 'none'; frame-src 'none'; "
          "child-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    const auto run = run_site(site, policy);
    ASSERT_TRUE(run.reported) << "the page never reported";
    const auto& checks = run.report;
    SCOPED_TRACE(checks.dump());

    // The page's own script ran (it reported), with its stylesheet and the bridge.
    EXPECT_EQ(checks["policy_header"], policy);
    EXPECT_EQ(checks["stylesheet_applied"], true);
    EXPECT_EQ(checks["style_property_applied"], true) << "styles set through the DOM, as a UI library does, apply";
    EXPECT_EQ(checks["still_here"], true);

    EXPECT_EQ(checks["inline_script_ran"], false);
    EXPECT_EQ(checks["data_script_ran"], false);
    EXPECT_EQ(checks["handler_attribute_ran"], false);
    EXPECT_EQ(checks["eval_ran"], false);
    EXPECT_EQ(checks["base_took_effect"], false);
    EXPECT_EQ(checks["style_attribute_applied"], false);
    EXPECT_EQ(checks["frame_messages"], json::array()) << "srcdoc frames inherit the policy";

    std::vector<std::string> violations = checks["violations"];
    for (const auto* directive : {"base-uri", "form-action", "frame-src", "object-src"})
        EXPECT_THAT(violations, testing::Contains(directive));
    EXPECT_THAT(violations, testing::Contains(testing::StartsWith("script-src")));
    EXPECT_THAT(violations, testing::Contains(testing::StartsWith("style-src")));
}

// Real input events, delivered to the window as the X server's would be.
void send_mouse_button(WebKitWebView* view, guint button)
{
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = 20;
        event->button.y = 20;
        event->button.button = button;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void send_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkWindow* window = gtk_widget_get_window(toplevel);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint key_count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &key_count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = key_count > 0 ? keys[0].keycode : 0;
        event->key.group = key_count > 0 ? keys[0].group : 0;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// The window's history answers the mouse's back and forward buttons and the history keys, each
// given as real input to the window (the path a student's devices take, which WebDriver's own
// input skips).
TEST(BridgeInWindow, HistoryFollowsTheButtonsAndKeys)
{
    TestHome home;
    shell::AppContext context;
    context.config.identity = {"Bridge Test", "1.0.0", "com.Example.bridge", ""};
    context.config.window.title = "history test";
    context.assets = shell::AssetResolver(history_test_site());

    struct Move {
        const char* what;
        std::function<void(WebKitWebView*)> make;
    };
    const std::vector<Move> moves{
        {"mouse back", [](WebKitWebView* view) { send_mouse_button(view, 8); }},
        {"mouse forward", [](WebKitWebView* view) { send_mouse_button(view, 9); }},
        {"Alt+Left", [](WebKitWebView* view) { send_key(view, GDK_KEY_Left, GDK_MOD1_MASK); }},
        {"Alt+Right", [](WebKitWebView* view) { send_key(view, GDK_KEY_Right, GDK_MOD1_MASK); }},
        {"Back key", [](WebKitWebView* view) { send_key(view, GDK_KEY_Back, GdkModifierType(0)); }},
        {"Forward key", [](WebKitWebView* view) { send_key(view, GDK_KEY_Forward, GdkModifierType(0)); }},
    };

    shell::Application application;
    std::size_t next = 0;
    json history_length;
    std::vector<std::string> arrivals;
    auto make_next_move = [&] {
        if (next == moves.size()) {
            application.close();
            return;
        }
        WebKitWebView* view = shown_web_view();
        ASSERT_NE(view, nullptr);
        moves[next++].make(view);
    };
    application.set_command_handler([&](std::string_view name, std::string_view args, shell::Reply& reply) {
        auto const values = json::parse(args, nullptr, false);
        reply.resolve("null");
        if (name == "ready") {
            history_length = values["length"];
        } else if (name == "arrived") {
            arrivals.push_back(std::string(moves[next - 1].what) + " to " + values.value("hash", "?"));
        } else {
            return false;
        }
        make_next_move();
        return true;
    });
    run_with_watchdog(application, std::move(context));

    EXPECT_EQ(history_length, 3) << "the start page and the two entries it pushed";
    EXPECT_EQ(arrivals,
              (std::vector<std::string>{"mouse back to #one", "mouse forward to #two", "Alt+Left to #one",
                                        "Alt+Right to #two", "Back key to #one", "Forward key to #two"}));
}

}
