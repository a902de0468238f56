#pragma once

#include "result.h"
#include "json/json_reader.h"

#include <string>

namespace velmora {

// One generated question and its expected answer; either may carry HTML markup.
struct QuestionPair {
    std::string question;
    std::string answer;

    // Reads { "question": string, "answer": string }: both required, other members ignored.
    static Result<QuestionPair> from_json(const json::Cursor&);
    // { "question": ..., "answer": ... }, in that order.
    json::Value to_json() const;
};

}
