// The question-mode setting in conf.json, through the two inline commands that show and flip it.

#include "question_mode.h"
#include "support/command_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

using testing::ContainsRegex;
using testing::StartsWith;
using namespace test_support;

namespace {

// Both texts are compared byte for byte. The false one is 17 bytes long: two braces, two newlines,
// two spaces of indent, "ai" with its quotes (4), a colon, a space and the word (5). The true one
// is a byte shorter.
constexpr auto kFalseText = "{\n  \"ai\": false\n}";
constexpr auto kTrueText = "{\n  \"ai\": true\n}";

class QuestionMode : public CommandTest {
protected:
    std::filesystem::path conf() const { return dir / "conf.json"; }

    test_support::CommandReply call(const char* command, const std::string& app_data_dir)
    {
        auto reply = caller.call(command, app_data_dir_arguments(app_data_dir));
        // The result type has no way to say "no such command", so this throws, which the test
        // framework reports as a failure of the running test.
        if (!reply)
            throw std::runtime_error(std::string(command) + " is not a command");
        return *reply;
    }
    test_support::CommandReply read() { return call("read_question_type", dir.str()); }
    test_support::CommandReply toggle() { return call("toggle_question_type", dir.str()); }
};

// Gives the number that identifies the file behind a path. Replacing a file with a newly written
// one changes it even when the text is identical, which comparing contents would not show.
ino_t inode_of(const std::filesystem::path& path)
{
    // The word struct is needed because stat is also the name of the function. Zeroed first, so a
    // path that cannot be examined gives 0 and not leftover memory.
    struct stat status { };
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

// The first read finds no conf.json, answers false and writes that default. The second must leave
// the same file in place, with no temporary file beside it.
TEST_F(QuestionMode, FirstReadWritesTheDefaultAndLaterReadsLeaveIt)
{
    auto first = read();
    ASSERT_TRUE(first.is_value()) << first.payload;
    EXPECT_EQ(first.payload, "false");
    EXPECT_EQ(read_file(conf()), kFalseText);
    EXPECT_EQ(read_file(conf()).size(), 17u);

    auto inode = inode_of(conf());
    auto second = read();
    EXPECT_EQ(second.payload, "false");
    EXPECT_EQ(inode_of(conf()), inode) << "a read of a present file must not rewrite it";
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"conf.json"}));
}

// An absent file counts as false, so the first toggle writes true without a read before it. The
// toggle replies null and not the new value, which is why a read follows.
TEST_F(QuestionMode, ToggleFromAbsentWritesTrue)
{
    auto toggled = toggle();
    ASSERT_TRUE(toggled.is_value()) << toggled.payload;
    EXPECT_EQ(toggled.payload, "null");
    EXPECT_EQ(read_file(conf()), kTrueText);
    EXPECT_EQ(read_file(conf()).size(), 16u);
    EXPECT_EQ(read().payload, "true");
}

// Starts from a written file and compares its bytes at the end, so going there and back must
// restore the exact layout as well as the value.
TEST_F(QuestionMode, TwoTogglesComeBackToTheStart)
{
    write_file(conf(), kFalseText);
    ASSERT_TRUE(toggle().is_value());
    EXPECT_EQ(read().payload, "true");
    ASSERT_TRUE(toggle().is_value());
    EXPECT_EQ(read().payload, "false");
    EXPECT_EQ(read_file(conf()), kFalseText);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"conf.json"}));
}

