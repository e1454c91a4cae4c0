# How hmond is versioned, installed and packaged: the version header every
# binary includes, and install steps that fill in paths at install time.
# Nothing here builds product code.

# hmon_version: the generated header with HMON_VERSION, for every binary.
configure_file(${CMAKE_CURRENT_LIST_DIR}/hmon_version.h.in
               ${PROJECT_BINARY_DIR}/generated/hmon_version.h @ONLY)
add_library(hmon_version INTERFACE)
target_include_directories(hmon_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
