# SPDX-License-Identifier: Apache-2.0
# quorvane_module() and quorvane_check_modules() on a small project made here: where each kind
# of header is forwarded, what is recorded for installing, and the message for each missing or
# wrong entry.
#
#   cmake -DSOURCE=SOURCE-DIR -DWORK=SCRATCH-DIR -P modules_test.cmake
cmake_minimum_required(VERSION 3.25)

set(project ${WORK}/project)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
foreach(file lib/api.hpp lib/api.cpp lib/entry.h lib/detail.hpp)
  file(WRITE ${project}/${file} "// ${file}\n")
endforeach()

# configure(DECLARATION): the project with that declaration of module lib, configured in the
# same build tree each time; the outcome in `status` and `output`.
function(configure declaration)
  file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
add_library(quorvane_build_flags INTERFACE)
include(${SOURCE}/cmake/modules.cmake)
quorvane_module(NAME lib ${declaration})
quorvane_check_modules()
get_property(headers GLOBAL PROPERTY QUORVANE_PUBLIC_HEADERS)
get_property(includes GLOBAL PROPERTY QUORVANE_PUBLIC_INCLUDES)
message(\"installed: \${headers} as \${includes}\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(status ${status} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect case succeeds pattern)
  if(succeeds AND NOT status EQUAL 0 OR NOT succeeds AND status EQUAL 0)
    message(SEND_ERROR "${case}: status ${status}:\n${output}")
  elseif(NOT output MATCHES "${pattern}")
    message(SEND_ERROR "${case}: no '${pattern}' in:\n${output}")
  endif()
endfunction()

function(expect_forward case file source)
  if(NOT EXISTS ${build}/${file})
    message(SEND_ERROR "${case}: no ${file}")
    return()
  endif()
  file(READ ${build}/${file} text)
  if(NOT text STREQUAL "#include \"${project}/${source}\"  // IWYU pragma: export\n")
    message(SEND_ERROR "${case}: ${file} holds ${text}")
  endif()
endfunction()

set(all "PUBLIC_HEADERS api.hpp TOP_PUBLIC_HEADERS entry.h HEADERS detail.hpp SOURCES api.cpp")
configure("${all}")
expect("every file declared" TRUE "installed: lib/api.hpp;lib/entry.h as lib/api.hpp;entry.h")
expect_forward("a public header" include/quorvane/lib/api.hpp lib/api.hpp)
expect_forward("a top-level header" include/quorvane/entry.h lib/entry.h)
expect_forward("a build-only header" include-internal/quorvane/lib/detail.hpp lib/detail.hpp)
foreach(wrong include-internal/quorvane/lib/api.hpp include/quorvane/lib/detail.hpp
              include/quorvane/lib/entry.h)
  if(EXISTS ${build}/${wrong})
    message(SEND_ERROR "a header forwarded to the wrong tree: ${wrong}")
  endif()
endforeach()

file(REMOVE ${project}/lib/detail.hpp)
configure("PUBLIC_HEADERS api.hpp TOP_PUBLIC_HEADERS entry.h SOURCES api.cpp")
expect("a header and its entry removed" TRUE "installed:")
if(EXISTS ${build}/include-internal/quorvane/lib/detail.hpp)
  message(SEND_ERROR "the removed header's forwarding header is left")
endif()

file(WRITE ${project}/lib/stray.hpp "")
file(WRITE ${project}/lib/stray.cpp "")
configure("PUBLIC_HEADERS api.hpp TOP_PUBLIC_HEADERS entry.h SOURCES api.cpp")
expect("an undeclared header" FALSE
       "lib/stray.hpp: add it to PUBLIC_HEADERS \\(installed\\) or HEADERS \\(build tree only\\) of quorvane_module\\(NAME lib \\.\\.\\.\\) in CMakeLists.txt")
expect("an undeclared source" FALSE
       "lib/stray.cpp: add it to SOURCES of quorvane_module\\(NAME lib \\.\\.\\.\\) in CMakeLists.txt")
file(REMOVE ${project}/lib/stray.hpp ${project}/lib/stray.cpp)

configure("PUBLIC_HEADERS api.hpp gone.hpp TOP_PUBLIC_HEADERS entry.h SOURCES api.cpp")
expect("an entry without its file" FALSE
       "lib/gone.hpp is declared in a quorvane_module\\(\\) but does not exist")

configure("PUBLIC_HEADERS api.hpp HEADERS api.hpp TOP_PUBLIC_HEADERS entry.h SOURCES api.cpp")
expect("a header declared twice" FALSE "lib/api.hpp is declared twice")
