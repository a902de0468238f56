# The reference services' loopback ports, in one place: the client's default base URLs and the
# server's default listeners are both derived from these.
set(VELMORA_KNOWLEDGE_TRACING_PORT 47810 CACHE STRING "Default port of the knowledge-tracing service")
set(VELMORA_QUESTION_GENERATION_PORT 47811 CACHE STRING "Default port of the question-generation service")

set(VELMORA_KNOWLEDGE_TRACING_URL "http://127.0.0.1:${VELMORA_KNOWLEDGE_TRACING_PORT}" CACHE STRING
    "Base URL of the knowledge-tracing service: scheme and host only; https, or http for a loopback host")
set(VELMORA_QUESTION_GENERATION_URL "http://127.0.0.1:${VELMORA_QUESTION_GENERATION_PORT}" CACHE STRING
    "Base URL of the question-generation service: scheme and host only; https, or http for a loopback host")

# Refuse a base URL that would send tokens in the clear over a network.
function(velmora_check_base_url name value)
  if(value MATCHES "/$")
    message(FATAL_ERROR "${name} must not end in '/': ${value}")
  endif()
  if(value MATCHES "^https://[^/]+$")
    return()
  endif()
  if(value MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?$")
    return()
  endif()
  message(FATAL_ERROR "${name} must be https://host[:port], or http:// with a loopback host: ${value}")
endfunction()
velmora_check_base_url(VELMORA_KNOWLEDGE_TRACING_URL "${VELMORA_KNOWLEDGE_TRACING_URL}")
velmora_check_base_url(VELMORA_QUESTION_GENERATION_URL "${VELMORA_QUESTION_GENERATION_URL}")
