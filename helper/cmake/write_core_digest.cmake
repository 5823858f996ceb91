# cmake -DPROGRAM=<file> -DHEADER=<header> -P write_core_digest.cmake
file(SHA256 "${PROGRAM}" DIGEST)
configure_file("${CMAKE_CURRENT_LIST_DIR}/expected_core_digest.h.in" "${HEADER}" @ONLY)
