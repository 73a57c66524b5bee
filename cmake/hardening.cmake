# SPDX-License-Identifier: Apache-2.0
# The hardening Debian builds with, as defaults: placed in front of the flags a packager or user
# passes, so that theirs win where they differ.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(_quorvane_cxx "-fstack-protector-strong")
# Fortify needs an optimising build, and must not meet a packager's own choice of level.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _quorvane_config)
set(_quorvane_all_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_quorvane_config}}")
if(NOT _quorvane_all_flags MATCHES "_FORTIFY_SOURCE" AND
   (_quorvane_config MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$" OR
    _quorvane_all_flags MATCHES "(^| )-O[1-3sz]?( |$)"))
  string(APPEND _quorvane_cxx " -D_FORTIFY_SOURCE=2")
endif()
set(CMAKE_CXX_FLAGS "${_quorvane_cxx} ${CMAKE_CXX_FLAGS}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "-Wl,-z,relro -Wl,-z,now ${CMAKE_${kind}_LINKER_FLAGS}")
endforeach()
