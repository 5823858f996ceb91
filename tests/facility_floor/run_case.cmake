# Configures the fixture for one case and checks the outcome: with EXPECTED empty the configure
# step must pass, otherwise it must fail naming EXPECTED.
file(REMOVE_RECURSE "${WORK}")
configure_file("${FIXTURE}" "${WORK}/source/CMakeLists.txt" COPYONLY)
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/source" -B "${WORK}/build" -DCASE=${CASE}
                        "-DNV_SOURCE_DIR=${NV_SOURCE_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(EXPECTED STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CASE}: the check refused a floor that keeps to itself:\n${errors}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${CASE}: the check let through ${EXPECTED}:\n${output}")
else()
  # The check writes each link on a line of its own.
  if(NOT errors MATCHES "\n +${EXPECTED}\n")
    message(FATAL_ERROR "${CASE}: the configure step failed without naming ${EXPECTED}:\n${errors}")
  endif()
endif()
