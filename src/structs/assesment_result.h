#pragma once

#include "result.h"
#include "json/json_reader.h"

#include <string>

namespace velmora {

// One answered assessment question, as the page reports it for grading.
struct AssesmentResult {
    std::string topic;
    bool correct = false;

    // Reads { "topic": string, "correct": bool } (other members ignored), or [topic, correct].
    static Result<AssesmentResult> from_json(const json::Cursor&);
};

}
