# Hardening for every target of every build, as Debian builds its packages
# (dpkg-buildflags with hardening=+all): stack protector, fortified C library
# calls, format checks, full RELRO with immediate binding, and PIE. The
# daemon runs as root and runs its tests as root. Nothing here may depend on
# the build type beyond what fortification needs.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortification works only on optimised code; glibc warns without it, and
# warnings may be errors.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
