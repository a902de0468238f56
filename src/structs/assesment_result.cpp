#include "structs/assesment_result.h"

namespace velmora {

Result<AssesmentResult> AssesmentResult::from_json(json::Cursor const& cursor)
{
    auto members = json::read_record(cursor, "AssesmentResult", { "topic", "correct" }, json::PositionalForm::Accepted);
    if (!members)
        return Failure { std::move(members).error() };
    auto topic = json::read_string(members.value()[0]);
    if (!topic)
        return Failure { std::move(topic).error() };
    auto correct = json::read_bool(members.value()[1]);
    if (!correct)
        return Failure { std::move(correct).error() };
    return AssesmentResult { std::move(topic).value(), correct.value() };
}

}
