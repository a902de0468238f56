#pragma once

// The wire encoding of an answer: status line, fields and body as the bytes that go out. It is
// separate from the session loop because it is pure (no socket, no coroutine, no lock), so the
// framing rules below (which statuses carry no body, when a Connection field is due) can be read
// and changed without the I/O around them; reading a request's framing is the RequestReader's.

#include "http/message.h"

#include <string>

namespace velmora::server {

// The answer as it goes on the wire: status line, fields and body in one buffer, sent with one
// write. `version` is the request's (10 or 11); `keep_alive` whether the connection stays open.
std::string to_wire(const Response& response, unsigned version, bool keep_alive);

}
