# Cross build for the CP: 32-bit big-endian PowerPC Linux, Debian's toolchain.
# Tests run under qemu-ppc with the target's libraries from /usr/powerpc-linux-gnu/lib.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# qemu-user looks every absolute path up under its prefix first, but not in
# every call (stat does not, readlink does), so a directory of the cross root
# that shadows a host path reads as two things: /bin would be the host's link
# to lstat and the cross binutils' directory to readlink. The prefix holds
# only the target's libraries, which is all the tests need from it.
set(HMON_QEMU_ROOT ${CMAKE_BINARY_DIR}/qemu-root)
file(MAKE_DIRECTORY ${HMON_QEMU_ROOT})
if(NOT EXISTS ${HMON_QEMU_ROOT}/lib)
  file(CREATE_LINK /usr/powerpc-linux-gnu/lib ${HMON_QEMU_ROOT}/lib SYMBOLIC)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${HMON_QEMU_ROOT})

# The CP's flash and memory are small and the daemon throws nothing: the
# target is built for size, without exception or unwind tables, so that the
# daemon's text stays within 60 KiB and its file within the two 64 KiB
# aligned segments (docs/benchmarks.md tells what each flag gave). A build
# directory configured before keeps the flags it cached.
set(CMAKE_C_FLAGS_INIT "-fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables")
# Beyond -Os, optimiser choices that -Os still makes for speed (each one's
# bytes of the daemon's text are in docs/benchmarks.md): no loop invariant
# hoisted out of its loop (on 32-bit PowerPC what would be hoisted is mostly
# an address from the table of addresses or a constant, which then holds a
# register saved and restored around the whole function, where the loop
# could have had it again in one instruction); points-to analysis across the
# whole program; switches as compares rather than tables of jumps; registers
# saved at a function's entry rather than on each of its paths; no extra
# counter for a loop whose number of rounds is hard to tell; no tail call
# (each needs its own exit path of restores); no function split for a part
# of it to be inlined; none of the costlier common-subexpression passes; no
# store moved out of a loop; no merge of equal tails that costs a jump; and
# no printf result folded in. They reach the link too, where the optimiser
# compiles the program as one.
set(HMON_SIZE_FLAGS "-fno-move-loop-invariants -fipa-pta -fno-jump-tables -fno-shrink-wrap -fno-tree-loop-ivcanon -fno-optimize-sibling-calls -fno-partial-inlining -fno-expensive-optimizations -fno-tree-loop-im -fno-tree-tail-merge -fno-printf-return-value")
set(CMAKE_C_FLAGS_RELEASE "-Os ${HMON_SIZE_FLAGS} -DNDEBUG" CACHE STRING "Flags of a Release build: for size")
set(CMAKE_CXX_FLAGS_RELEASE "-Os ${HMON_SIZE_FLAGS} -DNDEBUG" CACHE STRING "Flags of a Release build: for size")
# Optimised as one program at the link (cmake/hmond-lto.cmake): 5.3 KB of
# the daemon's text.
set(HMON_LTO ON)

# 64-bit file offsets and times: the CP's ras.log may outgrow 2 GiB, stat
# must work on file systems with 64-bit inode numbers, and a switch installed
# now may still run after 2038. Off the wire: no record holds an off_t or a
# time_t, so the records keep their sizes.
# Definitions, not flags: a build directory configured before gets them too
# (flags given here reach only a new cache).
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
