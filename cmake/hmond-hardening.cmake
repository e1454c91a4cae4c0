# Hardening for every target of every build, as Debian builds its packages
# (dpkg-buildflags with hardening=+all): stack protector, fortified C library
# calls, format checks, full RELRO with immediate binding, and PIE. The
# daemon runs as root and runs its tests as root. Nothing here may depend on
# the build type beyond what fortification needs.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# On 32-bit PowerPC -fPIC and -fPIE reach the table of addresses with 32-bit
# offsets and one table per file, and every entry takes a relocation at
# start-up; the small model (-fpic, -fpie) shares one table among the files,
# reaches it in one instruction and holds 8,192 entries, far more than any
# program here has. Both are position-independent: the text is 4 KB smaller.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILE_OPTIONS_PIC -fpic)
    set(CMAKE_${lang}_COMPILE_OPTIONS_PIE -fpie)
    # At the link too: a link-time optimised program is compiled there.
    set(CMAKE_${lang}_LINK_OPTIONS_PIE -fpie -pie)
  endforeach()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortification works only on optimised code; glibc warns without it, and
# warnings may be errors.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
