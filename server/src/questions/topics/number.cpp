#include "questions/topics/topics.h"

#include "questions/question_text.h"

namespace velmora::server {

std::vector<Topic> number_topics() { return {}; }

}
