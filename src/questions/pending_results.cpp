/*
 * Stores undelivered assessment results in one JSON file and reads them back strictly. Reading
 * goes from file text to a parsed document, then the outer record, then one entry at a time
 * through read_entry; a failure in this chain yields an empty list instead of an error. Writing
 * runs the other way through entry_to_json, inside a read, change and replace cycle that holds the
 * account lock. The file holds the entries of every student together, so a change callback sees
 * them all, while the plain read filters by student.
 */
#include "questions/pending_results.h"

#include "auth/token_store.h"
#include "files/file_io.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include <base/try.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace velmora::questions {

namespace {

Result<PendingAssessment> read_entry(const json::Cursor& cursor)
{
    // The indexes used below follow the order of this name list, so the two must be changed
    // together, along with the keys in entry_to_json.
    auto members
        = TRY(json::read_record(cursor, "PendingAssessment", {"id", "student", "log_topic", "updates", "log_owed"},
                                json::PositionalForm::Refused));
    auto id = TRY(json::read_string(members[0]));
    auto student = TRY(json::read_string(members[1]));
    auto log_topic = TRY(json::read_string(members[2]));
    auto updates = TRY(json::read_list<AssesmentResult>(members[3], AssesmentResult::from_json));
    auto log_owed = TRY(json::read_bool(members[4]));
    return PendingAssessment{std::move(id), std::move(student), std::move(log_topic), std::move(updates), log_owed};
}

json::Value entry_to_json(const PendingAssessment& entry)
{
    json::Value updates = json::Value::array();
    for (const auto& update : entry.updates)
        updates.push_back(json::Value{{"topic", update.topic}, {"correct", update.correct}});
    return json::Value{{"id", entry.id},
                       {"student", entry.student},
                       {"log_topic", entry.log_topic},
                       {"updates", std::move(updates)},
                       {"log_owed", entry.log_owed}};
}

// Every kept assessment, of every student. The file is only ever written whole by a rename, so
// one that does not read was not written here and holds nothing that could be sent.
std::vector<PendingAssessment> read_all(const std::string& app_data_dir)
{
    auto text = files::read_text_file(files::path_in(app_data_dir, kPendingResultsFile));
    if (!text)
        return {};
    auto document = json::Document::parse(text.value());
    if (!document)
        return {};
    auto members = json::read_record(json::Cursor(document.value()), "PendingResults", {"assessments"},
                                     json::PositionalForm::Refused);
    if (!members)
        return {};
    auto entries = json::read_list<PendingAssessment>(members.value()[0], read_entry);
    if (!entries)
        return {};
    return std::move(entries).value();
}

}

std::string new_pending_id()
{
    // Each thread owns its generator, so none is shared and no lock is needed. The cast to 64 bits
    // comes before the shift because shifting a 32-bit value by 32 is undefined.
    thread_local std::mt19937_64 generator{(static_cast<std::uint64_t>(std::random_device{}()) << 32)
                                           ^ std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (int part = 0; part < 2; ++part) {
        auto bits = generator();
        // Two draws of 16 hex digits give 32 characters. The lowest four bits come first, so a
        // draw ending in 0x2a starts with "a2".
        for (int i = 0; i < 16; ++i, bits >>= 4)
            id += kDigits[bits & 0xF];
    }
    return id;
}

std::vector<PendingAssessment> read_pending_results(const std::string& app_data_dir, const std::string& student)
{
    // No lock: the file is replaced whole by a rename, so one read sees one writer's version.
    auto entries = read_all(app_data_dir);
    std::erase_if(entries, [&](const PendingAssessment& entry) { return entry.student != student; });
    return entries;
}

Result<void> change_pending_results(const std::string& app_data_dir,
                                    const std::function<void(std::vector<PendingAssessment>&)>& change)
{
    auto lock = TRY(auth::lock_account_files(app_data_dir));
    // The read must happen under the lock, or another writer's change made in between would be
    // overwritten. If the lock cannot be taken, the callback is never run.
    auto entries = read_all(app_data_dir);
    change(entries);
    // Runs after the callback, so a caller finishes an entry by emptying its updates and clearing
    // log_owed, without erasing it.
    std::erase_if(entries, [](const PendingAssessment& entry) { return entry.updates.empty() && !entry.log_owed; });

    const auto path = files::path_in(app_data_dir, kPendingResultsFile);
    if (entries.empty()) {
        if (auto removed = files::remove_file_if_present(path); !removed)
            return Failure{"Failed to remove " + std::string(kPendingResultsFile) + ": " + removed.error()};
        return {};
    }
    json::Value assessments = json::Value::array();
    for (const auto& entry : entries)
        assessments.push_back(entry_to_json(entry));
    auto written = files::replace_file(path, json::write_compact(json::Value{{"assessments", std::move(assessments)}}),
                                       files::FileAccess::OwnerOnly);
    if (!written)
        return Failure{"Failed to write " + std::string(kPendingResultsFile) + ": " + written.error().description};
    return {};
}

}
