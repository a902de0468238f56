#pragma once

#include "core/result.h"
#include "http/message.h"

namespace velmora::server {

// What a client should wait before trying again when the storage cannot take a request for now.
inline constexpr int kUnavailableRetryAfterSeconds = 10;

// The answer to a request that failed on the service's side: 503 with Retry-After for what
// passes (the service stopping, a full disk, a damaged database: the storage logs those once,
// where it finds them), so that no client takes it for a refusal of its request; 403 for an
// allowance used up for good (a student's number of skills); else 500, logged here, with no
// detail for the client.
Response failure_response(const Error& error);

}
