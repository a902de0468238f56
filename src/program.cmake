# The windowed program: `velmora` (shipped) and `velmora-automation` (the same program with
# WebDriver automation compiled in, for the end-to-end tests), the UI build and its packing.

set(VELMORA_CONFIG_DIR "${PROJECT_SOURCE_DIR}/config")
set(VELMORA_UI_DIR "${PROJECT_SOURCE_DIR}/ui")

option(VELMORA_DEV_SERVER "Load the UI from the Vite development server at http://localhost:1420 (run `npm run dev` in ui/) instead of the packed bundle" OFF)

# --- Configuration: config/app.json, read here at build time only ---------------------------------
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_CONFIG_DIR}/app.json")
file(READ "${VELMORA_CONFIG_DIR}/app.json" velmora_config_json)

function(velmora_config_string variable)
  string(JSON value GET "${velmora_config_json}" ${ARGN})
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# A JSON array of strings as the body of a C++ array initialiser.
function(velmora_config_string_list variable)
  string(JSON count LENGTH "${velmora_config_json}" ${ARGN})
  set(items "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON item GET "${velmora_config_json}" ${ARGN} ${index})
    string(APPEND items "\"${item}\", ")
  endforeach()
  set(${variable} "${items}" PARENT_SCOPE)
endfunction()

velmora_config_string(VELMORA_CFG_PRODUCT_NAME identity product_name)
velmora_config_string(VELMORA_CFG_VERSION identity version)
velmora_config_string(VELMORA_CFG_IDENTIFIER identity identifier)
velmora_config_string(VELMORA_CFG_DESCRIPTION identity description)
velmora_config_string(VELMORA_CFG_WINDOW_LABEL window label)
velmora_config_string(VELMORA_CFG_WINDOW_TITLE window title)
string(JSON VELMORA_CFG_WINDOW_WIDTH GET "${velmora_config_json}" window inner_width)
string(JSON VELMORA_CFG_WINDOW_HEIGHT GET "${velmora_config_json}" window inner_height)
string(JSON VELMORA_CFG_WINDOW_DEVTOOLS GET "${velmora_config_json}" window developer_tools)
velmora_config_string_list(VELMORA_CFG_FACILITIES permissions main)
velmora_config_string_list(VELMORA_CFG_OPENER_SCOPE permissions opener_url_scope)
velmora_config_string(VELMORA_CFG_WINDOW_ICON window_icon)
velmora_config_string_list(VELMORA_CFG_CSP content_security_policy)
if(VELMORA_CFG_WINDOW_DEVTOOLS)
  set(VELMORA_CFG_WINDOW_DEVTOOLS true)
else()
  set(VELMORA_CFG_WINDOW_DEVTOOLS false)
endif()

file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/app_config_values.h" @ONLY CONTENT [[
// Generated from config/app.json at configure time. Do not edit.
#pragma once

namespace velmora::generated {

inline constexpr char const* kProductName = "@VELMORA_CFG_PRODUCT_NAME@";
inline constexpr char const* kVersion = "@VELMORA_CFG_VERSION@";
inline constexpr char const* kIdentifier = "@VELMORA_CFG_IDENTIFIER@";
inline constexpr char const* kDescription = "@VELMORA_CFG_DESCRIPTION@";

inline constexpr char const* kWindowLabel = "@VELMORA_CFG_WINDOW_LABEL@";
inline constexpr char const* kWindowTitle = "@VELMORA_CFG_WINDOW_TITLE@";
inline constexpr int kWindowInnerWidth = @VELMORA_CFG_WINDOW_WIDTH@;
inline constexpr int kWindowInnerHeight = @VELMORA_CFG_WINDOW_HEIGHT@;
inline constexpr bool kWindowDeveloperTools = @VELMORA_CFG_WINDOW_DEVTOOLS@;

inline constexpr char const* kGrantedFacilities[] = { @VELMORA_CFG_FACILITIES@ };
inline constexpr char const* kOpenerUrlScope[] = { @VELMORA_CFG_OPENER_SCOPE@ };

// Every directive but script-src, which names the packaged scripts themselves.
inline constexpr char const* kContentSecurityPolicy[] = { @VELMORA_CFG_CSP@ };

}
]])

# --- The UI build: npm run build in ui/ writes ui/dist --------------------------------------------
# Dependencies are installed by scripts/install-deps.sh (npm ci); this step only builds.
find_program(NPM_EXECUTABLE npm REQUIRED)
file(GLOB_RECURSE velmora_ui_sources CONFIGURE_DEPENDS
  "${VELMORA_UI_DIR}/src/*" "${VELMORA_UI_DIR}/public/*" "${VELMORA_UI_DIR}/vite/*")
