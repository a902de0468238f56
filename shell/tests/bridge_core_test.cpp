// The rules both window backends share: which page calls reach native code and what the page
// gets back, and which loads stay in the window.
#include "bridge_core.h"

#include <shell/app_config.h>
#include <shell/page_facilities.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using shell::Reply;
using shell::bridge::NavigationVerdict;

TEST(BridgeCore, OriginOfAUrl)
{
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"app://localhost/", "app://localhost"},
        {"app://localhost", "app://localhost"},
        {"APP://LocalHost/index.html?x#y", "app://localhost"},
        {"http://localhost:1420/", "http://localhost:1420"},
        {"http://user:secret@example.com:8080/path", "http://example.com:8080"},
        {"https://example.com:/", "https://example.com"},
        {"http://[::1]:5173/x", "http://[::1]:5173"},
        {"app://other/", "app://other"},
        {"app://localhost.evil.example/", "app://localhost.evil.example"},
        {"app://localhost@evil.example/", "app://evil.example"},
        {"about:blank", ""},
        {"about:srcdoc", ""},
        {"mailto:someone@example.com", ""},
        {"file:///etc/passwd", ""},
        {"app:///", ""},
        {"http://host:port/", ""},
        {"http://host:70000/", ""},
        {"http://[::1/", ""},
        {"1http://host/", ""},
        {"", ""},
        {"localhost/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::bridge::origin_of(c.url), c.origin) << c.url;
    EXPECT_EQ(shell::bridge::scheme_of("HTTPS://x"), "https");
    EXPECT_EQ(shell::bridge::scheme_of("about:blank"), "about");
    EXPECT_EQ(shell::bridge::scheme_of("no scheme"), "");
}

TEST(BridgeCore, ReplyEnvelopes)
{
    struct Case {
        Reply::Outcome outcome;
        const char* payload;
        const char* envelope;
    };
    const Case cases[] = {
        {Reply::Outcome::Value, R"({"a":1})", R"({"value":{"a":1}})"},
        {Reply::Outcome::Value, "", R"({"value":null})"},
        {Reply::Outcome::Value, "not json", R"({"error":"the command replied with text that is not JSON"})"},
        {Reply::Outcome::Error, "no such thing", R"({"error":"no such thing"})"},
        {Reply::Outcome::Error, "quote \" and \xff", "{\"error\":\"quote \\\" and \xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::bridge::reply_envelope(c.outcome, c.payload), c.envelope) << c.payload;
}

// One page call through the core, with what the page would receive.
struct Answer {
    Reply::Outcome outcome;
    std::string payload;
};

class PageCalls : public ::testing::Test {
protected:
    static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kOwnPage = "app://localhost/index.html";

    shell::PageFacilities facilities{
        {"Test", "1.0.0", "org.example.test", ""},
        {{shell::Facility::Path}, {}},
        {"/data", "/config", "/cache", "/home/student"},
        {},
    };
    shell::CommandHandler handler = [](std::string_view name, std::string_view args, Reply& reply) {
        if (name == "echo") {
            reply.resolve(std::string(args));
            return true;
        }
        if (name == "throws")
            throw std::runtime_error("out of cheese");
        if (name == "throws_anything")
            throw 42;
        if (name == "later")
            return true;  // dropped without a reply
        return false;
    };

    std::optional<Answer> call(const std::string& call_json, const char* page = kOwnPage, const char* key = kKey)
    {
        std::optional<Answer> answer;
        shell::bridge::call_from_page({"app://localhost", facilities, handler}, call_json, page, key,
                                      Reply([&answer](Reply::Outcome outcome, std::string payload) {
                                          answer = Answer{outcome, std::move(payload)};
                                      }));
        return answer;
    }

    static std::string message(const char* cmd, const nlohmann::json& args, const char* key = kKey)
    {
        return nlohmann::json{{"cmd", cmd}, {"args", args.dump()}, {"key", key}}.dump();
    }
};

TEST_F(PageCalls, OnlyTheWindowsOwnPagesWithTheKeyAreHeard)
{
    struct Case {
        const char* what;
        std::string call_json;
        const char* page;
        const char* window_key;
    };
    const Case cases[] = {
        {"wrong key", message("echo", {}, "fedcba9876543210fedcba9876543210"), kOwnPage, kKey},
        {"no key", nlohmann::json{{"cmd", "echo"}, {"args", "{}"}}.dump(), kOwnPage, kKey},
        {"key of another type", nlohmann::json{{"cmd", "echo"}, {"key", 1}}.dump(), kOwnPage, kKey},
        {"window without a key", message("echo", {}, ""), kOwnPage, ""},
        {"page of another origin", message("echo", {}), "https://example.com/", kKey},
        {"page of another host on the scheme", message("echo", {}), "app://other/", kKey},
        {"blank page", message("echo", {}), "about:blank", kKey},
        {"page without an address", message("echo", {}), "", kKey},
        {"not JSON", "{cmd:", kOwnPage, kKey},
        {"not an object", "[1,2]", kOwnPage, kKey},
        {"empty body", "", kOwnPage, kKey},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.call_json, c.page, c.window_key);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->outcome, Reply::Outcome::Error) << c.what;
        EXPECT_EQ(answer->payload, shell::bridge::kRefusedCallText) << c.what;
    }
}

