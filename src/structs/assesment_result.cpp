/*
 * Reads one answered question from an object or a two-element array; TRY returns the first failed
 * read before anything is built.
 */
#include "structs/assesment_result.h"

#include <base/try.h>

namespace velmora {

Result<AssesmentResult> AssesmentResult::from_json(const json::Cursor& cursor)
{
    auto members
        = TRY(json::read_record(cursor, "AssesmentResult", {"topic", "correct"}, json::PositionalForm::Accepted));
    auto topic = TRY(json::read_string(members[0]));
    auto correct = TRY(json::read_bool(members[1]));
    return AssesmentResult{std::move(topic), correct};
}

}
