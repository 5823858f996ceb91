# Project-wide build helpers.
#
# One directory is one library: nv_directory_library() turns the directory it is called from
# into a target named after its path (core/common/pool -> tarsel_common_pool), builds its
# *.cpp files into it, and turns the files beside them into checks:
#   *_test.cpp          GoogleTest cases, label "unit"
#   *_interop_test.cpp  tests against real peers, label "interop"
#   *_e2e_test.cpp      end-to-end tests, label "e2e"
#   *_ui_test.cpp       UI tests, label "ui"
#   *_fuzz.cpp          libFuzzer targets (NV_FUZZ), label "fuzz", seed corpus in <name>_corpus/
#   *_bench.cpp         Google Benchmark programs (NV_BENCH)
#   *_windows.cpp       Windows backends: compiled by tools/check-windows, never here

# Warnings are errors only where the presets ask for it (dev, sanitizers, fuzz): a packager's plain
# build must not stop on g++ 12's false positives (-Wmismatched-new-delete in coroutine frames,
# -Wrestrict and -Warray-bounds in the standard library's string code at -O2).
option(NV_WERROR "Treat warnings in project code as errors" OFF)
set(NV_WARNINGS -Wall -Wextra)
if(NV_WERROR)
  list(APPEND NV_WARNINGS -Werror)
endif()

