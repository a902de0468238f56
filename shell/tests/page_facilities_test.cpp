/*
 * Checks which URLs the shell's scope patterns let through, which facility names can be granted,
 * and how page calls to the path and opener facilities are answered. The scope and name tests are
 * tables run against plain functions. The router tests build a `PageFacilities` over made-up
 * identity and directory values, send it a command name with JSON arguments through `Harness`,
 * then read back the recorded reply. Opening a URL only appends it to a list in the harness, so no
 * real launcher runs. The same scope list serves the URL table and the router.
 */
#include <shell/app_config.h>
#include <shell/page_facilities.h>
#include <shell/url_scope.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kScope{"mailto:*", "tel:*", "http://*", "https://*"};

TEST(UrlScope, OnlyTheListedSchemesPass)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // Each pattern in `kScope` starts with literal text, so the empty string matches none of them,
    // and a bare "example.com" fails for want of a scheme.
    const Case cases[] = {
        {"https://example.com/page?q=1", true},
        {"http://127.0.0.1:8080/", true},
        {"mailto:someone@example.com", true},
        {"tel:+441234567", true},
        {"HTTPS://EXAMPLE.COM", true},  // schemes are case-insensitive
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"https:example.com", false},  // not "https://"
        {"app://localhost/", false},
        {"", false},
        {"example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::url_in_scope(c.url, kScope), c.allowed) << c.url;
}

TEST(UrlScope, GlobStarMatchesAnyRun)
{
    EXPECT_TRUE(shell::glob_matches("*", ""));
    EXPECT_TRUE(shell::glob_matches("a*c*e", "abcde"));
    // The star has to take "caca" here: stopping at the first "c" would leave "acac" unmatched.
    // The next case fails because the text ends in "b", whatever the star takes.
    EXPECT_TRUE(shell::glob_matches("a*c", "acacac"));
    EXPECT_FALSE(shell::glob_matches("a*c", "acab"));
    // A pattern must cover the whole text; matching a prefix is not enough.
    EXPECT_FALSE(shell::glob_matches("abc", "abcd"));
}

// Only the facilities the shell implements can be granted: a configuration naming any other is
// refused where it is read. facility_from_name is a constant expression, so the program's own
// config/app.json is checked by the compiler (src/app_config.cpp) and a bad grant fails the build;
// the static_asserts pin that use, the table the answers themselves.
static_assert(shell::facility_from_name("path") == shell::Facility::Path);
static_assert(!shell::facility_from_name("tray"));

TEST(FacilityNames, OnlyImplementedFacilitiesCanBeGranted)
{
    using F = shell::Facility;
    struct Case {
        const char* name;
        std::optional<F> facility;
    };
    const Case cases[] = {
        {"path", F::Path},
        {"opener", F::Opener},
        // Names other shells grant but this one does not implement.
        {"events", std::nullopt},
        {"window", std::nullopt},
        {"webview", std::nullopt},
        {"app", std::nullopt},
        {"image", std::nullopt},
        {"menu", std::nullopt},
        {"tray", std::nullopt},
        {"resources", std::nullopt},
        // Spellings are exact.
        {"Path", std::nullopt},
        {"opener ", std::nullopt},
        {"", std::nullopt},
    };
    // The quotes in the failure message make the trailing space of "opener " and the empty name
    // visible.
    for (const auto& c : cases)
        EXPECT_EQ(shell::facility_from_name(c.name), c.facility) << '"' << c.name << '"';
}

// Drives the facility router as the bridge does and records what it replied and what it opened.
struct Harness {
    // Empty until a reply arrives, which lets a test tell a missing answer from an error answer.
    std::optional<shell::Reply::Outcome> outcome;
    std::string payload;
    std::vector<std::string> opened;

    void call(const shell::PageFacilities& facilities, std::string_view name, std::string_view args)
    {
        // One harness may serve several calls, as in the directory loop below; without the reset,
        // a call that never replied would pass on the outcome of the one before. The payload is
        // not cleared, so it means something only once `outcome` is set.
        outcome.reset();
        // The callback writes into this harness, and the tests read the result as soon as `call`
        // returns, so they rely on the reply being given before then.
        shell::Reply reply([this](shell::Reply::Outcome o, std::string p) {
            outcome = o;
            payload = std::move(p);
        });
        facilities.handle(name, args, reply);
    }
};

// The launcher keeps a reference to `harness`, which must therefore outlive the returned object;
// the tests declare the harness first.
shell::PageFacilities make_facilities(std::vector<shell::Facility> granted, Harness& harness, bool with_opener = true)
{
    // Left empty when `with_opener` is false. The router then answers open_url with "not found"
    // even though the opener is granted, which differs from the "not granted" refusal.
    shell::PageFacilities::UrlLauncher launcher;
    if (with_opener) {
        launcher = [&harness](const std::string& url) -> shell::Result<void> {
            harness.opened.push_back(url);
            return {};
        };
    }
    // The expected paths join a base directory and the identifier: "/data/home" and
    // "com.Example.test" give "/data/home/com.Example.test".
    return shell::PageFacilities({"Test", "1.0.0", "com.Example.test", ""}, {std::move(granted), kScope},
                                 {"/data/home", "/config/home", "/cache/home", "/home/someone"}, std::move(launcher));
}

