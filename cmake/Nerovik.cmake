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

# Warnings are errors, except in the optimised build: g++ 12 at -O2 reports false -Wrestrict
# and -Warray-bounds warnings inside the standard library's string code.
option(NV_WERROR "Treat warnings in project code as errors" ON)
set(NV_WARNINGS -Wall -Wextra)
if(NV_WERROR)
  list(APPEND NV_WARNINGS -Werror)
endif()

# Seconds each fuzz target runs in the "fuzz" CTest label.
set(NV_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under CTest")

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

# nv_directory_library(ROOT <dir> PREFIX <prefix> [INCLUDE_ROOT <dir>]
#                      [DEPS <public deps>...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [NAME_VAR <var>])
function(nv_directory_library)
  cmake_parse_arguments(A "" "ROOT;PREFIX;INCLUDE_ROOT;NAME_VAR" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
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
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${A_INCLUDE_ROOT}")
    target_compile_options(${target} PRIVATE ${NV_WARNINGS})
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${A_INCLUDE_ROOT}")
    target_link_libraries(${target} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  endif()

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
    set(exe "${target}__${stem}")
    add_executable(${exe} "${t}")
    target_compile_options(${exe} PRIVATE ${NV_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${target} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      PROPERTIES LABELS ${label})
  endforeach()

  if(NV_FUZZ)
    foreach(fz IN LISTS fuzzers)
      get_filename_component(stem "${fz}" NAME_WE)
      set(exe "${target}__${stem}")
      add_executable(${exe} "${fz}")
      target_compile_options(${exe} PRIVATE ${NV_WARNINGS} -fsanitize=fuzzer)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${exe} PRIVATE ${target})
      add_dependencies(fuzzers ${exe})
      set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${stem}_corpus")
      set(work "${CMAKE_CURRENT_BINARY_DIR}/${stem}_work")
      add_test(NAME ${exe}
        COMMAND ${CMAKE_COMMAND} -E env
          sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${exe}>' -max_total_time=${NV_FUZZ_SECONDS} -print_final_stats=0 '${work}' $([ -d '${corpus}' ] && echo '${corpus}')")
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
function(nv_add_all_subdirectories root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d "${l}" DIRECTORY)
    add_subdirectory("${d}")
  endforeach()
endfunction()
