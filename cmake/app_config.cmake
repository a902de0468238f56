# config/app.json as C++ constants (velmora::generated), read at configure time. Included by the
# Linux program (src/program.cmake) and the Windows one (cmake/windows.cmake) after they set
# velmora_app_config_header to the header to write; leaves the VELMORA_CFG_* values set.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/config/app.json")
file(READ "${PROJECT_SOURCE_DIR}/config/app.json" velmora_config_json)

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

file(CONFIGURE OUTPUT "${velmora_app_config_header}" @ONLY CONTENT [[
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