# Seconds each fuzz target runs in the "fuzz" CTest label.
set(NV_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under CTest")
# An input that takes longer than this is reported as a hang (a regular expression or a loop
# gone quadratic), instead of using up the whole run unnoticed.
set(NV_FUZZ_INPUT_SECONDS 10 CACHE STRING "Seconds one fuzz input may take under CTest")

# Precompiled headers. Asio and the standard library are most of an engine source's parse time,
# so they are compiled once into nv_pch (libraries) and nv_pch_test (the same plus GoogleTest)
# and every engine, helper and test target reuses them. The platform layer includes no Asio and
# Qt code is position-independent: both pass NO_PCH.
option(NV_PCH "Reuse precompiled Asio and standard headers" ON)

# Libraries and test programs compile as unity batches: the sources of one target share most
# headers and template instances, and every object pays for loading the precompiled header
# (about 7 CPU-s for the test one), so a batch costs a third to a half of its files compiled one
# by one. CI runs on two cores, where the total CPU time is the build time.
option(NV_UNITY_BUILD "Compile each library's and test program's sources in unity batches" ON)

# The sanitizer build links its libraries as shared objects. Its ~300 test and fuzz programs each
# held a sanitized static copy of most of the engine: tens of gigabytes on a small CI disk and a
# large share of the build time went to linking them. Shared objects need position-independent
# code everywhere, including the precompiled headers, so the preset adds -fPIC to the flags. A
# test process then relocates every library it loads at start: the preset leaves out the coverage
# PC tables (libFuzzer runs on the counters alone) and binds each library's calls to its own
# functions (-Bsymbolic-functions), which were most of that work.
option(NV_SHARED_LIBS "Build the directory libraries as shared objects" OFF)

# Coverage instrumentation guides libFuzzer through the libraries a fuzz target calls. Test
# programs never feed it, and the counters cost about a fifth of a sanitized object's compile
# time, so only the libraries, their precompiled header and the fuzz targets carry them.
set(NV_FUZZ_COVERAGE "")
if(NV_FUZZ)
  set(NV_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
endif()

function(nv_add_precompiled_header_targets)
  if(NOT NV_PCH)
    return()
  endif()
  set(anchor "${PROJECT_SOURCE_DIR}/cmake/pch/anchor.cpp")
  add_library(nv_pch STATIC "${anchor}")
  target_link_libraries(nv_pch PUBLIC Boost::headers fmt::fmt)
  target_compile_options(nv_pch PRIVATE ${NV_WARNINGS} ${NV_FUZZ_COVERAGE})
  target_precompile_headers(nv_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch/engine.h")
  add_library(nv_pch_test STATIC "${anchor}")
  target_link_libraries(nv_pch_test PUBLIC Boost::headers fmt::fmt GTest::gmock GTest::gtest)
  target_compile_options(nv_pch_test PRIVATE ${NV_WARNINGS})
  target_precompile_headers(nv_pch_test PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch/engine.h"
                                                "${PROJECT_SOURCE_DIR}/cmake/pch/test.h")
endfunction()

# Lets `target` reuse the precompiled headers of `pch_target`. A precompiled header is only valid
# for sources compiled with the same macros, so every user gets fmt's FMT_SHARED, as the
# precompiling targets do.
function(nv_use_precompiled_headers target pch_target)
  if(NOT NV_PCH OR NV_SKIP_PCH OR NOT TARGET ${pch_target})
    return()
  endif()
  target_link_libraries(${target} PRIVATE Boost::headers fmt::fmt)
  target_precompile_headers(${target} REUSE_FROM ${pch_target})
endfunction()

function(nv_use_unity_build target)
  if(NOT NV_UNITY_BUILD)
    return()
  endif()
  # Each batch parses the same heavy headers and instantiates the same templates again: two batches
  # of eight app sources took 20 CPU-s apart and 14 together. Sixteen keeps a dev tree's rebuild of
  # one touched file short.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  # g++ warns when a coroutine frame holds a type from an anonymous namespace of an included file,
  # which is what every batch is.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(nv_target_name out root prefix)
  file(RELATIVE_PATH rel "${root}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" rel "${rel}")
  string(REPLACE "-" "_" rel "${rel}")
  if(rel STREQUAL "")
    set(${out} "${prefix}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}_${rel}" PARENT_SCOPE)
  endif()
endfunction()

# nv_directory_library(ROOT <dir> PREFIX <prefix> [INCLUDE_ROOT <dir>] [NO_PCH] [NO_UNITY]
#                      [DEPS <public deps>...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [NAME_VAR <var>])
function(nv_directory_library)
  cmake_parse_arguments(A "NO_PCH;NO_UNITY" "ROOT;PREFIX;INCLUDE_ROOT;NAME_VAR" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  # Qt makes its users position-independent, which the precompiled headers are not.
  set(NV_SKIP_PCH ${A_NO_PCH})
  foreach(dep IN LISTS A_DEPS A_PRIVATE_DEPS A_TEST_DEPS)
    if(dep MATCHES "^Qt6::")
      set(NV_SKIP_PCH ON)
    endif()
  endforeach()
  nv_target_name(target "${A_ROOT}" "${A_PREFIX}")
  if(NOT A_INCLUDE_ROOT)
    set(A_INCLUDE_ROOT "${A_ROOT}")
  endif()

  file(GLOB all_cpp CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(sources "")
  set(tests "")
  set(fuzzers "")
  set(benches "")
  foreach(f IN LISTS all_cpp)
    get_filename_component(n "${f}" NAME)
    if(n MATCHES "_test\\.cpp$")
      list(APPEND tests "${f}")
    elseif(n MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers "${f}")
    elseif(n MATCHES "_bench\\.cpp$")
      list(APPEND benches "${f}")
    elseif(n MATCHES "_windows\\.cpp$")
      # compiled by tools/check-windows with the mingw-w64 cross compiler
    else()
      list(APPEND sources "${f}")
    endif()
  endforeach()

  if(sources)
    if(NV_SHARED_LIBS)
      add_library(${target} SHARED ${sources})
      # One directory for all of them: the loader tries each run path directory for each library,
      # and a directory per library made every test process start with thousands of failed opens.
      set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC "${A_INCLUDE_ROOT}")
    target_compile_options(${target} PRIVATE ${NV_WARNINGS} ${NV_FUZZ_COVERAGE})
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    nv_use_precompiled_headers(${target} nv_pch)
    if(NOT A_NO_UNITY)
      nv_use_unity_build(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${A_INCLUDE_ROOT}")
    target_link_libraries(${target} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  endif()

  # One test program per library and label: linking a program per test file cost more build time
  # than compiling the tests themselves. CTest still runs every case in a process of its own.
  set(labels "")
  foreach(t IN LISTS tests)
    get_filename_component(stem "${t}" NAME_WE)
    set(label unit)
    if(stem MATCHES "_interop_test$")
      set(label interop)
    elseif(stem MATCHES "_e2e_test$")
      set(label e2e)
    elseif(stem MATCHES "_ui_test$")
      set(label ui)
    endif()
    list(APPEND labels ${label})
    list(APPEND tests_${label} "${t}")
  endforeach()
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    set(exe "${target}__${label}")
    add_executable(${exe} ${tests_${label}})
    target_compile_options(${exe} PRIVATE ${NV_WARNINGS})
    # Tests also reach what the library uses privately; a shared library does not pass it on.
    target_link_libraries(${exe} PRIVATE ${target} ${A_PRIVATE_DEPS} ${A_TEST_DEPS} GTest::gmock
                                         GTest::gtest_main)
    nv_use_precompiled_headers(${exe} nv_pch_test)
    nv_use_unity_build(${exe})
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      PROPERTIES LABELS ${label})
  endforeach()

  if(NV_FUZZ)
    foreach(fz IN LISTS fuzzers)
      get_filename_component(stem "${fz}" NAME_WE)
      set(exe "${target}__${stem}")
      add_executable(${exe} "${fz}")
      # Compiled as the library is (the same coverage counters, -fsanitize=fuzzer only adds the
      # driver at link time), so the target reuses the library's precompiled header: without it a
      # fuzz source spent most of its ~5 CPU-s parsing Asio again.
      target_compile_options(${exe} PRIVATE ${NV_WARNINGS} ${NV_FUZZ_COVERAGE})
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${exe} PRIVATE ${target} ${A_PRIVATE_DEPS})
      nv_use_precompiled_headers(${exe} nv_pch)
      add_dependencies(fuzzers ${exe})
      set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${stem}_corpus")
      set(work "${CMAKE_CURRENT_BINARY_DIR}/${stem}_work")
      add_test(NAME ${exe}
        COMMAND ${CMAKE_COMMAND} -E env
          sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${exe}>' -max_total_time=${NV_FUZZ_SECONDS} -timeout=${NV_FUZZ_INPUT_SECONDS} -print_final_stats=0 '${work}' $([ -d '${corpus}' ] && echo '${corpus}')")
      set_tests_properties(${exe} PROPERTIES LABELS fuzz)
    endforeach()
  endif()

  if(NV_BENCH)
    foreach(b IN LISTS benches)
      get_filename_component(stem "${b}" NAME_WE)
      set(exe "${target}__${stem}")
      add_executable(${exe} "${b}")
      target_compile_options(${exe} PRIVATE ${NV_WARNINGS})
      target_link_libraries(${exe} PRIVATE ${target} benchmark::benchmark_main)
      set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
    endforeach()
  endif()

  if(A_NAME_VAR)
    set(${A_NAME_VAR} ${target} PARENT_SCOPE)
  endif()
endfunction()

# Adds every directory below `root` that has a CMakeLists.txt, so a new library directory
# needs no edit anywhere else.
# A test that runs one disabled GoogleTest case of a test program, for the cases too slow for
# every run: the test <name> runs <program> with --gtest_filter=<filter>, labelled <labels>
# (a CMake list, e.g. "e2e;slow").
function(nv_add_disabled_test name program filter labels)
  add_test(NAME ${name} COMMAND ${program} --gtest_also_run_disabled_tests --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()

function(nv_add_all_subdirectories root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d "${l}" DIRECTORY)
    add_subdirectory("${d}")
  endforeach()
endfunction()
