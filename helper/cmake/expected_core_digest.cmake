# nv_expected_core_digest(<name> <program target>)
# Makes the interface target <name> whose header "expected_core_digest.h" holds
# nerovik::ExpectedCoreDigest, the SHA-256 of the built <program>, rewritten whenever the program
# is rebuilt. The helper service starts only a file with this digest; the application compares
# it with the service's `ping` answer.
function(nv_expected_core_digest name program)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(header "${dir}/expected_core_digest.h")
  add_custom_command(OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${program}>" "-DHEADER=${header}"
            -P "${NV_HELPER_ROOT}/cmake/write_core_digest.cmake"
    DEPENDS ${program} "${NV_HELPER_ROOT}/cmake/write_core_digest.cmake"
    COMMENT "Writing the SHA-256 of ${program} into ${name}"
    VERBATIM)
  add_custom_target(${name}_header DEPENDS "${header}")
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${dir}")
  add_dependencies(${name} ${name}_header)
endfunction()

# The same target with a fixed digest, for builds that do not build <program>: 64 zeros, which
# no file hashes to in practice, so such a service starts nothing.
function(nv_placeholder_core_digest name)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(DIGEST "0000000000000000000000000000000000000000000000000000000000000000")
  configure_file("${NV_HELPER_ROOT}/cmake/expected_core_digest.h.in" "${dir}/expected_core_digest.h" @ONLY)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${dir}")
endfunction()
