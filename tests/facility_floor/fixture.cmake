# A build of stand-in libraries named as the engine's are, which links the facilities floor in
# the way CASE names (see CMakeLists.txt beside this file).
cmake_minimum_required(VERSION 3.25)
project(facility_floor_fixture LANGUAGES C)
include("${NV_SOURCE_DIR}/cmake/facility_floor.cmake")
set(NV_FLOOR_KNOWN_LINKS "tarsel_netstack -> tarsel_rules_common")

file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/empty.c" "")
foreach(name tarsel_common_errors tarsel_log tarsel_component_tls tarsel_component_http2
             tarsel_transport_quic tarsel_transport_quic_http3 tarsel_adapter_outbound
             tarsel_listener_inner tarsel_hub_route tarsel_rules_common platform_netif
             nv_tests_support)
  add_library(${name} INTERFACE)
endforeach()
# A shared library with sources, as the sanitizer build makes them: its private links stand in
# LINK_LIBRARIES alone.
add_library(tarsel_netstack SHARED "${CMAKE_CURRENT_BINARY_DIR}/empty.c")
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
add_library(tarsel::errors ALIAS tarsel_common_errors)

# What every case shares: links the floor allows.
target_link_libraries(tarsel_common_errors INTERFACE ZLIB::ZLIB)
target_link_libraries(tarsel_component_tls INTERFACE tarsel::errors tarsel_log platform_netif -lm)
target_link_libraries(tarsel_component_http2 INTERFACE tarsel_component_tls tarsel_common_errors)
target_link_libraries(tarsel_transport_quic INTERFACE tarsel_component_tls)
target_link_libraries(tarsel_transport_quic_http3 INTERFACE tarsel_transport_quic)
target_link_libraries(tarsel_netstack PUBLIC tarsel_common_errors PRIVATE ZLIB::ZLIB tarsel_log)
# A test program of a facility may link anything.
add_executable(tarsel_netstack__unit "${CMAKE_CURRENT_BINARY_DIR}/empty.c")
target_link_libraries(tarsel_netstack__unit PRIVATE tarsel_netstack nv_tests_support tarsel_hub_route)

if(CASE STREQUAL "known")
  target_link_libraries(tarsel_netstack PRIVATE tarsel_rules_common)
elseif(CASE STREQUAL "above")
  target_link_libraries(tarsel_component_tls INTERFACE tarsel_adapter_outbound)
elseif(CASE STREQUAL "test_library")
  target_link_libraries(tarsel_transport_quic INTERFACE nv_tests_support)
elseif(CASE STREQUAL "private_link")
  target_link_libraries(tarsel_netstack PRIVATE tarsel_listener_inner)
elseif(CASE STREQUAL "through_ground")
  target_link_libraries(tarsel_common_errors INTERFACE tarsel_adapter_outbound)
elseif(CASE STREQUAL "subfolder")
  target_link_libraries(tarsel_transport_quic_http3 INTERFACE tarsel_hub_route)
endif()

nv_check_facility_floor()
