#pragma once

// Each area's tests recompute the answers of its topics' questions from their given numbers, in
// a way of their own (not the generators' code): the curriculum tests run every topic's verifier
// over many questions at every level and in both styles.

#include "questions/question.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::server::testing {

// The answer the question must have, worked out from question.given (and question.level). A
// verifier may also EXPECT what its topic promises at that level (unlike denominators, a
// negative solution, ...).
using Verifier = std::string (*)(const GeneratedQuestion& question);

struct TopicVerifier {
    std::string_view topic;
    Verifier verify;
};

std::vector<TopicVerifier> number_verifiers();
std::vector<TopicVerifier> fraction_verifiers();
std::vector<TopicVerifier> algebra_verifiers();
std::vector<TopicVerifier> geometry_verifiers();
std::vector<TopicVerifier> statistics_verifiers();

}
