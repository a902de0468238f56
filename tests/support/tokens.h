#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// Unpadded base64url, as JWT parts are written.
std::string encode_base64url(std::string_view bytes);

// A compact JWT whose claims part is exactly `claims_json`; header and signature are fixed filler,
// since the program never looks at them.
std::string jwt_with_claims(std::string_view claims_json);

// A JWT whose `exp` claim is `exp`.
std::string jwt_expiring_at(std::int64_t exp);

// The clock in whole seconds, as the expiry test reads it.
std::int64_t now_seconds();

// A validation answer body: {"jwt_token": ..., "user_id": "u-1", "valid": true}.
std::string jwt_token_answer(std::string_view jwt_token);

}
