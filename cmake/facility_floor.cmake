# The facilities floor: the shared libraries that every protocol stands on (TLS, HTTP, QUIC,
# congestion control, the IP stack, the listener base) may link only each other, the engine's
# ground, the platform layer and libraries from outside the project. nv_check_facility_floor()
# reads the link lists of every facility library and fails the configure step naming each link
# that leaves the floor.

# Engine folders below core/ whose libraries (the folder's own and every one below it) form the
# floor. The TLS engine's certificates (component/ca) and ECH configurations
# (component/ech/echparser) are part of it, so are the HTTP helpers (component/httputils), and
# so are the listening sockets of the listener base (component/listen) with their keep-alive
# settings (component/keepalive).
set(NV_FLOOR_FACILITIES
    component/tls
    component/ca
    component/ech/echparser
    component/http
    component/http2
    component/httpserver
    component/httputils
    component/listen
    component/keepalive
    component/quic_wire
    transport/quic
    congestion
    netstack
    listener/handler
    listener/security
    listener/sockets)

# Engine folders below the floor. Their links are followed too: a facility that reaches the rest
# of the engine through one of them leaves the floor as well.
set(NV_FLOOR_GROUND common constant context log)

# The project's libraries outside the engine that lie below it, as target-name prefixes.
set(NV_FLOOR_BELOW_ENGINE platform_)

# Links out of the floor known today, "from-target -> to-target". Each is printed at every
# configure until it is mended and its entry goes; any other link out fails.
set(NV_FLOOR_KNOWN_LINKS
    # component/http/client.cpp dials itself; it is to be given its dialer.
    "tarsel_component_http -> tarsel_component_dialer"
    # The QUIC endpoint opens its UDP socket through the dialer.
    "tarsel_transport_quic -> tarsel_component_dialer"
    # The listener base takes the inbound records from adapter/inbound, unwraps the multiplexers
    # and UDP-over-TCP of transport/ and wraps REALITY, ShadowTLS, TLSMirror and JLS from
    # listener/ and
    # transport/.
    "tarsel_listener_handler -> tarsel_adapter_inbound"
    "tarsel_listener_handler -> tarsel_transport_socks5"
    "tarsel_listener_handler -> tarsel_transport_uot"
    "tarsel_listener_handler -> tarsel_transport_vless"
    "tarsel_listener_handler -> tarsel_transport_mux"
    "tarsel_listener_handler -> tarsel_transport_muxcool"
    "tarsel_listener_security -> tarsel_adapter_inbound"
    "tarsel_listener_security -> tarsel_listener_config"
    "tarsel_listener_security -> tarsel_listener_inner"
    "tarsel_listener_security -> tarsel_listener_reality"
    "tarsel_listener_security -> tarsel_transport_shadowtls"
    "tarsel_listener_security -> tarsel_transport_tlsmirror"
    "tarsel_listener_security -> tarsel_transport_jls"
    "tarsel_listener_sockets -> tarsel_adapter_inbound"
    "tarsel_listener_sockets -> tarsel_listener_auth"
    "tarsel_listener_sockets -> tarsel_listener_config")

# True when `target` is the library of one of the engine `folders` or of a folder below one
# (core/common/pool -> tarsel_common_pool).
function(_nv_floor_in out target folders)
  foreach(folder IN LISTS folders)
    string(REGEX REPLACE "[/-]" "_" prefix "tarsel_${folder}")
    if(target STREQUAL prefix OR target MATCHES "^${prefix}_")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The targets that `target` links, publicly and privately. Items that are no target of this build
# (a -l flag, a file, a system library) are external and left out.
function(_nv_floor_links out target)
  get_target_property(type ${target} TYPE)
  set(items "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND items ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND items ${interface})
  endif()
  set(names "")
  foreach(item IN LISTS items)
    # A static library names its private links as $<LINK_ONLY:x>; a link made from another
    # directory than the target's carries that directory's id as x::@(id).
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    string(REGEX REPLACE "::@\\(.*\\)$" "" item "${item}")
    if(item MATCHES "^\\$<|^::@" OR NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    list(APPEND names "${item}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Every build target defined in `dir` and the directories below it.
function(_nv_floor_all_targets out dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _nv_floor_all_targets(below "${sub}")
    list(APPEND targets ${below})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# The links out of the floor that `facility` makes itself or through the ground and platform
# libraries it links, each as its chain ("a -> b -> c"). Other facilities are checked on their
# own, and nothing beyond a link out is followed: that first step is the one to mend.
function(_nv_floor_escapes out facility)
  set(queue "${facility}")
  set(seen "${facility}")
  set(chain_${facility} "${facility}")
  set(escapes "")
  while(queue)
    list(POP_FRONT queue current)
    _nv_floor_links(links ${current})
    foreach(link IN LISTS links)
      if(link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      set(chain_${link} "${chain_${current}} -> ${link}")
      get_target_property(imported ${link} IMPORTED)
      _nv_floor_in(is_facility ${link} "${NV_FLOOR_FACILITIES}")
      if(imported OR is_facility OR "${current} -> ${link}" IN_LIST NV_FLOOR_KNOWN_LINKS)
        continue()
      endif()
      _nv_floor_in(is_ground ${link} "${NV_FLOOR_GROUND}")
      set(below_engine FALSE)
      foreach(prefix IN LISTS NV_FLOOR_BELOW_ENGINE)
        if(link MATCHES "^${prefix}")
          set(below_engine TRUE)
        endif()
      endforeach()
      if(is_ground OR below_engine)
        list(APPEND queue ${link})
      else()
        list(APPEND escapes "${chain_${link}}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${escapes}" PARENT_SCOPE)
endfunction()

# Checks every facility library of the build (not its test, fuzz or bench programs, whose names
# hold "__").
function(nv_check_facility_floor)
  foreach(known IN LISTS NV_FLOOR_KNOWN_LINKS)
    message(STATUS "facility floor: known link out of the floor: ${known}")
  endforeach()
  _nv_floor_all_targets(targets "${CMAKE_SOURCE_DIR}")
  set(escapes "")
  foreach(target IN LISTS targets)
    _nv_floor_in(is_facility ${target} "${NV_FLOOR_FACILITIES}")
    if(is_facility AND NOT target MATCHES "__")
      _nv_floor_escapes(found ${target})
      foreach(chain IN LISTS found)
        string(APPEND escapes "\n  ${chain}")
      endforeach()
    endif()
  endforeach()
  if(escapes)
    list(JOIN NV_FLOOR_GROUND ", " ground)
    message(FATAL_ERROR "facility floor: links out of the floor (a facility may link the other "
                        "facilities, ${ground}, the platform layer and external libraries; see "
                        "cmake/facility_floor.cmake):${escapes}")
  endif()
endfunction()
