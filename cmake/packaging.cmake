# Debian packages, made by CPack's DEB generator, one CPack component each:
#   velmora         the desktop program, its desktop entry, icons, AppStream metadata and manual;
#   velmora-server  the reference services, their systemd unit and /etc/default settings.
# `make package` builds them with the release preset into build-release/.
#
# The version is written once, in project() of the top-level CMakeLists.txt: the package versions,
# the AppStream release, the changelogs, the manual pages and `velmora-server --version` all take it
# from there.

include(GNUInstallDirs)

option(VELMORA_SHIPPED_ONLY
  "Build only the two programs the packages ship: no command-line harness, no automation build" OFF)
set(VELMORA_PACKAGE_MAINTAINER "The Velmora developers <packages@velmora.com>" CACHE STRING
  "Maintainer field of the Debian packages")
# AppStream takes only a web address for a screenshot; the same picture ships in the desktop
# package's doc folder, which is where to copy it from when publishing it there.
set(VELMORA_SCREENSHOT_URL "https://velmora.com/screenshots/main-menu.png" CACHE STRING
  "Web address of the main-menu screenshot named in the AppStream metadata")
# The day the project version was released: the AppStream release entry and the changelogs.
set(VELMORA_RELEASE_DATE "2026-12-16")

set(velmora_packaging_out "${PROJECT_BINARY_DIR}/packaging")
set(velmora_desktop_sources "${PROJECT_SOURCE_DIR}/config/linux")
set(velmora_server_sources "${PROJECT_SOURCE_DIR}/server/packaging")

