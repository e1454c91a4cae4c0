# Run at install time by hmon_install_configured (hmond-package.cmake): fills
# a template's @HMON_*@ paths in for the prefix being installed to, which can
# differ from the configured one (cmake --install --prefix P), and installs
# the result. It never writes outside the build tree and the install tree.
#
# Set by the caller: HMON_TEMPLATE, HMON_NAME (the installed file's name),
# HMON_STAGED_DIR (where in the build tree the filled-in copies are made),
# HMON_DESTINATION, HMON_PERMISSIONS, HMON_CONFIG_PATH (the daemon's
# configuration, fixed when it was built), and HMON_REL_<DIR> for each
# directory below, as GNUInstallDirs gave it.
foreach(var HMON_TEMPLATE HMON_NAME HMON_STAGED_DIR HMON_DESTINATION)
  if(NOT ${var})
    message(FATAL_ERROR "install-configured.cmake: ${var} is not set; reconfigure the build")
  endif()
endforeach()
foreach(dir BINDIR SBINDIR DATADIR DOCDIR MANDIR)
  if(IS_ABSOLUTE "${HMON_REL_${dir}}")
    set(HMON_${dir} "${HMON_REL_${dir}}")
  else()
    set(HMON_${dir} "${CMAKE_INSTALL_PREFIX}/${HMON_REL_${dir}}")
  endif()
endforeach()
set(HMON_SAMPLE_DIR "${HMON_DATADIR}/hmond/tests") # the sample test scripts

if(NOT IS_ABSOLUTE "${HMON_DESTINATION}")
  set(HMON_DESTINATION "${CMAKE_INSTALL_PREFIX}/${HMON_DESTINATION}")
endif()
# One copy per install root, so that two installs at once (cpack's and
# another) never write each other's copy.
string(MD5 hmon_root "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(hmon_staged "${HMON_STAGED_DIR}/${hmon_root}/${HMON_NAME}")
configure_file("${HMON_TEMPLATE}" "${hmon_staged}" @ONLY)
file(INSTALL "${hmon_staged}" DESTINATION "${HMON_DESTINATION}"
     PERMISSIONS ${HMON_PERMISSIONS})
