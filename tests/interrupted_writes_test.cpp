// What a crash or a kill in the middle of writing the app data directory leaves behind: the token
// pair of a sign-in stays consistent at every point, leftover temporary files go at the next write
// there, and the directory is made owner-only whatever the umask.

#include "auth/sign_in.h"
#include "auth/token_store.h"
#include "files/file_io.h"
#include "question_mode.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

using namespace test_support;

namespace {

namespace files = velmora::files;

// Stops the write at the n-th point it reaches, as if the process had died there.
struct Interrupted { };
int g_points_left = 0;
void interrupt_at_countdown(files::WritePoint)
{
    if (--g_points_left == 0)
        throw Interrupted{};
}

class InterruptedAt {
public:
    explicit InterruptedAt(int point)
    {
        g_points_left = point;
        files::set_write_point_hook(interrupt_at_countdown);
    }
    ~InterruptedAt() { files::set_write_point_hook(nullptr); }
};

std::optional<std::string> content_of(const std::filesystem::path& path)
{
    if (!std::filesystem::is_regular_file(path))
        return std::nullopt;
    return read_file(path);
}

std::set<std::string> temporaries_in(const std::filesystem::path& directory)
{
    std::set<std::string> found;
    for (const auto& name : entries_of(directory)) {
        if (name.find(".tmp-") != std::string::npos)
            found.insert(name);
    }
    return found;
}

TEST(InterruptedSignIn, EveryPointLeavesOneAccountsTokensOrANewRefreshTokenAlone)
{
    ScriptedServer server;
    velmora::ServiceSettings const settings{server.base_url(), server.base_url()};
    const auto old_access = jwt_expiring_at(now_seconds() + 3600);
    const auto new_access = jwt_expiring_at(now_seconds() + 7200);

    // Removing jwt.txt, then writing refresh.txt and jwt.txt, reaches four points; at the fifth
    // count the sign-in runs through.
    bool completed = false;
    for (int point = 1; !completed; ++point) {
        SCOPED_TRACE("interrupted at point " + std::to_string(point));
        ASSERT_LE(point, 5);
        TempDir dir;
        write_file(dir / "refresh.txt", "old-refresh");
        write_file(dir / "jwt.txt", old_access);
        server.script(ScriptedAnswer::with_type(200, "text/plain", "new-refresh"));
        server.script(ScriptedAnswer::json(200, jwt_token_answer(new_access)));
        try {
            InterruptedAt interruption(point);
            completed = velmora::auth::signin(settings, dir.str(), "ada", "secret").has_value();
            ASSERT_TRUE(completed);
        } catch (const Interrupted&) {
        }

        const auto refresh = content_of(dir / "refresh.txt");
        const auto access = content_of(dir / "jwt.txt");
        const bool old_session = refresh == "old-refresh" && (access == old_access || !access);
        const bool new_refresh_alone = refresh == "new-refresh" && !access;
        const bool new_session = refresh == "new-refresh" && access == new_access;
        EXPECT_TRUE(old_session || new_refresh_alone || new_session)
            << "refresh.txt: " << refresh.value_or("(none)") << ", jwt.txt: " << access.value_or("(none)");
        if (completed) {
            EXPECT_TRUE(new_session);
            EXPECT_TRUE(temporaries_in(dir.path()).empty());
            break;
        }

        // Whatever was left, the next access token comes from the refresh token on disk, and that
        // write clears what the interrupted one left.
        if (!access) {
            server.script(ScriptedAnswer::json(200, jwt_token_answer(new_access)));
            auto token = velmora::auth::get_access_token(settings, dir.str());
            ASSERT_TRUE(token) << token.error();
            EXPECT_EQ(token.value(), new_access);
            const auto requests = server.requests();
            EXPECT_EQ(requests.back().body, "{\"token\":\"" + *refresh + "\"}");
        } else {
            ASSERT_TRUE(velmora::toggle_question_mode(dir.str()));
        }
        EXPECT_EQ(temporaries_in(dir.path()), std::set<std::string>{});
    }
}

TEST(InterruptedWrites, LeftoversGoAtTheNextWriteButAWriteUnderWayIsLeftAlone)
{
    TempDir dir;
    write_file(dir / "jwt.txt", "old");

    // A write killed with its temporary file complete: the token sits under a temporary name.
    try {
        InterruptedAt interruption(1);
        (void)velmora::auth::store_access_token(dir.str(), "token-in-flight");
    } catch (const Interrupted&) {
    }
    const auto left = temporaries_in(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_file(dir / *left.begin()), "token-in-flight");
    EXPECT_EQ(read_file(dir / "jwt.txt"), "old");

    // Another writer's temporary file, still locked by it, as a write in another thread or process
    // holds it until its rename.
    const auto busy = dir / ".refresh.txt.tmp-1-0-0";
    write_file(busy, "being written");
    const int writer = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    // Any write in the directory, of any file, clears the leftover and only the leftover.
    ASSERT_TRUE(velmora::toggle_question_mode(dir.str()));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{".refresh.txt.tmp-1-0-0", "conf.json", "jwt.txt"}));

    // Once its writer is gone, it is a leftover too.
    ::close(writer);
    ASSERT_TRUE(velmora::auth::store_access_token(dir.str(), "next"));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"conf.json", "jwt.txt"}));
}

class RestoreUmask {
public:
    explicit RestoreUmask(mode_t mask) : m_previous(::umask(mask)) { }
    ~RestoreUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(AppDataDirectory, CreatedOwnerOnlyWhateverTheUmask)
{
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const auto app_data_dir = dir / "share" / "com.Velmora.app";
        {
            RestoreUmask umask(mask);
            auto stored = velmora::auth::store_access_token(app_data_dir.string(), "t");
            ASSERT_TRUE(stored) << stored.error().display();
        }
        EXPECT_EQ(mode_of(dir / "share"), 0700u);
        EXPECT_EQ(mode_of(app_data_dir), 0700u);
        EXPECT_EQ(read_file(app_data_dir / "jwt.txt"), "t");
    }

    // A directory that already exists keeps its mode: the program did not make it.
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    ASSERT_TRUE(files::create_directories(dir.path()));
    EXPECT_EQ(mode_of(dir.path()), 0755u);
}

}
