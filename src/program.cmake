# The windowed program: `velmora` (shipped) and `velmora-automation` (the same program with
# WebDriver automation compiled in, for the end-to-end tests), the UI build and its packing.

set(VELMORA_CONFIG_DIR "${PROJECT_SOURCE_DIR}/config")
set(VELMORA_UI_DIR "${PROJECT_SOURCE_DIR}/ui")

option(VELMORA_DEV_SERVER "Load the UI from the Vite development server at http://localhost:1420 (run `npm run dev` in ui/) instead of the packed bundle" OFF)

# --- Configuration: config/app.json, read here at build time only ---------------------------------
set(velmora_app_config_header "${CMAKE_CURRENT_BINARY_DIR}/generated/app_config_values.h")
include("${PROJECT_SOURCE_DIR}/cmake/app_config.cmake")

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
