# The services' libFuzzer target. fuzz/CMakeLists.txt includes this file after it has defined
# velmora_add_fuzzer(); the library below holds the services' routing, handlers and storage, built
# with the fuzz project's sanitizer flags, and leaves out the listener and its session loop (the
# fuzzer calls the router directly; and clang 14 cannot build their coroutine templates with
# -fsanitize=undefined: "Cannot represent a difference across sections", llvm-project#49689) and the
# program around it.
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VELMORA_SERVER_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(VELMORA_SERVER_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

set(velmora_server_src "${VELMORA_ROOT}/server/src")
add_library(velmora_server_routing STATIC
  ${velmora_server_src}/core/clock.cpp
  ${velmora_server_src}/core/encoding.cpp
  ${velmora_server_src}/core/names.cpp
  ${velmora_server_src}/core/strict_json.cpp
  ${velmora_server_src}/http/message.cpp
  ${velmora_server_src}/http/router.cpp
  ${velmora_server_src}/http/json_body.cpp
  ${velmora_server_src}/http/failure_response.cpp
  ${velmora_server_src}/http/request_reader.cpp
  ${velmora_server_src}/http/response_wire.cpp
  ${velmora_server_src}/http/connection_accounting.cpp
  ${velmora_server_src}/http/trusted_proxies.cpp
  ${velmora_server_src}/storage/sql_storage.cpp
  ${velmora_server_src}/storage/sqlite_storage.cpp
  ${velmora_server_src}/storage/wal_checkpointer.cpp
  ${velmora_server_src}/accounts/password_hasher.cpp
  ${velmora_server_src}/accounts/access_tokens.cpp
  ${velmora_server_src}/accounts/login_throttle.cpp
  ${velmora_server_src}/accounts/registration_throttle.cpp
  ${velmora_server_src}/accounts/verified_token_cache.cpp
  ${velmora_server_src}/accounts/account_service.cpp
  ${velmora_server_src}/accounts/account_handlers.cpp
  ${velmora_server_src}/tracing/bkt.cpp
  ${velmora_server_src}/tracing/skill_model.cpp
  ${velmora_server_src}/tracing/level_choice.cpp
  ${velmora_server_src}/tracing/served_levels.cpp
  ${velmora_server_src}/tracing/skill_parameter_table.cpp
  ${velmora_server_src}/tracing/answer_recorder.cpp
  ${velmora_server_src}/tracing/tracing_handlers.cpp
  ${velmora_server_src}/tracing/student_write_limiter.cpp
  ${velmora_server_src}/questions/curriculum.cpp
  ${velmora_server_src}/questions/question_text.cpp
  ${velmora_server_src}/questions/topics/number.cpp
  ${velmora_server_src}/questions/topics/fraction.cpp
  ${velmora_server_src}/questions/topics/algebra.cpp
  ${velmora_server_src}/questions/topics/geometry.cpp
  ${velmora_server_src}/questions/topics/statistics.cpp
  ${velmora_server_src}/questions/question_handlers.cpp
)
target_include_directories(velmora_server_routing PUBLIC "${velmora_server_src}")
target_link_libraries(velmora_server_routing PUBLIC
  base Boost::headers OpenSSL::Crypto SQLite::SQLite3 nlohmann_json::nlohmann_json PkgConfig::VELMORA_SERVER_SODIUM
  PkgConfig::VELMORA_SERVER_ICU Threads::Threads)
target_compile_definitions(velmora_server_routing PUBLIC BOOST_ASIO_NO_DEPRECATED)

velmora_add_fuzzer(service_routing
  SOURCE "${CMAKE_CURRENT_LIST_DIR}/service_routing_fuzzer.cpp"
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/service_routing"
  LIBRARIES velmora_server_routing)
