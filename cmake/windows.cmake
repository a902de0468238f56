# The Windows program, cross-compiled with MinGW-w64 (cmake/toolchains/mingw-w64-x86_64.cmake):
# scripts/check-windows.sh drives it (and `make windows`); the root CMakeLists.txt includes this
# file instead of the Linux targets.
#
#   velmora.exe                 the windowed program (GUI subsystem) on WebView2, UI packed in
#   velmora-cli.exe             the command-line harness; HTTP through WinHTTP
#   windows_platform_tests      the file and path helpers' Windows branches, the charset converter,
#                               the task pool and the resources, run under wine
#   webview2_backend_tests      the WebView2 backend against in-process fakes of the runtime
#   Velmora-<version>-setup.exe the NSIS installer (target windows_installer)
#
# Brotli's decoder (the packed UI is Brotli-compressed) is compiled from Debian's source package,
# which scripts/windows-sources.sh unpacks: Debian ships no MinGW build of it. nlohmann-json is
# header-only and is used as it is. The UI and the packing tool come from a native build
# (VELMORA_HOST_BUILD_DIR): the tool runs here, at build time.

enable_language(RC)

set(VELMORA_WINDOWS_SOURCES "${CMAKE_BINARY_DIR}/sources" CACHE PATH
  "Where scripts/windows-sources.sh unpacked the C libraries' sources")
set(VELMORA_HOST_BUILD_DIR "${PROJECT_SOURCE_DIR}/build" CACHE PATH
  "A native build tree holding shell/embed_assets (the UI itself is read from ui/dist)")

# --- Headers of nlohmann-json ----------------------------------------------------------------------
# Copied into the build tree, so that the host's /usr/include (glibc's headers) is never searched.
set(velmora_foreign_headers "${CMAKE_BINARY_DIR}/foreign-headers")
function(velmora_stage_headers file)
  find_path(found "${file}" PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} /usr/include/x86_64-linux-gnu /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
  get_filename_component(folder "${file}" DIRECTORY)
  file(COPY "${found}/${folder}" DESTINATION "${velmora_foreign_headers}")
endfunction()
velmora_stage_headers(nlohmann/json.hpp)

add_library(velmora_foreign_headers INTERFACE)
target_include_directories(velmora_foreign_headers SYSTEM INTERFACE "${velmora_foreign_headers}")

# --- Brotli's decoder -------------------------------------------------------------------------------
set(velmora_brotli "${VELMORA_WINDOWS_SOURCES}/brotli")
if(NOT EXISTS "${velmora_brotli}/c/include/brotli/decode.h")
  message(FATAL_ERROR "Brotli's source is missing: run scripts/windows-sources.sh ${VELMORA_WINDOWS_SOURCES}")
endif()
file(GLOB velmora_brotli_sources "${velmora_brotli}/c/common/*.c" "${velmora_brotli}/c/dec/*.c")
add_library(brotlidec_windows STATIC ${velmora_brotli_sources})
target_include_directories(brotlidec_windows SYSTEM PUBLIC "${velmora_brotli}/c/include")
# Not our code: its warnings are not ours to fix.
target_compile_options(brotlidec_windows PRIVATE -w)

add_subdirectory("${PROJECT_SOURCE_DIR}/base" base)

