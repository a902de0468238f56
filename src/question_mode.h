#pragma once

#include "result.h"

#include <string>

namespace velmora {

// The question mode lives in conf.json in the app data directory: {"ai": false} is the standard
// mode (questions from /generate/), {"ai": true} the AI word-question mode (/generate_word/).
inline constexpr const char* kQuestionModeFile = "conf.json";

// The stored mode; when conf.json is absent, writes the default (false) and answers false. Never
// creates the directory.
Result<bool> read_question_mode(const std::string& app_data_dir);

// Flips the stored mode (absent counts as false) and writes the new value.
Result<void> toggle_question_mode(const std::string& app_data_dir);

// The file's text for a mode: two-space pretty JSON with no trailing newline (17 or 16 bytes).
std::string question_mode_text(bool ai);

}