TEST_F(PageCalls, CallsAreDispatchedAndEveryOneIsAnswered)
{
    struct Case {
        const char* what;
        std::string call_json;
        Reply::Outcome outcome;
        std::string payload;
    };
    const Case cases[] = {
        {"the program's command", message("echo", {{"n", 1}}), Reply::Outcome::Value, R"({"n":1})"},
        {"arguments missing", nlohmann::json{{"cmd", "echo"}, {"key", kKey}}.dump(), Reply::Outcome::Value, "{}"},
        {"a shell facility", message("shell:path|resolve_directory", {{"directory", "AppData"}}), Reply::Outcome::Value,
         R"("/data/org.example.test")"},
        {"a facility not registered", message("shell:opener|open_url", {{"url", "https://example.com"}}),
         Reply::Outcome::Error, "command shell:opener|open_url not found"},
        {"an exception", message("throws", {}), Reply::Outcome::Error, "the command failed: out of cheese"},
        {"something else thrown", message("throws_anything", {}), Reply::Outcome::Error, "the command failed"},
        {"a command that never replies", message("later", {}), Reply::Outcome::Error, Reply::kNoReplyText},
        {"no such command", message("nothing", {}), Reply::Outcome::Error, "command nothing not found"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.call_json);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->outcome, c.outcome) << c.what;
        EXPECT_EQ(answer->payload, c.payload) << c.what;
    }
}

TEST_F(PageCalls, ADevelopmentServersPagesAreTheOwnOnesThen)
{
    std::optional<Answer> answer;
    shell::bridge::call_from_page({"http://localhost:1420", facilities, handler}, message("echo", {}),
                                  "http://localhost:1420/#/learn", kKey,
                                  Reply([&answer](Reply::Outcome outcome, std::string payload) {
                                      answer = Answer{outcome, std::move(payload)};
                                  }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->outcome, Reply::Outcome::Value);
    EXPECT_EQ(call(message("echo", {}), "http://localhost:1420/")->payload, shell::bridge::kRefusedCallText);
}

TEST(BridgeCore, NavigationRules)
{
    const shell::Permissions granted{{shell::Facility::Opener}, {"https://*", "http://*", "mailto:*", "tel:*"}};
    const shell::Permissions narrow{{shell::Facility::Opener}, {"https://docs.example.com/*"}};
    const shell::Permissions not_granted{{}, {"https://*"}};
    struct Case {
        const char* url;
        bool new_window;
        bool user_initiated;
        bool link_opener;
        const shell::Permissions& permissions;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        // The own origin and blank frames stay in the window, whoever asked.
        {"app://localhost/", false, false, true, granted, NavigationVerdict::Allow},
        {"APP://LOCALHOST/learn.html", false, true, true, granted, NavigationVerdict::Allow},
        {"about:blank", false, false, true, granted, NavigationVerdict::Allow},
        {"about:srcdoc", false, false, false, not_granted, NavigationVerdict::Allow},
        // Never a new window, not even of the own origin.
        {"app://localhost/", true, true, true, granted, NavigationVerdict::Refuse},
        {"about:blank", true, true, true, granted, NavigationVerdict::Refuse},
        // Other origins never load; a followed link goes outside when the opener may take it.
        {"https://example.com/", false, false, true, granted, NavigationVerdict::Refuse},
        {"https://example.com/", false, true, true, granted, NavigationVerdict::RefuseAndOpenOutside},
        {"https://example.com/", true, true, true, granted, NavigationVerdict::RefuseAndOpenOutside},
        {"mailto:someone@example.com", false, true, true, granted, NavigationVerdict::RefuseAndOpenOutside},
        {"tel:+441234567", true, true, true, granted, NavigationVerdict::RefuseAndOpenOutside},
        {"https://example.com/", false, true, false, granted, NavigationVerdict::Refuse},
        {"https://example.com/", false, true, true, not_granted, NavigationVerdict::Refuse},
        {"https://example.com/", false, true, true, narrow, NavigationVerdict::Refuse},
        {"https://docs.example.com/page", false, true, true, narrow, NavigationVerdict::RefuseAndOpenOutside},
        // Schemes the opener never takes, whatever the scope says.
        {"file:///etc/passwd", false, true, true, granted, NavigationVerdict::Refuse},
        {"javascript:alert(1)", false, true, true, granted, NavigationVerdict::Refuse},
        {"app://other/", false, true, true, granted, NavigationVerdict::Refuse},
        {"data:text/html,<p>x", false, true, true, granted, NavigationVerdict::Refuse},
    };
    for (const auto& c : cases) {
        const auto verdict = shell::bridge::decide_navigation({"app://localhost", c.link_opener, c.permissions},
                                                              {c.url, c.new_window, c.user_initiated});
        EXPECT_EQ(verdict, c.verdict) << c.url << (c.new_window ? " (new window)" : "")
                                      << (c.user_initiated ? " (followed)" : "");
    }
}

}
