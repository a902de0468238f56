/*
 * Runs one command through the dispatcher and turns its reply, which may arrive on a worker
 * thread, into a plain return value. The reply's sink fills a mailbox, and the caller sleeps until
 * the mailbox holds a reply or the guard runs out. The remaining functions build settings and JSON
 * arguments for tests.
 */
#include "support/command_call.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace test_support {

namespace {

// Generous: only a command that never replies gets near it.
constexpr auto kReplyGuard = std::chrono::seconds(60);

// The mutex guards reply and deliveries; arrived is signalled once reply is set.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<CommandReply> reply;
    int deliveries = 0;
};

}

CommandCaller::CommandCaller(velmora::ServiceSettings settings) : m_dispatcher(std::move(settings), m_tasks) { }

std::optional<CommandReply> CommandCaller::call(std::string_view name, std::string_view arguments_json)
{
    // Shared with the sink, which may run on a worker after a guard failure has given up on it.
    auto mailbox = std::make_shared<Mailbox>();
    shell::Reply reply([mailbox](shell::Reply::Outcome outcome, std::string payload) {
        std::lock_guard lock(mailbox->mutex);
        ++mailbox->deliveries;
        mailbox->reply = CommandReply{outcome, std::move(payload), std::this_thread::get_id(), mailbox->deliveries};
        mailbox->arrived.notify_all();
    });
    if (!m_dispatcher.dispatch(name, arguments_json, reply)) {
        EXPECT_FALSE(reply.has_replied()) << "an unknown command must leave the reply to the caller";
        std::lock_guard lock(mailbox->mutex);
        EXPECT_EQ(mailbox->deliveries, 0);
        return std::nullopt;
    }
    std::unique_lock lock(mailbox->mutex);
    // The predicate is checked before sleeping, so a reply already given inside dispatch is not
    // missed.
    if (!mailbox->arrived.wait_for(lock, kReplyGuard, [&] { return mailbox->reply.has_value(); })) {
        ADD_FAILURE() << "command " << name << " never replied";
        // An error outcome with 0 deliveries, so a caller that reads the reply still has one to
        // look at.
        return CommandReply{shell::Reply::Outcome::Error, "<no reply>", {}, 0};
    }
    auto result = *mailbox->reply;
    result.deliveries = mailbox->deliveries;
    return result;
}

velmora::ServiceSettings settings_at(const std::string& base_url)
{
    return velmora::ServiceSettings{base_url, base_url};
}

std::string app_data_dir_arguments(const std::string& directory)
{
    return nlohmann::json{{"app_data_dir", directory}}.dump();
}

velmora::json::Document parsed(const std::string& text)
{
    auto document = velmora::json::Document::parse(text);
    if (!document)
        throw std::runtime_error("test arguments do not parse: " + document.error());
    return std::move(document).value();
}

}
