#include "questions/topics/topics.h"

#include "questions/question_text.h"

namespace velmora::server {

std::vector<Topic> algebra_topics() { return {}; }

}