# The program's own identity (config/app.json) carries a version too; a release where the two
# disagree would show one version in the package and another in the window's application info.
file(READ "${PROJECT_SOURCE_DIR}/config/app.json" velmora_app_json)
string(JSON velmora_app_version GET "${velmora_app_json}" identity version)
if(NOT velmora_app_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/app.json names version ${velmora_app_version}, the project is ${PROJECT_VERSION}")
endif()

if(VELMORA_SHIPPED_ONLY)
  set_target_properties(velmora-cli PROPERTIES EXCLUDE_FROM_ALL ON)
  if(TARGET velmora-automation)
    set_target_properties(velmora-automation PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

# Debian changelogs and manual pages are installed gzip-compressed, without a timestamp in the
# header so that the same sources always give the same package.
execute_process(COMMAND date -u -d "${VELMORA_RELEASE_DATE}" "+%a, %d %b %Y 00:00:00 +0000"
  OUTPUT_VARIABLE VELMORA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
function(velmora_configure_gzipped template output)
  get_filename_component(plain "${output}" NAME_WLE)
  get_filename_component(folder "${output}" DIRECTORY)
  configure_file("${template}" "${folder}/${plain}" @ONLY)
  execute_process(COMMAND gzip -9 -n -c "${folder}/${plain}" OUTPUT_FILE "${output}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(velmora_package_docs component)
  set(PACKAGE "${component}")
  velmora_configure_gzipped("${PROJECT_SOURCE_DIR}/cmake/changelog.in"
    "${velmora_packaging_out}/${component}/changelog.gz")
  install(FILES "${velmora_packaging_out}/${component}/changelog.gz" ${ARGN}
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${component}" COMPONENT ${component})
endfunction()

set(velmora_components "")

# --- velmora: the desktop program ------------------------------------------------------------------
# The program, its desktop entry and icons are installed by src/program.cmake.
if(VELMORA_BUILD_APP)
  list(APPEND velmora_components velmora)
  configure_file("${velmora_desktop_sources}/com.Velmora.app.metainfo.xml.in"
    "${velmora_packaging_out}/velmora/com.Velmora.app.metainfo.xml" @ONLY)
  install(FILES "${velmora_packaging_out}/velmora/com.Velmora.app.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT velmora)
  velmora_configure_gzipped("${velmora_desktop_sources}/velmora.1.in" "${velmora_packaging_out}/velmora/velmora.1.gz")
  install(FILES "${velmora_packaging_out}/velmora/velmora.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT velmora)
  velmora_package_docs(velmora
    "${velmora_desktop_sources}/copyright" "${velmora_desktop_sources}/screenshot-main-menu.png")
endif()

# --- velmora-server: the reference services as a system service -----------------------------------
if(VELMORA_BUILD_SERVER)
  list(APPEND velmora_components velmora-server)
  # Only the file that prints it gets the version, so that a new version recompiles one file.
  set_property(SOURCE "${PROJECT_SOURCE_DIR}/server/src/config/settings.cpp" DIRECTORY "${PROJECT_SOURCE_DIR}/server"
    APPEND PROPERTY COMPILE_DEFINITIONS VELMORA_VERSION="${PROJECT_VERSION}")
  install(TARGETS velmora-server RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT velmora-server)

  configure_file("${velmora_server_sources}/velmora-server.service.in"
    "${velmora_packaging_out}/velmora-server/velmora-server.service" @ONLY)
  install(FILES "${velmora_packaging_out}/velmora-server/velmora-server.service"
    DESTINATION "lib/systemd/system" COMPONENT velmora-server)
  configure_file("${velmora_server_sources}/velmora-server.default.in"
    "${velmora_packaging_out}/velmora-server/default/velmora-server" @ONLY)
  install(FILES "${velmora_packaging_out}/velmora-server/default/velmora-server"
    DESTINATION "/etc/default" COMPONENT velmora-server)
  velmora_configure_gzipped("${velmora_server_sources}/velmora-server.1.in"
    "${velmora_packaging_out}/velmora-server/velmora-server.1.gz")
  install(FILES "${velmora_packaging_out}/velmora-server/velmora-server.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT velmora-server)
  velmora_package_docs(velmora-server "${velmora_server_sources}/copyright")

  if(VELMORA_BUILD_TESTS)
    add_test(NAME server.version_is_the_project_version
      COMMAND sh -c "[ \"$($0 --version)\" = 'velmora-server ${PROJECT_VERSION}' ]" $<TARGET_FILE:velmora-server>)
  endif()
endif()

# --- CPack: one Debian package per component -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL ${velmora_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each component's description starts with its own summary line; CPack would put the project's
# description above it in both packages unless the common summary is empty.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <name>_<version>_<architecture>.deb
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VELMORA_PACKAGE_NAME velmora)
set(CPACK_COMPONENT_VELMORA_DESCRIPTION "adaptive learning platform for mathematics
Velmora is where a student signs in, takes short assessments of generated
questions on a mathematics topic, and watches the platform's estimate of
their mastery of each skill move over time. It talks to the knowledge-tracing
and question-generation services of the velmora-server package.")
# Students' names are shown as they typed them: without fonts for their scripts (Chinese,
# Japanese, Korean, Arabic, Devanagari, ...) the web view draws empty boxes.
set(CPACK_DEBIAN_VELMORA_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk")
# Loaded when the first request goes out rather than linked, so the library search cannot see
# it; 7.85 is the first with CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_VELMORA_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")

set(CPACK_DEBIAN_VELMORA-SERVER_PACKAGE_NAME velmora-server)
set(CPACK_COMPONENT_VELMORA-SERVER_DESCRIPTION "reference services for the Velmora mathematics platform
The knowledge-tracing service (accounts, sign-in tokens, per-skill mastery
estimates and their history) and the question-generation service (topics and
generated questions) that the Velmora desktop program talks to, in one
program, with a systemd unit that runs it as an unprivileged dynamic user.")
file(WRITE "${velmora_packaging_out}/velmora-server/conffiles" "/etc/default/velmora-server\n")
set(CPACK_DEBIAN_VELMORA-SERVER_PACKAGE_CONTROL_EXTRA
  "${velmora_packaging_out}/velmora-server/conffiles"
  "${velmora_server_sources}/postinst"
  "${velmora_server_sources}/prerm"
  "${velmora_server_sources}/postrm")

include(CPack)
