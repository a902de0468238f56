#pragma once

#include "result.h"
#include "structs/assesment_result.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora::questions {

// What a grading could not deliver, kept in the app data directory until a later grading by the
// same student sends it: pending_results.json, owner-only, replaced as a whole like the token
// files. Each entry is one assessment of one student.
inline constexpr const char* kPendingResultsFile = "pending_results.json";

struct PendingAssessment {
    // Names the entry while a grading works through it; unique within the file.
    std::string id;
    // The `sub` of the access token the results were meant to go with. They are only ever sent
    // with a token that names the same subject.
    std::string student;
    // The topic of the assessment's progress log (its first result's).
    std::string log_topic;
    // The updates not yet acknowledged by the service, in the assessment's order.
    std::vector<AssesmentResult> updates;
    // Whether the progress log is still to be sent; it goes after the updates.
    bool log_owed = true;
};

// A new entry's id: random, so that two processes keeping at once do not pick the same.
std::string new_pending_id();

// The kept assessments of one student, oldest first. A file that is missing holds none; so does
// one that does not read as kept results, which no write of ours leaves behind.
std::vector<PendingAssessment> read_pending_results(const std::string& app_data_dir, const std::string& student);

// Reads, changes and rewrites the kept results under the account lock, so that writers in other
// threads and processes never lose each other's changes. An entry left with no update and no log
// owed is dropped; the file is removed when nothing is left. The error is one line of text.
Result<void> change_pending_results(const std::string& app_data_dir,
                                    const std::function<void(std::vector<PendingAssessment>&)>& change);

}
