#include "question_mode.h"

#include "files/file_io.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <base/try.h>

namespace velmora {

namespace {

// Reads conf.json as the record Conf { ai: bool }, also accepted in the positional form [bool].
Result<bool> read_conf(const std::filesystem::path& path)
{
    auto text = files::read_text_file(path);
    if (!text)
        return Failure{"Failed to read conf.json: " + text.error().description};
    auto document = json::Document::parse(text.value());
    if (!document)
        return Failure{"Failed to parse conf.json: " + document.error()};
    auto members = json::read_record(json::Cursor(document.value()), "Conf", {"ai"}, json::PositionalForm::Accepted);
    if (!members)
        return Failure{"Failed to parse conf.json: " + members.error()};
    auto ai = json::read_bool(members.value()[0]);
    if (!ai)
        return Failure{"Failed to parse conf.json: " + ai.error()};
    return ai.value();
}

// The file is replaced as a whole, so a generation task reading it while a toggle writes never
// meets a half-written file. Its parent directory is never created here.
Result<void> write_conf(const std::filesystem::path& path, bool ai)
{
    auto written = files::replace_file(path, question_mode_text(ai), files::FileAccess::Shared);
    if (!written)
        return Failure{std::move(written).error().description};
    return {};
}

}

std::string question_mode_text(bool ai) { return json::write_pretty(json::Value{{"ai", ai}}); }

Result<bool> read_question_mode(const std::string& app_data_dir)
{
    auto path = files::path_in(app_data_dir, kQuestionModeFile);
    if (files::file_exists(path))
        return read_conf(path);
    if (auto written = write_conf(path, false); !written)
        return Failure{"Failed to create conf.json: " + written.error()};
    return false;
}

Result<void> toggle_question_mode(const std::string& app_data_dir)
{
    auto path = files::path_in(app_data_dir, kQuestionModeFile);
    bool current = false;
    if (files::file_exists(path))
        current = TRY(read_conf(path));
    if (auto written = write_conf(path, !current); !written)
        return Failure{"Failed to write conf.json: " + written.error()};
    return {};
}

}
