#pragma once

#include <shell/app_config.h>
#include <shell/reply.h>
#include <shell/result.h>

#include <functional>
#include <memory>
#include <string_view>

namespace shell {

// Answers one call of the program's own commands from the page. Returns false, without replying,
// when `name` is not one of its commands: the shell then rejects the call with its not-found text.
// On true it has taken over `reply` (it may already have replied, or moved the reply to another
// thread to reply later). Called on the main thread.
using CommandHandler = std::function<bool(std::string_view name, std::string_view args_json, Reply& reply)>;

// Builds and runs the application: one window whose web view shows the packaged UI on the
// application's own origin (app://localhost/), with the command bridge in every page.
//
// The page calls `window.__shell__.invoke(name, args)`, which returns a Promise that resolves with
// the command's JSON value or rejects with its error text (a string). Names starting with "shell:"
// are the shell's own page facilities; every other name goes to the command handler.
//
// As a desktop browser's window does, the window moves back and forward through its history on
// Alt+Left and Alt+Right, the keyboard's Back and Forward keys and the mouse's back and forward
// buttons; a page may claim one of those keys for itself by preventing its default action.
class Application {
public:
    static constexpr std::string_view kOrigin = "app://localhost";

    // Main thread. Holds only the shell's defaults until run() gets the context.
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Main thread, before run(). Enables the link opener facility (open a URL with the desktop's
    // default handler, within the window's URL scope) and adds its external-link script to every
    // page, ahead of the page's own scripts: external links then open outside the window.
    void register_link_opener();

    // Main thread, before run().
    void set_command_handler(CommandHandler handler);

    // Main thread. Creates the window (or, with automation on, waits for a WebDriver session to
    // ask for it), loads the start page and runs the event loop until the last window closes.
    // Fails without a display or when the web view cannot be created.
    [[nodiscard]] Result<void> run(AppContext context);

    // Any thread. Closes the window, which ends run().
    void close();

    // The backend's own state; named here only so the backend's callbacks can reach it.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}
