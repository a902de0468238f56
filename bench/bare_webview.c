/*
 * The baseline for the benchmarks: the least a WebKitGTK 4.1 program can be, one 800 x 600 window
 * showing a page with one heading. It answers script messages named "echo" with the message
 * itself, the floor for a page -> native -> page round trip.
 *
 * Two ways to start it:
 *   bare-webview            waits for WebKitWebDriver to ask for the window, exactly as Velmora's
 *                           automation build does, so both sides pay the same driver overhead;
 *   bare-webview --window   makes the window at once, as the shipped program does, for timing a
 *                           launch from the X server without any driver.
 *
 * Built by bench/run.sh with pkg-config webkit2gtk-4.1.
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title></head>"
                            "<body><h1>Bare</h1><p>A trivial page.</p></body></html>";

/* The same kind of heading as Velmora's first screen (size, weight, colour), which is what the
   launch probe looks for on the screen. */
static const char kWindowPage[]
    = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title></head>"
      "<body><h1 style=\"font-size:2rem;font-weight:600;color:#333;text-align:center\">Sign In</h1>"
      "<p>A trivial page.</p></body></html>";

static gboolean on_echo(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer data)
{
    (void)manager;
    (void)data;
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

static void on_view_close(WebKitWebView* view, gpointer data)
{
    (void)data;
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static WebKitWebView* open_window(WebKitWebContext* context, gboolean automated, const char* page)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);

    /* The view must be created as automation-controlled: a construct-only property. */
    WebKitWebView* view
        = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", automated, NULL));
    g_object_unref(content);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_widget_show_all(window);
    return view;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data)
{
    (void)session;
    return open_window(data, TRUE, kPage);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data)
{
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "BareWebView");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), context);
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (argc > 1 && strcmp(argv[1], "--window") == 0) {
        open_window(context, FALSE, kWindowPage);
        gtk_main();
        g_object_unref(context);
        return 0;
    }
    /* The driver asks for the window through the automation session; none is made up front. */
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    gtk_main();
    g_object_unref(context);
    return 0;
}
