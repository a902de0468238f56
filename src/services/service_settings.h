#pragma once

#include <string>

namespace velmora {

// Where the two remote services live: scheme and host (and port), no path, no trailing slash.
// A request URL is the base URL followed directly by the request's path.
struct ServiceSettings {
    std::string knowledge_tracing_url;
    std::string question_generation_url;

    // The build's settings (VELMORA_KNOWLEDGE_TRACING_URL, VELMORA_QUESTION_GENERATION_URL).
    static ServiceSettings from_build();
};

}
