#include "topics/verifiers.h"

#include <gtest/gtest.h>

namespace velmora::server::testing {

std::vector<TopicVerifier> number_verifiers() { return {}; }

}
