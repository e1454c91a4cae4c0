# How hmond is versioned, installed and packaged: the version header every
# binary includes, and install steps that fill in paths at install time.
# Nothing here builds product code.

# hmon_version: the generated header with HMON_VERSION, for every binary.
configure_file(${CMAKE_CURRENT_LIST_DIR}/hmon_version.h.in
               ${PROJECT_BINARY_DIR}/generated/hmon_version.h @ONLY)
add_library(hmon_version INTERFACE)
target_include_directories(hmon_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# hmon_install_configured(TEMPLATE DESTINATION): installs TEMPLATE, less its
# .in suffix, into DESTINATION with @HMON_BINDIR@, @HMON_SBINDIR@,
# @HMON_DATADIR@, @HMON_DOCDIR@, @HMON_MANDIR@ and @HMON_SAMPLE_DIR@ filled in
# when it is installed, so its paths follow the prefix given at install time,
# and @HMON_CONFIG_PATH@, which the build fixes.
set(HMON_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(hmon_install_configured template destination)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(code "set(HMON_TEMPLATE \"${template}\")\n")
  string(APPEND code "set(HMON_STAGED_DIR \"${CMAKE_CURRENT_BINARY_DIR}/install-time\")\n")
  string(APPEND code "set(HMON_NAME \"${name}\")\n")
  string(APPEND code "set(HMON_DESTINATION \"${destination}\")\n")
  string(APPEND code "set(HMON_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)\n")
  string(APPEND code "set(HMON_CONFIG_PATH \"${HMON_CONFIG_PATH}\")\n")
  foreach(dir BINDIR SBINDIR DATADIR DOCDIR MANDIR)
    string(APPEND code "set(HMON_REL_${dir} \"${CMAKE_INSTALL_${dir}}\")\n")
  endforeach()
  string(APPEND code "include(\"${HMON_PACKAGE_DIR}/install-configured.cmake\")\n")
  install(CODE "${code}")
endfunction()

# The systemd unit, with the installed hmond's path in ExecStart. Relative to
# the prefix, so /usr/local installs land where systemd also looks.
set(HMON_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory of the systemd unit, relative to the install prefix or absolute")
hmon_install_configured(${PROJECT_SOURCE_DIR}/dist/hmond.service.in ${HMON_SYSTEMD_UNIT_DIR})
# The metrics for a node exporter's textfile collector: a service that
# writes them and the timer that runs it.
hmon_install_configured(${PROJECT_SOURCE_DIR}/dist/hmond-metrics.service.in ${HMON_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/hmond-metrics.timer DESTINATION ${HMON_SYSTEMD_UNIT_DIR})

# The configuration the daemon loads, when its path is under /etc: shipped
# as the package's conffile (it loads and monitors nothing), so dpkg keeps an
# administrator's changes. A plain cmake --install leaves /etc alone; the
# component "config" installs it on request (with DESTDIR honoured).
if(HMON_CONFIG_PATH MATCHES "^/etc/")
  set(HMON_SHIPS_CONFIG ON)
  get_filename_component(hmon_config_dir ${HMON_CONFIG_PATH} DIRECTORY)
  get_filename_component(hmon_config_name ${HMON_CONFIG_PATH} NAME)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/hmon.cfg DESTINATION ${hmon_config_dir}
          RENAME ${hmon_config_name} COMPONENT config EXCLUDE_FROM_ALL)
  file(WRITE ${PROJECT_BINARY_DIR}/conffiles "${HMON_CONFIG_PATH}\n")
else()
  set(HMON_SHIPS_CONFIG OFF)
endif()

# Documentation: the README, the changelog compressed as Debian keeps it,
# and the copyright notice.
find_program(HMON_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
                   COMMAND sh -c "'${HMON_GZIP}' -9n -c '${PROJECT_SOURCE_DIR}/CHANGELOG' > '${PROJECT_BINARY_DIR}/changelog.gz'"
                   DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG
                   VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
              ${PROJECT_SOURCE_DIR}/dist/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Packages: cpack -G DEB in a build directory makes hmond_VERSION_ARCH.deb,
# for the host or, in the cross build, for powerpc.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hmond)
set(CPACK_PACKAGE_VENDOR "hmond developers")
set(CPACK_PACKAGE_CONTACT "hmond developers <hmond@morva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "health-monitor daemon of a switch's control processor")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "hmond runs the health tests of a control processor (CP) while it is the
standby one and reports every change of a test's result to the HA manager.
The package holds the daemon, its systemd unit, the tools hmonctl (commands),
hmond-check (configuration check) and hamd-sim (an HA-manager stand-in for
hosts), manual pages, and sample configurations with their test scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install into a staging DESTDIR with the prefix /usr itself, so that the
# paths filled in at install time are the package's own.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/postinst ${PROJECT_SOURCE_DIR}/dist/prerm
    ${PROJECT_SOURCE_DIR}/dist/postrm)
if(HMON_SHIPS_CONFIG)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/conffiles)
  # Everything a full install has, and the configuration with it.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};config;/")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE powerpc)
  # dpkg-shlibdeps knows only the host's libraries: the dependencies are
  # read off the binaries when cpack runs (cmake/cpack-cross-depends.cmake).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack-binaries.txt
       CONTENT "$<TARGET_FILE:hmond>;$<TARGET_FILE:hmonctl>;$<TARGET_FILE:hamd-sim>;$<TARGET_FILE:hmond-check>")
  set(CPACK_HMON_READELF ${CMAKE_READELF})
  set(CPACK_HMON_BINARIES ${PROJECT_BINARY_DIR}/cpack-binaries.txt)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-cross-depends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(HMON_DEB_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}) # for the package's tests
include(CPack)
