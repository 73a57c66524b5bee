# SPDX-License-Identifier: Apache-2.0
# The Debian package build: the tools it needs, Debian's build flags, reproducible output.

set(QUORVANE_PACKAGE_CONTACT "quorvane developers <maintainers@quorvane.invalid>" CACHE STRING
    "The packages' Maintainer: set it to a real name and address when you ship them")

# Without these, cpack makes a package with no Depends, or fails late.
foreach(tool dpkg-shlibdeps file)
  find_program(_quorvane_${tool} ${tool})
  if(NOT _quorvane_${tool})
    message(FATAL_ERROR "The Debian package build needs `${tool}` (apt-get install dpkg-dev file)")
  endif()
endforeach()

# Debian's build flags, hardening included, unless the packager passed flags of their own.
if(CMAKE_CXX_FLAGS STREQUAL "")
  find_program(_quorvane_buildflags dpkg-buildflags REQUIRED)
  foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${_quorvane_buildflags} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _quorvane_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${_quorvane_CXXFLAGS} ${_quorvane_CPPFLAGS}")
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "${CMAKE_${kind}_LINKER_FLAGS} ${_quorvane_LDFLAGS}")
  endforeach()
endif()
# Two builds of one commit in different places give the same bytes.
string(APPEND CMAKE_CXX_FLAGS
       " -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.")

# The tool's search path in the build tree is part of what its build ID hashes: relative to the
# tool, it is the same wherever the tree is (the installed tool has none).
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
