# Build-time settings shared by the engine and the app. Everything the engine
# may start as a child process is fixed here as an absolute path: nothing at
# run time (environment, arguments, files) may choose a program.

set(QV_DATA_DIR "${PROJECT_SOURCE_DIR}/../shared/data" CACHE PATH
    "Directory holding direct-domains.txt, proxy-domains.txt and cn-cidr.txt")

# A documentation address (RFC 5737): nothing answers there; packages set the real node.
set(QV_DEFAULT_SERVER_ADDR "192.0.2.1:443" CACHE STRING "Built-in node address of the engine (IPv4:port)")
set(QV_DEFAULT_SERVER_NAME "node.invalid" CACHE STRING "Built-in TLS server name of the engine")

set(QV_RECOVERY_DIR "/var/run/quillvane" CACHE PATH
    "Root-owned directory of the smart-mode crash-recovery files")

if(APPLE)
  set(_qv_tools_default "")
else()
  # On Linux the macOS tools are our stand-ins from platform/linux-tools;
  # a package sets this to where it installs them.
  set(_qv_tools_default "${PROJECT_BINARY_DIR}/linux-tools")
endif()
set(QV_LINUX_TOOLS_DIR "${_qv_tools_default}" CACHE PATH "Where the Linux stand-ins of the macOS tools live")

function(qv_tool_path var macos_path name)
  if(APPLE)
    set(_default "${macos_path}")
  else()
    set(_default "${QV_LINUX_TOOLS_DIR}/${name}")
  endif()
  set(${var} "${_default}" CACHE FILEPATH "Absolute path of ${name}")
  if(NOT IS_ABSOLUTE "${${var}}")
    message(FATAL_ERROR "${var} must be an absolute path (got '${${var}}')")
  endif()
endfunction()

# Engine tools.
qv_tool_path(QV_ROUTE_PATH        /sbin/route            route)
qv_tool_path(QV_NETWORKSETUP_PATH /usr/sbin/networksetup networksetup)
qv_tool_path(QV_DSCACHEUTIL_PATH  /usr/bin/dscacheutil   dscacheutil)
qv_tool_path(QV_KILLALL_PATH      /usr/bin/killall       killall)
# App tools. sudo and sh exist on Linux at these paths.
qv_tool_path(QV_OSASCRIPT_PATH    /usr/bin/osascript     osascript)
set(QV_SUDO_PATH "/usr/bin/sudo" CACHE FILEPATH "Absolute path of sudo")
set(QV_SH_PATH   "/bin/sh" CACHE FILEPATH "Absolute path of sh")
# The smart-mode cleanup script removes itself and the gateway file with it.
set(QV_RM_PATH   "/bin/rm" CACHE FILEPATH "Absolute path of rm")
if(NOT IS_ABSOLUTE "${QV_RM_PATH}")
  message(FATAL_ERROR "QV_RM_PATH must be an absolute path (got '${QV_RM_PATH}')")
endif()
set(QV_VISUDO_PATH "/usr/sbin/visudo" CACHE FILEPATH "Absolute path of visudo")
# The privilege set-up changes the engine's owner and mode through a handle
# it opened (fchown, fchmod), which a shell cannot do: perl, part of every
# macOS and essential on Debian.
set(QV_PERL_PATH "/usr/bin/perl" CACHE FILEPATH "Absolute path of perl")
if(NOT IS_ABSOLUTE "${QV_PERL_PATH}")
  message(FATAL_ERROR "QV_PERL_PATH must be an absolute path (got '${QV_PERL_PATH}')")
endif()

# The privilege set-up records here, beside its sudoers file, the one user
# besides root for whom the set-user-ID engine runs (sudo skips files whose
# name holds a dot).
set(QV_ENGINE_USER_FILE "/etc/sudoers.d/quillvane.user" CACHE FILEPATH
    "Root-owned file naming the uid the set-user-ID engine serves")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.hpp.in
               ${PROJECT_BINARY_DIR}/generated/quillvane/build_config.hpp @ONLY)
add_library(quillvane_build_config INTERFACE)
target_include_directories(quillvane_build_config INTERFACE ${PROJECT_BINARY_DIR}/generated)
