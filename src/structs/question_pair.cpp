/*
 * Converts a question and its answer from and to JSON. Reading refuses the array form, and both
 * directions use the same member names, so written records read back.
 */
#include "structs/question_pair.h"

#include <base/try.h>

namespace velmora {

Result<QuestionPair> QuestionPair::from_json(const json::Cursor& cursor)
{
    auto members
        = TRY(json::read_record(cursor, "QuestionPair", {"question", "answer"}, json::PositionalForm::Refused));
    auto question = TRY(json::read_string(members[0]));
    auto answer = TRY(json::read_string(members[1]));
    return QuestionPair{std::move(question), std::move(answer)};
}

json::Value QuestionPair::to_json() const { return json::Value{{"question", question}, {"answer", answer}}; }

}
