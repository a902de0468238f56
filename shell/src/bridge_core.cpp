/*
 * Decides which page calls reach native code, how replies are wrapped for the page and where the
 * page may navigate. call_from_page() checks a call's key and the page's origin, then passes it to
 * the shell's facilities or the program's handler. It and decide_navigation() compare origin_of()
 * results with the own origin as plain text, so that origin must be non-empty and in the same
 * form: lower case, without path or trailing slash.
 */
#include "bridge_core.h"

#include <shell/url_scope.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <exception>
#include <utility>

namespace shell::bridge {

namespace {

// ASCII only, so the result does not depend on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text)
{
    std::string copy(text);
    for (char& c : copy)
        c = ascii_lower(c);
    return copy;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the scheme at the start of `url` (without its ":"); 0 when there is none.
std::size_t scheme_length(std::string_view url)
{
    if (url.empty() || !is_alpha(url.front()))
        return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':')
            return i;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

std::string string_member(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}

std::string scheme_of(std::string_view url) { return lower(url.substr(0, scheme_length(url))); }

std::string origin_of(std::string_view url)
{
    const std::size_t scheme_end = scheme_length(url);
    if (scheme_end == 0 || url.substr(scheme_end, 3) != "://")
        return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view rest;
    // An IPv6 host has colons of its own, so its bracket ends it: "[::1]:8080" splits into "[::1]"
    // and ":8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (host.empty() || host == "[]")
        return {};

    std::string origin = scheme_of(url) + "://" + lower(host);
    if (rest.empty())
        return origin;
    if (rest.front() != ':')
        return {};
    rest.remove_prefix(1);
    // "host:" names no port; anything but digits up to 65535 is not a URL.
    if (rest.empty())
        return origin;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // from_chars stops at the first non-digit without an error, so "80a" is caught by the test of
    // end.
    if (error != std::errc() || end != rest.data() + rest.size() || port > 65535)
        return {};
    if (port > 0)
        origin += ":" + std::to_string(port);
    return origin;
}

std::string reply_envelope(Reply::Outcome outcome, std::string payload)
{
    // A value goes into the envelope as it stands, so text that is not JSON would spoil the whole
    // envelope. "42" gives {"value":42}, an empty payload {"value":null}.
    if (outcome == Reply::Outcome::Value && !payload.empty() && !nlohmann::json::accept(payload)) {
        outcome = Reply::Outcome::Error;
        payload = "the command replied with text that is not JSON";
    }
    if (outcome == Reply::Outcome::Value)
        return R"({"value":)" + (payload.empty() ? std::string("null") : payload) + "}";
    // The replace handler puts U+FFFD for bytes that are not UTF-8, where dump() would throw by
    // default.
    return nlohmann::json{{"error", std::move(payload)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void call_from_page(const PageCallTargets& targets, std::string_view call_json, std::string_view page_url,
                    std::string_view window_key, Reply reply)
{
    // Malformed text parses to a discarded value here instead of throwing, and then fails
    // is_object(). An empty window_key must be refused because a missing "key" also reads as empty
    // and would match it.
    const auto call = nlohmann::json::parse(call_json, nullptr, false);
    // The page's address says nothing of the frame that posted: a frame inside the app's page (a
    // sandboxed srcdoc of origin null, say) may reach the same endpoint. Only the bridge script of
    // the top frame holds the key. And the top frame can only hold pages of the own origin; still,
    // a page that got there some other way must not reach native code.
    if (!call.is_object() || window_key.empty() || string_member(call, "key") != window_key
        || origin_of(page_url) != targets.own_origin)
        return reply.reject(kRefusedCallText);

    std::string const name = string_member(call, "cmd");
    std::string args = string_member(call, "args");
    if (args.empty())
        args = "{}";

    // Tested ahead of the handler, so the program never sees names with the shell's prefix.
    if (PageFacilities::is_facility_call(name))
        return targets.facilities.handle(name, args, reply);
    try {
        if (targets.handler && targets.handler(name, args, reply))
            return;
    } catch (const std::exception& error) {
        // If the handler replied before it threw, that first reply stands.
        return reply.reject(std::string("the command failed: ") + error.what());
    } catch (...) {
        return reply.reject("the command failed");
    }
    reply.reject(PageFacilities::not_found_text(name));
}

NavigationVerdict decide_navigation(const NavigationRules& rules, const Navigation& navigation)
{
    const bool own = origin_of(navigation.url) == rules.own_origin;
    const bool blank = navigation.url == "about:blank" || navigation.url == "about:srcdoc";
    // A new window is not allowed even for the own origin; it falls through to the rules below.
    if (!navigation.new_window && (own || blank))
        return NavigationVerdict::Allow;

    std::string const scheme = scheme_of(navigation.url);
    const bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
    if (rules.link_opener && navigation.user_initiated && external && !own && rules.permissions.grants(Facility::Opener)
        && url_in_scope(navigation.url, rules.permissions.opener_url_scope))
        return NavigationVerdict::RefuseAndOpenOutside;
    return NavigationVerdict::Refuse;
}

}
