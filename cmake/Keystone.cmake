# Shared build helpers: one static library per source folder, one test executable per
# test folder. Sources are picked up by glob so that adding a file needs no CMake edit.

add_library(ks_warnings INTERFACE)
target_compile_options(ks_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# ks_library(<target> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...] [EXCLUDE <file names>...])
# Builds every .cpp below the current folder into a static library. Files named in
# EXCLUDE (by file name) stay out, e.g. the program's main.cpp.
function(ks_library target)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT srcs)
    # A folder whose code has not been written yet still gives a target to link against.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS} ks_warnings)
  ks_unity(${target})
endfunction()

# ks_unity(<target>): compiles a library's files in batches of KS_UNITY_BATCH, one translation
# unit each. Most of a source file's compile time goes to the headers it shares with its folder,
# so batches cut a clean build to about a third. Names at file scope (anonymous namespaces,
# statics, macros) are shared within a batch: give them the file's own names, and #undef a
# macro a file defines for itself. KS_UNITY=OFF compiles one file at a time (e.g. to check a
# file includes what it uses).
option(KS_UNITY "Compile the library folders in batches" ON)
set(KS_UNITY_BATCH 8 CACHE STRING "Library files compiled as one unit")
function(ks_unity target)
  if(KS_UNITY)
    ks_batch(${target} ${KS_UNITY_BATCH})
  endif()
endfunction()

# ks_batch(<target> <size>): joins the target's .cpp files into batch files of <size> files each,
# written below the build folder when the folder's CMakeLists.txt has been read (so properties set
# after the call still count). A file with compile options of its own (e.g. -fno-sanitize=vptr,
# see ks_no_vptr_check) joins a batch of the files with the same options, which the batch file then
# carries; a file that must compile alone (SKIP_UNITY_BUILD_INCLUSION, or definitions, flags or
# include folders of its own) stays out. A batch names its files by a path relative to itself,
# never an absolute one: two clones or worktrees with the same layout then write identical
# batches, and the compiler cache shares them.
function(ks_batch target size)
  # GCC takes an included file for a header and warns of every type of the file's anonymous
  # namespace used by a named one; joined or not, such a type is the file's own.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ks_write_batches [[${target}]] [[${size}]])")
endfunction()