TEST(PageFacilities, CallsAndRefusals)
{
    using Outcome = shell::Reply::Outcome;
    using F = shell::Facility;
    struct Case {
        const char* what;
        std::vector<F> granted;
        bool with_opener;
        const char* name;
        const char* args;
        Outcome outcome;
        // Matched as a substring, so error rows need only the telling part of the message. The
        // directory rows include the JSON quotes, which pins both ends of the path.
        const char* payload_contains;
    };
    const Case cases[] = {
        {"app data directory",
         {F::Path},
         true,
         "shell:path|resolve_directory",
         R"({"directory":"AppData"})",
         Outcome::Value,
         "\"/data/home/com.Example.test\""},
        {"app config directory",
         {F::Path},
         true,
         "shell:path|resolve_directory",
         R"({"directory":"AppConfig"})",
         Outcome::Value,
         "\"/config/home/com.Example.test\""},
        {"unknown directory kind",
         {F::Path},
         true,
         "shell:path|resolve_directory",
         R"({"directory":"Nowhere"})",
         Outcome::Error,
         "unknown directory kind: Nowhere"},
        {"directory missing",
         {F::Path},
         true,
         "shell:path|resolve_directory",
         "{}",
         Outcome::Error,
         "missing required key directory"},
        {"path not granted",
         {F::Opener},
         true,
         "shell:path|resolve_directory",
         R"({"directory":"AppData"})",
         Outcome::Error,
         "not granted the path facility"},
        {"open https",
         {F::Opener},
         true,
         "shell:opener|open_url",
         R"({"url":"https://example.com/"})",
         Outcome::Value,
         "null"},
        {"open file: URL",
         {F::Opener},
         true,
         "shell:opener|open_url",
         R"({"url":"file:///etc/passwd"})",
         Outcome::Error,
         "outside the link opener's scope: file:///etc/passwd"},
        {"url not a string",
         {F::Opener},
         true,
         "shell:opener|open_url",
         R"({"url":5})",
         Outcome::Error,
         "expected a string"},
        {"args not JSON", {F::Opener}, true, "shell:opener|open_url", "{", Outcome::Error, "not a JSON object"},
        {"opener not granted",
         {F::Path},
         true,
         "shell:opener|open_url",
         R"({"url":"https://example.com/"})",
         Outcome::Error,
         "not granted the opener facility"},
        {"opener not registered",
         {F::Opener},
         false,
         "shell:opener|open_url",
         R"({"url":"https://example.com/"})",
         Outcome::Error,
         "command shell:opener|open_url not found"},
        {"unknown facility call",
         {F::Path, F::Opener},
         true,
         "shell:window|close",
         "{}",
         Outcome::Error,
         "command shell:window|close not found"},
    };
    for (const auto& c : cases) {
        // A fresh harness per row keeps the count of opened URLs from carrying over.
        Harness harness;
        const auto facilities = make_facilities(c.granted, harness, c.with_opener);
        harness.call(facilities, c.name, c.args);
        // Must stop the test rather than merely record a failure, since the next line dereferences
        // the optional.
        ASSERT_TRUE(harness.outcome.has_value()) << c.what;
        EXPECT_EQ(*harness.outcome, c.outcome) << c.what << ": " << harness.payload;
        EXPECT_NE(harness.payload.find(c.payload_contains), std::string::npos) << c.what << ": " << harness.payload;
        // Only an accepted open reaches the desktop.
        const bool should_open = c.outcome == Outcome::Value && std::string(c.name) == "shell:opener|open_url";
        // Comparing the exact count also catches a URL opened twice, and a refused open_url that
        // reached the launcher before its error reply.
        EXPECT_EQ(harness.opened.size(), should_open ? 1u : 0u) << c.what;
    }
}

// The bridge answers the page from this table without asking: every kind in it must carry exactly
// what a call would have answered, and a window without the grant must get nothing from it.
TEST(PageFacilities, ResolvedDirectoriesAreTheCallsAnswers)
{
    Harness harness;
    const auto granted = make_facilities({shell::Facility::Path}, harness);
    const auto table = nlohmann::json::parse(granted.resolved_directories_json());
    ASSERT_TRUE(table.is_object());
    // Together with the lookup of each kind below, equal sizes rule out extra entries in the
    // table.
    EXPECT_EQ(table.size(), shell::PageFacilities::kDirectoryKinds.size());
    for (const auto& kind : shell::PageFacilities::kDirectoryKinds) {
        SCOPED_TRACE(kind.name);
        // The nested braces build an object, such as {"directory":"AppData"}, the same shape a
        // page call carries.
        harness.call(granted, shell::PageFacilities::kResolveDirectory,
                     nlohmann::json{{"directory", kind.name}}.dump());
        ASSERT_EQ(harness.outcome, shell::Reply::Outcome::Value) << harness.payload;
        // Both sides are compared as parsed JSON, so differences in escaping do not matter. A kind
        // missing from the table yields null, which cannot equal a path string.
        EXPECT_EQ(table.value(std::string(kind.name), nlohmann::json()), nlohmann::json::parse(harness.payload));
    }
    // The loop shows only that table and calls agree; this fixed value catches both being wrong in
    // the same way.
    EXPECT_EQ(table.value("AppData", ""), "/data/home/com.Example.test");

    const auto refused = make_facilities({shell::Facility::Opener}, harness);
    // Without the grant the result is still an empty JSON object, not empty text, so it can be
    // parsed like a full table.
    EXPECT_EQ(refused.resolved_directories_json(), "{}");
}

}