// A one-element array is accepted in place of the object, an "ai" nested in another member does
// not count, and surrounding whitespace is ignored. The toggle writes the standard text anew, so
// "theme" and "other" are gone afterwards.
TEST_F(QuestionMode, AcceptedFormsAreReadAndTheToggleRewritesOnlyAi)
{
    struct Case {
        const char* text;
        const char* value;
        const char* after_toggle;
    };
    const Case cases[] = {
        {"{\"ai\": true, \"theme\": \"dark\"}", "true", kFalseText},
        {"{\"other\": {\"ai\": false}, \"ai\": false}", "false", kTrueText},
        {"[true]", "true", kFalseText},
        {"[false]", "false", kTrueText},
        {"\n\t {\"ai\":true}  \r\n", "true", kFalseText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(conf(), c.text);
        auto value = read();
        ASSERT_TRUE(value.is_value()) << value.payload;
        EXPECT_EQ(value.payload, c.value);
        // Checked between the read and the toggle, since the toggle replaces the text.
        EXPECT_EQ(read_file(conf()), c.text) << "reading must leave the file as it was";
        ASSERT_TRUE(toggle().is_value());
        EXPECT_EQ(read_file(conf()), c.after_toggle);
    }
}

// The member's name is case sensitive, its value must be a real boolean, and it may appear once
// only. Nothing may follow the object. 1e400 is too large for a double and fails the file although
// "size" itself is not used.
TEST_F(QuestionMode, InvalidContentFailsBothCommandsAndIsNeverRepaired)
{
    const char* const texts[] = {
        "",
        "   \n",
        "{}",
        "{\"AI\": true}",
        "{\"ai\": \"true\"}",
        "{\"ai\": 1}",
        "{\"ai\": null}",
        "{\"ai\": true} trailing",
        "{\"ai\": true}{}",
        "{\"ai\": true, \"ai\": false}",
        "[]",
        "[true, false]",
        "true",
        "{\"ai\": tru}",
        "{\"ai\": true, \"size\": 1e400}",
    };
    for (const auto* text : texts) {
        SCOPED_TRACE(text);
        write_file(conf(), text);
        for (const auto* command : {"read_question_type", "toggle_question_type"}) {
            auto reply = call(command, dir.str());
            ASSERT_FALSE(reply.is_value()) << command << " answered " << reply.payload;
            EXPECT_THAT(reply.payload, StartsWith("Failed to parse conf.json: ")) << command;
            // Array-length errors need no position; everything else names where it went wrong.
            if (text[0] != '[') {
                // The empty text takes this path too: its first character is the terminating zero,
                // not a bracket.
                EXPECT_THAT(reply.payload, ContainsRegex("line [0-9]+, column [0-9]+")) << command;
            }
            // Checked after each command, so the second one is known to meet the same damaged text
            // as the first.
            EXPECT_EQ(read_file(conf()), text) << command;
        }
    }
}

// Columns count from 1 and point at the end of the offending value. In the second line the indent
// takes columns 1 and 2, and "yes" with its quotes 9 to 13, hence column 13. For "{}" it is the
// closing brace, column 2.
TEST_F(QuestionMode, ParseErrorsNameTheProblem)
{
    write_file(conf(), "{\n  \"ai\": \"yes\"\n}");
    EXPECT_EQ(read().payload,
              "Failed to parse conf.json: invalid type: string \"yes\", expected a boolean at line 2, column 13");
    write_file(conf(), "{}");
    EXPECT_EQ(read().payload, "Failed to parse conf.json: missing field `ai` at line 1, column 2");
    write_file(conf(), "[true, false]");
    EXPECT_THAT(read().payload,
                StartsWith("Failed to parse conf.json: invalid length 2, expected struct Conf with 1 element"));
}

TEST_F(QuestionMode, UnreadableFileFailsBothCommands)
{
    // Root reads through any permission bits, so the unreadable file is a directory by that name:
    // it is present, and reading it fails.
    std::filesystem::create_directory(conf());
    for (const auto* command : {"read_question_type", "toggle_question_type"}) {
        auto reply = call(command, dir.str());
        ASSERT_FALSE(reply.is_value()) << command;
        EXPECT_EQ(reply.payload, "Failed to read conf.json: Is a directory (os error 21)") << command;
    }

    // Removing a directory this way works only while it is empty, so the commands must have left
    // nothing inside it.
    std::filesystem::remove(conf());
    // The byte FF never occurs in UTF-8. The text is checked before it is parsed, so this is a
    // read failure and not a parse failure.
    write_file(conf(), "{\"ai\": \"\xFF\"}");
    for (const auto* command : {"read_question_type", "toggle_question_type"}) {
        auto reply = call(command, dir.str());
        EXPECT_EQ(reply.payload, "Failed to read conf.json: stream did not contain valid UTF-8") << command;
    }
}

// The two commands fail at the same missing directory with different prefixes: the read was about
// to create the default file, the toggle to write the new value.
TEST_F(QuestionMode, MissingDirectoryIsNeverCreated)
{
    auto missing = dir / "not-signed-in-yet";
    auto read_reply = call("read_question_type", missing.string());
    ASSERT_FALSE(read_reply.is_value());
    EXPECT_EQ(read_reply.payload, std::string("Failed to create conf.json: ") + kMissingFile);

    auto toggle_reply = call("toggle_question_type", missing.string());
    ASSERT_FALSE(toggle_reply.is_value());
    EXPECT_EQ(toggle_reply.payload, std::string("Failed to write conf.json: ") + kMissingFile);

    EXPECT_TRUE(entries_of(dir.path()).empty());
}

// Runs the rest of a test in another working directory, and goes back afterwards.
class WorkingDirectory {
public:
    // The old directory is saved in the initializer, before the body changes it. The working
    // directory belongs to the whole process, so leaving it changed would affect later tests.
    explicit WorkingDirectory(const std::filesystem::path& path) : m_saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_saved); }

private:
    std::filesystem::path m_saved;
};

TEST_F(QuestionMode, EmptyDirectoryStringMeansTheWorkingDirectory)
{
    // Destroyed when the test body ends, before the fixture, so the process has left the temporary
    // directory by the time the fixture goes away.
    WorkingDirectory inside(dir.path());
    EXPECT_EQ(call("toggle_question_type", "").payload, "null");
    EXPECT_EQ(call("read_question_type", "").payload, "true");
    EXPECT_EQ(read_file(conf()), kTrueText);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"conf.json"}));
}

// Needs no directory or command, so it is a plain TEST. It ties the function's result to the
// constants that the other tests compare files with.
TEST(QuestionModeText, IsTwoSpacePrettyJsonWithoutATrailingNewline)
{
    EXPECT_EQ(velmora::question_mode_text(false), kFalseText);
    EXPECT_EQ(velmora::question_mode_text(true), kTrueText);
}

}