function(ks_write_batches target size)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/batches/${target})
  set(joined)
  # One group of batches per option set: "plain" for the files without options of their own.
  set(groups plain)
  set(options_plain)
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    set(alone OFF)
    foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${prop})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    set(group plain)
    get_source_file_property(options ${src} COMPILE_OPTIONS)
    if(options)
      string(MAKE_C_IDENTIFIER "${options}" group)
      if(NOT group IN_LIST groups)
        list(APPEND groups ${group})
        set(options_${group} "${options}")
      endif()
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${srcdir}/${src})
    endif()
    file(RELATIVE_PATH rel ${dir} ${src})
    list(APPEND includes_${group} "#include \"${rel}\"\n")
    list(APPEND joined ${src})
  endforeach()
  foreach(group IN LISTS groups)
    set(prefix batch_)
    if(NOT group STREQUAL "plain")
      set(prefix batch_${group}_)
    endif()
    set(content)
    set(count 0)
    set(index 0)
    foreach(line IN LISTS includes_${group})
      string(APPEND content "${line}")
      math(EXPR count "${count} + 1")
      if(count EQUAL size)
        ks_add_batch(${target} ${dir}/${prefix}${index}.cpp "${content}" "${options_${group}}")
        math(EXPR index "${index} + 1")
        set(content)
        set(count 0)
      endif()
    endforeach()
    if(count GREATER 0)
      ks_add_batch(${target} ${dir}/${prefix}${index}.cpp "${content}" "${options_${group}}")
    endif()
  endforeach()
  if(joined)
    set_source_files_properties(${joined} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

function(ks_add_batch target file content options)
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
  target_sources(${target} PRIVATE ${file})
  if(options)
    set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()

# ks_test(<target> [NO_UNITY] [TIMEOUT <seconds>] [SETUP_CASE <filter> [SETUP_TIMEOUT <seconds>]] [DEPS <libs>...] [ENVIRONMENT <VAR=value>...] [LABELS <labels>...])
# One GoogleTest executable from the .cpp files of the current folder (not its subfolders,
# which can hold executables of their own, e.g. tests that need a display or GL), run as
# KS_TEST_SHARDS CTest tests that ctest -j spreads over the cores.
# The folder's files are compiled in batches of KS_TEST_UNITY_BATCH (6), one translation unit
# each: a test file spends most of its compile time parsing the engine and fixture headers it
# shares with its neighbours, which a batch reads once. So the files of a test folder must not
# clash when joined: names in anonymous namespaces (helpers, constants such as a frame time) are
# shared within a batch, so give them names of the file's own. NO_UNITY keeps a folder's files
# apart; KS_TEST_UNITY=OFF turns batches off everywhere (one file per unit, e.g. while writing
# tests). UNITY is still accepted and changes nothing.
set(KS_TEST_UNITY_BATCH 6 CACHE STRING "Test files compiled as one unit")
option(KS_TEST_UNITY "Compile the test folders in batches" ON)
set(KS_TEST_SHARDS 4 CACHE STRING "Processes a test program's cases are shared out to")
# A test program's cases share its KS_TEST_SHARDS processes, so a case that leaves state behind
# (a process-wide setting, a renderer kept alive) fails the ones after it, as it would the game;
# KS_TEST_EACH_CASE=ON gives every case a process of its own again (to find such a case).
option(KS_TEST_EACH_CASE "One CTest test (and process) per test case" OFF)
function(ks_test target)
  cmake_parse_arguments(A "UNITY;NO_UNITY" "TIMEOUT;SETUP_CASE;SETUP_TIMEOUT;PROCESSORS" "DEPS;ENVIRONMENT;LABELS;FIXTURES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  if(KS_TEST_UNITY AND NOT A_NO_UNITY)
    ks_batch(${target} ${KS_TEST_UNITY_BATCH})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # In the sanitized build (the one CI runs) the test programs keep line tables only, which is all
  # a sanitizer's report or a crash report reads: a batch compiles in about a tenth less processor
  # time and the programs link faster. Other builds keep full debug information for the debugger.
  if(KS_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-g1>)
  endif()
  target_link_libraries(${target} PRIVATE ${A_DEPS} ks_test_support ks_test_hang_watch GTest::gtest_main GTest::gmock
                        ks_warnings)
  target_compile_definitions(${target} PRIVATE KS_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                               KS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Exported symbols, as the game has them: the crash tests read function names in reports.
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  # A position-independent test program of the sanitized build spends half its start-up applying
  # millions of relative relocations (about 0.5 s of processor time a process); test programs are
  # never installed, so they link at a fixed address.
  target_link_options(${target} PRIVATE -no-pie)
  # The environment is given by running the tests (and their discovery) through env(1):
  # gtest_discover_tests flattens its property list, so an ENVIRONMENT of several entries
  # would keep only the first, and an empty one would swallow the LABELS that follow it.
  # No test reads or writes the real user's files: the user data folder lies in the build folder
  # unless a test sets its own.
  # A case still running half a minute before its time limit writes every thread's stack and
  # fails (tests/support/hang): ctest's kill at the limit says nothing of where it stood.
  if(A_TIMEOUT)
    math(EXPR hang_seconds "${A_TIMEOUT} - 30")
  elseif(KS_TEST_EACH_CASE)
    set(hang_seconds 90)
  else()
    set(hang_seconds 870)
  endif()
  # Leaks are checked at every test program's exit (and at the exit of the games a whole-game
  # test starts, which inherit the setting); tests/lsan.supp names the allocations outside
  # libraries keep to the end, each with its reason.
  # The sanitizer runtime of clang 14 (and of LLVM up to 16) takes a dynamic TLS block that
  # happens to start 16 bytes into a page for a glibc 2.19 one and reads the 16 bytes before it
  # (here the allocator's chunk header) as the block's start and size; the leak check's stop-the-
  # world tracer then scans that made-up range and dies ("Tracer caught signal 11" at a small
  # address in ScanRangeForPointers, now and then after a GL program's cases passed: the driver's
  # threads hold dynamic TLS). Without the __tls_get_addr interceptor no such range is made; the
  # blocks are still scanned, as the dynamic linker's allocations the leak check counts as reached.
  set(lsan "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0")
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
                        "/usr/bin/env;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-xdg;${lsan};KS_HANG_REPORT_SECONDS=${hang_seconds};${A_ENVIRONMENT}")
  set(env "/usr/bin/env;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-xdg;${lsan};${A_ENVIRONMENT}")
  # Whole-game runs (a TIMEOUT of their own) have few cases of minutes each: a process each, in
  # parallel. With KS_TEST_EACH_CASE off, every other program runs in KS_TEST_SHARDS processes,
  # each taking its share of the cases (GoogleTest's sharding): a sanitized test process spends
  # most of a second starting and checking for leaks at exit, which over two thousand short cases
  # is most of the suite's processor time.
  if(A_TIMEOUT OR KS_TEST_EACH_CASE)
    set(props TIMEOUT 120)
    set(labels "")
    if(A_LABELS)
      set(labels LABELS "${A_LABELS}")
    endif()
    if(A_TIMEOUT)
      # A whole game keeps several threads busy (job workers compiling shaders, the software
      # rasteriser's): counted as two processors, so that ctest -j does not start more of them
      # than the machine can run and push each past its waits. PROCESSORS gives fewer where the
      # cases' games compile little (their shaders from a shared set-up's cache).
      set(processors 2)
      if(A_PROCESSORS)
        set(processors ${A_PROCESSORS})
      endif()
      # Started before the short cases (ctest runs the costliest first): on a fresh clone,
      # without ctest's record of earlier times, they would otherwise start in the order they are
      # declared, last, and the suite would end on a few of them with the other processors idle.
      set(props TIMEOUT ${A_TIMEOUT} PROCESSORS ${processors} COST ${A_TIMEOUT})
    endif()
    list(APPEND props ${labels})
    # Set-ups of other programs the cases read from (FIXTURES: their ctest fixture names, which
    # ctest -R then runs first by itself).
    if(A_FIXTURES)
      list(APPEND props FIXTURES_REQUIRED ${A_FIXTURES})
    endif()
    # Shared set-up: one case (SETUP_CASE, a GoogleTest filter) run once as its own entry before
    # the others (ctest's fixture named after the program, which ctest -R adds by itself); the
    # other cases are discovered without it. It does the compiling: two processors.
    set(setup_filter "")
    if(A_SETUP_CASE)
      set(setup_timeout 120)
      if(A_SETUP_TIMEOUT)
        set(setup_timeout ${A_SETUP_TIMEOUT})
      elseif(A_TIMEOUT)
        set(setup_timeout ${A_TIMEOUT})
      endif()
      math(EXPR setup_hang_seconds "${setup_timeout} - 30")
      add_test(NAME ${target}/setup COMMAND ${env} KS_HANG_REPORT_SECONDS=${setup_hang_seconds}
                                            $<TARGET_FILE:${target}> --gtest_filter=${A_SETUP_CASE})
      # The set-up may need longer than a case (it compiles what the cases then read): a time
      # limit of its own (set above), so that the cases' can stay short enough for a stuck case
      # to fail soon.
      set_tests_properties(${target}/setup PROPERTIES TIMEOUT ${setup_timeout} PROCESSORS 2 COST ${setup_timeout}
                                                      ${labels} FIXTURES_SETUP ${target})
      list(APPEND props FIXTURES_REQUIRED ${target})
      set(setup_filter TEST_FILTER "-${A_SETUP_CASE}")
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      ${setup_filter}
      PROPERTIES ${props})
    return()
  endif()
  math(EXPR last "${KS_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}/${shard}
             COMMAND ${env} KS_HANG_REPORT_SECONDS=${hang_seconds} GTEST_TOTAL_SHARDS=${KS_TEST_SHARDS}
                     GTEST_SHARD_INDEX=${shard}
                     $<TARGET_FILE:${target}> --gtest_brief=1)
    # A shard holds its share of the program's cases; the limit only ends a hang.
    set_tests_properties(${target}/${shard} PROPERTIES TIMEOUT 900)
    if(A_LABELS)
      set_tests_properties(${target}/${shard} PROPERTIES LABELS "${A_LABELS}")
    endif()
  endforeach()
endfunction()

# ks_subdirs(): adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(ks_subdirs)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Leaves UBSan's dynamic-type check out of the given source files of the current folder (glob
# patterns allowed): needed where code uses classes of a library built without type
# information, whose type info the check would otherwise have to link against.
function(ks_no_vptr_check)
  if(NOT (KS_SANITIZE OR KS_FUZZ))
    return()
  endif()
  file(GLOB files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${ARGN})
  set_source_files_properties(${files} PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endfunction()

# In a sanitized build given KS_BENCH (CI's test build leaves them out) the benchmark programs are
# compiled only so that they keep compiling and linking: tools/run-bench.sh measures them in a
# Release build of its own. Without instrumentation and debug information a benchmark file compiles in about half the
# processor time (about 12 s against 22 s for the game's frame program); the programs still link
# against the sanitized libraries and their runtime.
function(ks_plain_bench_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${target} PRIVATE -fno-sanitize=all -g0)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    ks_plain_bench_targets(${child})
  endforeach()
endfunction()
function(ks_plain_bench)
  if(KS_SANITIZE AND KS_BENCH AND EXISTS ${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt)
    ks_plain_bench_targets(${PROJECT_SOURCE_DIR}/bench)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ks_plain_bench)