list(FILTER velmora_ui_sources EXCLUDE REGEX "\\.test\\.[jt]sx?$|/src/test/")
set(velmora_ui_stamp "${CMAKE_CURRENT_BINARY_DIR}/ui-build.stamp")
add_custom_command(
  OUTPUT "${velmora_ui_stamp}"
  COMMAND "${NPM_EXECUTABLE}" run build --silent
  COMMAND "${CMAKE_COMMAND}" -E touch "${velmora_ui_stamp}"
  WORKING_DIRECTORY "${VELMORA_UI_DIR}"
  DEPENDS ${velmora_ui_sources}
    "${VELMORA_UI_DIR}/index.html" "${VELMORA_UI_DIR}/package.json" "${VELMORA_UI_DIR}/package-lock.json"
    "${VELMORA_UI_DIR}/vite.config.ts" "${VELMORA_UI_DIR}/tsconfig.json"
  COMMENT "Building the UI (npm run build in ui/)"
  VERBATIM)

# --- What both programs share: configuration, packed UI, window icon ------------------------------
add_library(velmora_bundle STATIC app_config.cpp)
target_include_directories(velmora_bundle PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
target_link_libraries(velmora_bundle PUBLIC shell_core)
shell_embed_folder(velmora_bundle "${VELMORA_UI_DIR}/dist" "velmora::embedded_ui" DEPENDS "${velmora_ui_stamp}")
shell_embed_file(velmora_bundle "${VELMORA_CONFIG_DIR}/${VELMORA_CFG_WINDOW_ICON}" "velmora::window_icon_png")

function(velmora_add_program name)
  add_executable(${name} main.cpp startup.cpp)
  target_link_libraries(${name} PRIVATE velmora_bundle velmora_core shell)
  if(VELMORA_DEV_SERVER)
    target_compile_definitions(${name} PRIVATE VELMORA_DEVELOPMENT_URL="http://localhost:1420/")
  endif()
endfunction()

velmora_add_program(velmora)
# Accepts WebDriver sessions and test options (--data-home, service URLs); never installed.
velmora_add_program(velmora-automation)
target_compile_definitions(velmora-automation PRIVATE VELMORA_AUTOMATION=1)

# --- Installation: the program, its desktop entry and hicolor icons -------------------------------
include(GNUInstallDirs)
# The `velmora` component is the desktop package (cmake/packaging.cmake adds its metadata).
install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT velmora)
install(FILES "${VELMORA_CONFIG_DIR}/linux/${VELMORA_CFG_IDENTIFIER}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT velmora)
foreach(size 16 32 48 64 128 256)
  install(FILES "${VELMORA_CONFIG_DIR}/icons/hicolor/${size}x${size}/${VELMORA_CFG_IDENTIFIER}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" COMPONENT velmora)
endforeach()
install(FILES "${VELMORA_CONFIG_DIR}/icons/velmora.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME "${VELMORA_CFG_IDENTIFIER}.svg"
  COMPONENT velmora)

# --- Tests of the start-up contract ----------------------------------------------------------------
if(VELMORA_BUILD_TESTS)
  add_executable(velmora_program_tests "${PROJECT_SOURCE_DIR}/tests/program_config_test.cpp")
  target_include_directories(velmora_program_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(velmora_program_tests PRIVATE velmora_bundle GTest::gtest_main GTest::gmock)
  gtest_discover_tests(velmora_program_tests TEST_PREFIX "program.")

  # A fatal start-up error (here: no display to open the window on, or a test option out of bounds)
  # names the failure on stderr and ends the process with status 101.
  set(velmora_expect_101 [=[out=$("$@" 2>&1); status=$?; echo "$out"; [ "$status" -eq 101 ] && [ -n "$out" ]]=])
  add_test(NAME program.fatal_startup_without_display
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY sh -c "${velmora_expect_101}" sh $<TARGET_FILE:velmora>)
  add_test(NAME program.automation_refuses_remote_service_url
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY sh -c "${velmora_expect_101}" sh
      $<TARGET_FILE:velmora-automation> --knowledge-tracing-url http://example.com)
  add_test(NAME program.automation_refuses_relative_data_home
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY sh -c "${velmora_expect_101}" sh
      $<TARGET_FILE:velmora-automation> --data-home relative/dir)
endif()