# --- The shell's portable core --------------------------------------------------------------------
# Globbed rather than listed, so that a source added to the shell or the program is compiled for
# Windows too without anyone remembering to add it here.
file(GLOB shell_windows_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/shell/src/*.cpp"
  "${PROJECT_SOURCE_DIR}/shell/src/windows/*.cpp")
add_library(shell_core_windows STATIC ${shell_windows_sources})
target_include_directories(shell_core_windows PUBLIC "${PROJECT_SOURCE_DIR}/shell/include")
target_link_libraries(shell_core_windows PUBLIC base velmora_foreign_headers brotlidec_windows shell32 ole32)

# --- The window: the WebView2 backend ---------------------------------------------------------------
file(GLOB shell_webview2_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/shell/src/webview2/*.cpp")
add_library(shell_windows STATIC ${shell_webview2_sources})
target_link_libraries(shell_windows PUBLIC shell_core_windows bcrypt ole32 shlwapi user32 advapi32 shell32)

# --- The program's native core --------------------------------------------------------------------
file(GLOB_RECURSE velmora_windows_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp")
# Not core: the windowed program's start-up and packed configuration, the tools, and the POSIX and
# libcurl variants of files that have a Windows one beside them (WinHTTP sends the requests here).
list(FILTER velmora_windows_sources EXCLUDE REGEX "/src/(main|startup|app_config)\\.cpp$|/src/tools/|_posix\\.cpp$|_iconv\\.cpp$|_curl\\.cpp$")
add_library(velmora_core_windows STATIC ${velmora_windows_sources})
target_include_directories(velmora_core_windows PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(velmora_core_windows PUBLIC base shell_core_windows advapi32 winhttp)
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
set(velmora_numeric_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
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

# --- Packing: the native build's tool writes the tables the programs carry --------------------------
set(velmora_embed_tool "${VELMORA_HOST_BUILD_DIR}/shell/embed_assets")
if(NOT EXISTS "${velmora_embed_tool}")
  message(FATAL_ERROR "${velmora_embed_tool} is missing: build the native tree first (cmake --build build --target embed_assets)")
endif()
# velmora_pack(<target> folder|file <source> <qualified::function> [DEPENDS ...]), as shell_embed_folder
# and shell_embed_file do on Linux.
function(velmora_pack target kind source function_name)
  cmake_parse_arguments(PARSE_ARGV 4 ARG "" "" "DEPENDS")
  string(MAKE_C_IDENTIFIER "${function_name}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/packed/${stem}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${velmora_embed_tool}" ${kind} "${source}" "${output}" "${function_name}"
    DEPENDS "${velmora_embed_tool}" ${ARG_DEPENDS}
    COMMENT "Packing ${source}" VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

# --- The windowed program -----------------------------------------------------------------------------
set(velmora_app_config_header "${CMAKE_BINARY_DIR}/generated/app_config_values.h")
include("${PROJECT_SOURCE_DIR}/cmake/app_config.cmake")
file(GLOB_RECURSE velmora_ui_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui/dist/*")
if(NOT velmora_ui_files)
  message(FATAL_ERROR "ui/dist is empty: build the UI first (the native build's velmora target, or npm run build in ui/)")
endif()
add_executable(velmora WIN32 "${PROJECT_SOURCE_DIR}/src/main.cpp" "${PROJECT_SOURCE_DIR}/src/startup.cpp"
  "${PROJECT_SOURCE_DIR}/src/app_config.cpp")
target_include_directories(velmora PRIVATE "${CMAKE_BINARY_DIR}/generated" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(velmora PRIVATE velmora_core_windows shell_windows velmora_resources)
velmora_pack(velmora folder "${PROJECT_SOURCE_DIR}/ui/dist" "velmora::embedded_ui" DEPENDS ${velmora_ui_files})
velmora_pack(velmora file "${PROJECT_SOURCE_DIR}/config/${VELMORA_CFG_WINDOW_ICON}" "velmora::window_icon_png"
  DEPENDS "${PROJECT_SOURCE_DIR}/config/${VELMORA_CFG_WINDOW_ICON}")

# --- The command-line harness ---------------------------------------------------------------------
add_executable(velmora-cli "${PROJECT_SOURCE_DIR}/src/tools/velmora_cli.cpp")
target_link_libraries(velmora-cli PRIVATE velmora_core_windows velmora_resources)

# --- What runs under wine -------------------------------------------------------------------------
add_executable(windows_platform_tests "${PROJECT_SOURCE_DIR}/tests/windows/platform_windows_test.cpp")
target_include_directories(windows_platform_tests PRIVATE "${PROJECT_SOURCE_DIR}/shell/src")
target_link_libraries(windows_platform_tests PRIVATE velmora_core_windows version)
add_executable(velmora_resource_probe "${PROJECT_SOURCE_DIR}/tests/windows/resource_probe.cpp")
target_link_libraries(velmora_resource_probe PRIVATE velmora_resources)
add_dependencies(windows_platform_tests velmora_resource_probe)
target_compile_definitions(windows_platform_tests PRIVATE "VELMORA_VERSION_TEXT=\"${velmora_version}\"")

add_executable(webview2_backend_tests "${PROJECT_SOURCE_DIR}/tests/windows/webview2_backend_test.cpp")
target_include_directories(webview2_backend_tests PRIVATE "${PROJECT_SOURCE_DIR}/shell/src")
target_link_libraries(webview2_backend_tests PRIVATE shell_windows)
file(GLOB_RECURSE velmora_fixture_site CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/shell/tests/fixtures/site/*")
velmora_pack(webview2_backend_tests folder "${PROJECT_SOURCE_DIR}/shell/tests/fixtures/site" "fixture_site"
  DEPENDS ${velmora_fixture_site})

# --- The installer: Velmora-<version>-setup.exe (NSIS) ---------------------------------------------
find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(velmora_installer "${CMAKE_BINARY_DIR}/Velmora-${velmora_version}-setup.exe")
  add_custom_command(OUTPUT "${velmora_installer}"
    COMMAND "${MAKENSIS}" -V2 "-DVERSION=${velmora_numeric_version}"
      "-DBUILD_DIR=${CMAKE_BINARY_DIR}" "-DCONFIG_DIR=${PROJECT_SOURCE_DIR}/config/windows"
      "-DOUTFILE=${velmora_installer}" "${PROJECT_SOURCE_DIR}/config/windows/installer.nsi"
    DEPENDS velmora "${PROJECT_SOURCE_DIR}/config/windows/installer.nsi" "${PROJECT_SOURCE_DIR}/config/windows/velmora.ico"
    COMMENT "Making the installer (makensis)" VERBATIM)
  add_custom_target(windows_installer DEPENDS "${velmora_installer}")
endif()
