# SPDX-License-Identifier: Apache-2.0
# The include checks and the declared test files of cmake/modules.cmake, on a small project made
# here: what each declaration may include, what a build refuses with which message, and a test
# file that no declaration holds.
#
#   cmake -DSOURCE=SOURCE-DIR -DWORK=SCRATCH-DIR -P boundaries_test.cmake
cmake_minimum_required(VERSION 3.25)

set(project ${WORK}/project)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
foreach(header low/low.hpp low/low_internal.hpp high/high.hpp other/other.hpp)
  file(WRITE ${project}/${header} "#pragma once\n")
endforeach()
file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
add_library(quorvane_build_flags INTERFACE)
include(${SOURCE}/cmake/modules.cmake)
quorvane_module(NAME low PUBLIC_HEADERS low.hpp INTERNAL_HEADERS low_internal.hpp SOURCES low.cpp)
quorvane_module(NAME other PUBLIC_HEADERS other.hpp SOURCES other.cpp)
quorvane_module(NAME high HEADERS high.hpp SOURCES high.cpp DEPS low)
quorvane_check_modules()
add_subdirectory(tests)
")
file(WRITE ${project}/tests/CMakeLists.txt "
quorvane_test(NAME unit SOURCES unit_test.cpp TESTS low)
quorvane_test(NAME user SOURCES user_test.cpp DEPS low high)
quorvane_test(NAME never IF FALSE SOURCES never_test.cpp)
target_link_libraries(unit PRIVATE quorvane_internal_headers)
target_link_libraries(user PRIVATE quorvane_internal_headers)
")

# write(FILE TEXT): FILE of the project holds TEXT and a line break.
function(write file text)
  file(WRITE ${project}/${file} "${text}\n")
endfunction()

# run(STEP COMMAND...): the outcome in `status` and `output`, on one line.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  set(status ${code} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect case succeeds pattern)
  if(succeeds AND NOT status EQUAL 0 OR NOT succeeds AND status EQUAL 0)
    message(SEND_ERROR "${case}: status ${status}:\n${output}")
  elseif(NOT output MATCHES "${pattern}")
    message(SEND_ERROR "${case}: no '${pattern}' in:\n${output}")
  endif()
endfunction()

set(targets --target quorvane_low_objects quorvane_high_objects quorvane_other_objects unit user)
macro(build)
  run(${CMAKE_COMMAND} --build ${build} ${targets})
endmacro()

# What each may include: its own headers, internal ones too; the DEPS' visible headers; a test
# the internal headers of what it tests. Commented-out includes count for nothing.
write(low/low.cpp "#include <quorvane/low/low.hpp>\n#include <quorvane/low/low_internal.hpp>
// #include <quorvane/other/other.hpp>")
write(other/other.cpp "#include \"quorvane/other/other.hpp\"\n/* a block comment
#include <quorvane/low/low.hpp>\n*/ int other_value = 0;")
write(high/high.cpp "#include <quorvane/high/high.hpp>\n  #  include <quorvane/low/low.hpp>
const char* text = \"/* not a comment\";\n/* one */ /* two */ int high_value = 0;")
write(tests/unit_test.cpp "#include <quorvane/low/low_internal.hpp>\nint main() { return 0; }")
write(tests/user_test.cpp "#include <quorvane/high/high.hpp>\n#include <quorvane/low/low.hpp>
int main() { return 0; }")
write(tests/never_test.cpp "#include <quorvane/other/other.hpp>")
run(${CMAKE_COMMAND} -S ${project} -B ${build})
expect("configured" TRUE "Generating done")
build()
expect("only allowed includes" TRUE "Checking the includes of quorvane_module\\(NAME high")

# Each refusal names the file, the line and the declaration, and comes back on every build
# until the include goes.
set(cases
  "other, not in DEPS|high/high.cpp|#include <quorvane/other/other.hpp>|high/high.cpp:2: <quorvane/other/other.hpp> is a header of quorvane_module\\(NAME other \\.\\.\\.\\), which is not in its DEPS"
  "another module's internal header|high/high.cpp|#include <quorvane/low/low_internal.hpp>|high/high.cpp:2: <quorvane/low/low_internal.hpp> is internal to quorvane_module\\(NAME low \\.\\.\\.\\): only its own files and the tests with low under TESTS may include it"
  "an internal header to a test without TESTS|tests/user_test.cpp|#include <quorvane/low/low_internal.hpp>|tests/user_test.cpp:2: <quorvane/low/low_internal.hpp> is internal to quorvane_module\\(NAME low \\.\\.\\.\\)"
  "a path to another module's file|high/high.cpp|#include \"../low/low_internal.hpp\"|high/high.cpp:2: \"\\.\\./low/low_internal\\.hpp\" is a path: include a module's header as <quorvane/DIR/NAME>"
  "a header no module declares|low/low.cpp|#include <quorvane/low/gone.hpp>|low/low.cpp:2: <quorvane/low/gone.hpp> is a header of no module"
  "an include after a block comment's end|other/other.cpp|/* a */ #include <quorvane/low/low.hpp>|other/other.cpp:2: <quorvane/low/low.hpp> is a header of quorvane_module\\(NAME low")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 file)
  list(GET case 2 line)
  list(GET case 3 pattern)
  file(READ ${project}/${file} before)
  string(FIND "${before}" "\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${before}" 0 ${end} first)
  string(SUBSTRING "${before}" ${end} -1 rest)
  file(WRITE ${project}/${file} "${first}${line}\n${rest}")
  build()
  expect("${name}" FALSE "${pattern}")
  if(file MATCHES "^tests/")
    set(declaration "quorvane_test\\(NAME user \\.\\.\\.\\) in tests/CMakeLists.txt")
  else()
    string(REGEX REPLACE "/.*" "" module "${file}")
    set(declaration "quorvane_module\\(NAME ${module} \\.\\.\\.\\) in CMakeLists.txt")
  endif()
  expect("${name}, the declaration" FALSE "${declaration}: includes it does not allow")
  build()
  expect("${name}, built again" FALSE "${pattern}")
  file(WRITE ${project}/${file} "${before}")
endforeach()
build()
expect("every include put back" TRUE "")

# A test file that no declaration holds stops the configuration, and a build configures again.
write(tests/forgotten_test.cpp "int main() { return 1; }")
build()
expect("a forgotten test file" FALSE
       "tests/forgotten_test.cpp: add it to SOURCES of a quorvane_test\\(\\) in tests/CMakeLists.txt")
file(REMOVE ${project}/tests/forgotten_test.cpp)
write(tests/forgotten.c "int main(void) { return 1; }")
run(${CMAKE_COMMAND} -S ${project} -B ${build})
expect("a forgotten C test file" FALSE "tests/forgotten.c: add it to SOURCES of a quorvane_test")
file(REMOVE ${project}/tests/forgotten.c)
run(${CMAKE_COMMAND} -S ${project} -B ${build})
expect("the forgotten files removed" TRUE "Generating done")
