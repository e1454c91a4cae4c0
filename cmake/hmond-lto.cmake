# Link-time optimisation, for a build whose toolchain asks for it (HMON_LTO:
# the CP's, where text is scarce): what only one file calls is inlined at the
# link and what nothing calls is dropped. The tests are linked the same way,
# so that what they run is what ships, except those that wrap a call
# (hmon_test's WRAP): the optimiser resolves calls to the compiler's builtins
# (malloc, calloc) inside the program, past the linker's wrapper, so those
# are linked from the ordinary code that every object carries beside its
# intermediate form.
if(HMON_LTO)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  # For the test framework's own project too, which predates the policy.
  set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILE_OPTIONS_IPO -flto=auto -ffat-lto-objects)
  endforeach()
endif()

# hmon_link_without_lto(TARGET): TARGET linked from the objects' ordinary
# code, in any build.
function(hmon_link_without_lto target)
  if(HMON_LTO)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE OFF)
    target_link_options(${target} PRIVATE -fno-lto)
  endif()
endfunction()
