# The Windows build as far as it can go without Windows: everything but the Linux window backend,
# cross-compiled with MinGW-w64 (cmake/toolchains/mingw-w64-x86_64.cmake). scripts/check-windows.sh
# drives it; the root CMakeLists.txt includes this file instead of the Linux targets.
#
# Debian ships no MinGW build of libcurl or Brotli, so the units that use them compile against the
# libraries' own headers (which are the same on every platform) and are archived, not linked:
#   velmora_core_windows, shell_core_windows  every portable source, compiled (static archives)
#   velmora-cli                               linked, with libcurl's and Brotli's symbols the only
#                                             ones left unresolved (the check script holds it to
#                                             that); not runnable
#   windows_platform_tests                    linked fully and run under wine: the file and path
#                                             helpers' Windows branches, the charset converter, the
#                                             task pool and the resources
# nlohmann-json is header-only and is used as it is.

enable_language(RC)

# --- Headers of the libraries without a MinGW build ----------------------------------------------
# Copied into the build tree, so that the host's /usr/include (glibc's headers) is never searched.
set(velmora_foreign_headers "${CMAKE_BINARY_DIR}/foreign-headers")
function(velmora_stage_headers file)
  find_path(found "${file}" PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} /usr/include/x86_64-linux-gnu /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
  get_filename_component(folder "${file}" DIRECTORY)
  file(COPY "${found}/${folder}" DESTINATION "${velmora_foreign_headers}")
endfunction()
velmora_stage_headers(curl/curl.h)
velmora_stage_headers(brotli/decode.h)
velmora_stage_headers(nlohmann/json.hpp)

add_library(velmora_foreign_headers INTERFACE)
target_include_directories(velmora_foreign_headers SYSTEM INTERFACE "${velmora_foreign_headers}")

add_subdirectory("${PROJECT_SOURCE_DIR}/base" base)

# --- The shell's portable core --------------------------------------------------------------------
# Globbed rather than listed, so that a source added to the shell or the program is compiled for
# Windows too without anyone remembering to add it here.
file(GLOB shell_windows_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/shell/src/*.cpp"
  "${PROJECT_SOURCE_DIR}/shell/src/windows/*.cpp")
add_library(shell_core_windows STATIC ${shell_windows_sources})
target_include_directories(shell_core_windows PUBLIC "${PROJECT_SOURCE_DIR}/shell/include")
target_link_libraries(shell_core_windows PUBLIC base velmora_foreign_headers shell32 ole32)

# --- The program's native core --------------------------------------------------------------------
file(GLOB_RECURSE velmora_windows_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp")
# Not core: the windowed program's start-up and packed configuration, the tools, and the POSIX
# variants of files that have a Windows one beside them.
list(FILTER velmora_windows_sources EXCLUDE REGEX "/src/(main|startup|app_config)\\.cpp$|/src/tools/|_posix\\.cpp$|_iconv\\.cpp$")
add_library(velmora_core_windows STATIC ${velmora_windows_sources})
target_include_directories(velmora_core_windows PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(velmora_core_windows PUBLIC base shell_core_windows advapi32)
target_compile_definitions(velmora_core_windows PRIVATE
  VELMORA_KNOWLEDGE_TRACING_URL="${VELMORA_KNOWLEDGE_TRACING_URL}"
  VELMORA_QUESTION_GENERATION_URL="${VELMORA_QUESTION_GENERATION_URL}")

# --- The resources: version data from config/app.json, the icon and the manifest ------------------
file(READ "${PROJECT_SOURCE_DIR}/config/app.json" velmora_config_json)
string(JSON velmora_version GET "${velmora_config_json}" identity version)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" matched "${velmora_version}")
if(NOT matched)
  message(FATAL_ERROR "identity.version in config/app.json is not MAJOR.MINOR.PATCH: ${velmora_version}")
endif()
# A header rather than -D definitions: windres hands its definitions to the preprocessor through
# a shell, which strips the quotes off a string.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/velmora_version.h" CONTENT [[
// Generated from config/app.json at configure time. Do not edit.
#define VELMORA_VERSION_MAJOR @CMAKE_MATCH_1@
#define VELMORA_VERSION_MINOR @CMAKE_MATCH_2@
#define VELMORA_VERSION_PATCH @CMAKE_MATCH_3@
#define VELMORA_VERSION_TEXT "@velmora_version@"
]] @ONLY)
add_library(velmora_resources OBJECT "${PROJECT_SOURCE_DIR}/config/windows/velmora.rc")
target_include_directories(velmora_resources PRIVATE "${CMAKE_BINARY_DIR}/generated")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/config/app.json")

# --- The command-line harness ---------------------------------------------------------------------
add_executable(velmora-cli "${PROJECT_SOURCE_DIR}/src/tools/velmora_cli.cpp")
target_link_libraries(velmora-cli PRIVATE velmora_core_windows)
# Linked as far as it goes: the PE linker cannot be told to leave symbols open, so it writes the
# program despite them (the .exe does not run) and the check script reads what it left open.
target_link_options(velmora-cli PRIVATE "LINKER:--noinhibit-exec")

# --- What runs under wine -------------------------------------------------------------------------
add_executable(windows_platform_tests "${PROJECT_SOURCE_DIR}/tests/windows/platform_windows_test.cpp")
target_include_directories(windows_platform_tests PRIVATE "${PROJECT_SOURCE_DIR}/shell/src")
target_link_libraries(windows_platform_tests PRIVATE velmora_core_windows version)
add_executable(velmora_resource_probe "${PROJECT_SOURCE_DIR}/tests/windows/resource_probe.cpp")
target_link_libraries(velmora_resource_probe PRIVATE velmora_resources)
add_dependencies(windows_platform_tests velmora_resource_probe)
target_compile_definitions(windows_platform_tests PRIVATE "VELMORA_VERSION_TEXT=\"${velmora_version}\"")
