# SPDX-License-Identifier: Apache-2.0
# One declaration per module: its headers and sources, named relative to its directory.
#
#   quorvane_module(NAME name [DIR dir]
#                   [PUBLIC_HEADERS header...]      installed as <quorvane/DIR/header>
#                   [TOP_PUBLIC_HEADERS header...]  installed as <quorvane/header>
#                   [HEADERS header...]             build tree only: <quorvane/DIR/header>
#                   [INTERNAL_HEADERS header...]    the same, for this module and its tests alone
#                   [SOURCES source...]
#                   [DEPS module-or-target...])
#
# DIR defaults to NAME; several modules may share a directory. TOP_PUBLIC_HEADERS suit a header
# that is the whole library's entry point, such as a C interface capi/quorvane.h included as
# <quorvane/quorvane.h>. Every header is reached as <quorvane/...>, as the library's users spell
# it, through a one-line forwarding header in the build tree: public ones under include/, the
# project's own under include-internal/. The sources become the object library quorvane_NAME_objects (position-independent, hidden
# visibility: only QUORVANE_EXPORT names leave a shared library), which the libraries in
# CMakeLists.txt archive. DEPS are the modules declared before it whose headers its files may
# include, and the targets its code needs (OpenSSL::Crypto, say).
#
# The programs and the tests are declared alike, each making its target:
#
#   quorvane_program(NAME target [LIBRARY|MODULE] [IF condition...] SOURCES file...
#                    [DEPS module...])
#   quorvane_test(NAME target [LIBRARY|MODULE] [IF condition...] SOURCES file...
#                 [DEPS module...] [TESTS module...])
#
# LIBRARY makes a static library instead of an executable, MODULE a library to load (a preload,
# say); a false IF condition makes no target but still declares the files. A test may include every header of the modules under TESTS, their
# INTERNAL_HEADERS too. Linking stays with the caller.
#
# After the last module, quorvane_check_modules() fails the configuration when a header or a
# source in a module's directory belongs to no module, so a new file is one entry to add. At the
# end of the configuration, a file in a program's or a test's directory that no declaration
# holds fails it the same way, and each declaration gets a check that runs before its target is
# built: an #include <quorvane/...> of a header that its DEPS and TESTS do not give it stops the
# build, naming the file, the line and the declaration to change.
include_guard(GLOBAL)

set(QUORVANE_PUBLIC_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
set(QUORVANE_INTERNAL_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include-internal")

add_library(quorvane_internal_headers INTERFACE)
target_include_directories(quorvane_internal_headers INTERFACE
  ${QUORVANE_PUBLIC_INCLUDE_DIR} ${QUORVANE_INTERNAL_INCLUDE_DIR})
target_compile_features(quorvane_internal_headers INTERFACE cxx_std_23)

# _quorvane_forward(TREE SOURCE INCLUDE): TREE/quorvane/INCLUDE includes the source tree's
# SOURCE, so the sources are never linked into or copied to the build tree, where a write
# through a link would overwrite them and a copy could go stale.
function(_quorvane_forward tree source include)
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${source}")
    message(FATAL_ERROR "${source} is declared in a quorvane_module() but does not exist: "
                        "remove its entry or add the file")
  endif()
  # Were TREE/quorvane a link to the sources, the writes below would land in them.
  if(IS_SYMLINK "${tree}/quorvane")
    file(REMOVE "${tree}/quorvane")
  endif()
  file(CONFIGURE OUTPUT "${tree}/quorvane/${include}"
       CONTENT "#include \"${PROJECT_SOURCE_DIR}/${source}\"  // IWYU pragma: export\n")
  set_property(GLOBAL APPEND PROPERTY QUORVANE_FORWARDED "${tree}/quorvane/${include}")
endfunction()

function(quorvane_module)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;DIR"
                        "PUBLIC_HEADERS;TOP_PUBLIC_HEADERS;HEADERS;INTERNAL_HEADERS;SOURCES;DEPS")
  if(NOT arg_NAME OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_module(NAME name ...): ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_DIR)
    set(arg_DIR ${arg_NAME})
  endif()

  # A header in two lists would be reachable from both trees, installed or not.
  get_property(declared GLOBAL PROPERTY QUORVANE_DECLARED)
  foreach(file IN LISTS arg_PUBLIC_HEADERS arg_TOP_PUBLIC_HEADERS arg_HEADERS
                        arg_INTERNAL_HEADERS arg_SOURCES)
    if(${arg_DIR}/${file} IN_LIST declared)
      message(FATAL_ERROR "${arg_DIR}/${file} is declared twice: keep one entry")
    endif()
    list(APPEND declared ${arg_DIR}/${file})
  endforeach()
  set_property(GLOBAL PROPERTY QUORVANE_DECLARED ${declared})

  set(declaration "quorvane_module(NAME ${arg_NAME} ...)")
  set(visible "")
  foreach(header IN LISTS arg_PUBLIC_HEADERS)
    _quorvane_forward(${QUORVANE_PUBLIC_INCLUDE_DIR} ${arg_DIR}/${header} ${arg_DIR}/${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_HEADERS ${arg_DIR}/${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_INCLUDES ${arg_DIR}/${header})
    list(APPEND visible ${arg_DIR}/${header})
  endforeach()
  foreach(header IN LISTS arg_TOP_PUBLIC_HEADERS)
    _quorvane_forward(${QUORVANE_PUBLIC_INCLUDE_DIR} ${arg_DIR}/${header} ${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_HEADERS ${arg_DIR}/${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_INCLUDES ${header})
    list(APPEND visible ${header})
  endforeach()
  foreach(header IN LISTS arg_HEADERS)
    _quorvane_forward(${QUORVANE_INTERNAL_INCLUDE_DIR} ${arg_DIR}/${header} ${arg_DIR}/${header})
    list(APPEND visible ${arg_DIR}/${header})
  endforeach()
  set(internal "")
  foreach(header IN LISTS arg_INTERNAL_HEADERS)
    _quorvane_forward(${QUORVANE_INTERNAL_INCLUDE_DIR} ${arg_DIR}/${header} ${arg_DIR}/${header})
    list(APPEND internal ${arg_DIR}/${header})
  endforeach()
  set_property(GLOBAL PROPERTY QUORVANE_MODULE_${arg_NAME}_VISIBLE ${visible})
  set_property(GLOBAL PROPERTY QUORVANE_MODULE_${arg_NAME}_INTERNAL ${internal})
  set_property(GLOBAL PROPERTY QUORVANE_MODULE_${arg_NAME}_DECLARATION "${declaration}")
  set_property(GLOBAL APPEND PROPERTY QUORVANE_MODULE_DIRS ${arg_DIR})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_MODULES_IN_${arg_DIR} "${declaration}")

  # DEPS: the modules declared so far, the rest targets (checked once all are made).
  get_property(modules GLOBAL PROPERTY QUORVANE_MODULES)
  set(uses "")
  set(targets "")
  foreach(dep IN LISTS arg_DEPS)
    if(dep IN_LIST modules)
      list(APPEND uses ${dep})
    else()
      list(APPEND targets ${dep})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY QUORVANE_MODULE_${arg_NAME}_TARGETS ${targets})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_MODULES ${arg_NAME})

  set(files ${arg_PUBLIC_HEADERS} ${arg_TOP_PUBLIC_HEADERS} ${arg_HEADERS} ${arg_INTERNAL_HEADERS}
            ${arg_SOURCES})
  list(TRANSFORM files PREPEND ${arg_DIR}/)
  set(target "")
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${arg_DIR}/)
    set(target quorvane_${arg_NAME}_objects)
    add_library(${target} OBJECT ${arg_SOURCES})
    # Built when a library that archives them is: a build without the tool skips the parser.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON
                                               EXCLUDE_FROM_ALL ON)
    # A module's objects are archived with the others by the libraries: only targets link.
    target_link_libraries(${target} PUBLIC quorvane_internal_headers ${targets}
                                    PRIVATE quorvane_build_flags)
  endif()
  _quorvane_declare("${declaration}" "${target}" "${files}" "${arg_NAME};${uses}"
                    "${arg_NAME}")
endfunction()

# _quorvane_declare(DECLARATION TARGET FILES USES TESTS): the files of one declaration (relative
# to the project), may include the visible headers of the modules USES and every header of the
# modules TESTS; checked before TARGET is built.
function(_quorvane_declare declaration target files uses tests)
  list(FILTER uses EXCLUDE REGEX "^$")
  list(FILTER tests EXCLUDE REGEX "^$")
  get_property(count GLOBAL PROPERTY QUORVANE_DECLARATION_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY QUORVANE_DECLARATION_COUNT ${count})
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set_property(GLOBAL PROPERTY QUORVANE_DECLARATION_${count} "${declaration} in ${where}")
  set_property(GLOBAL PROPERTY QUORVANE_DECLARATION_${count}_TARGET "${target}")
  set_property(GLOBAL PROPERTY QUORVANE_DECLARATION_${count}_FILES "${files}")
  set_property(GLOBAL PROPERTY QUORVANE_DECLARATION_${count}_USES "${uses}")
  set_property(GLOBAL PROPERTY QUORVANE_DECLARATION_${count}_TESTS "${tests}")
endfunction()

# quorvane_program() and quorvane_test(), described at the top.
function(_quorvane_target kind)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LIBRARY;MODULE" "NAME" "IF;SOURCES;DEPS;TESTS")
  if(NOT arg_NAME OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS
     OR (kind STREQUAL "quorvane_program" AND arg_TESTS) OR (arg_LIBRARY AND arg_MODULE))
    message(FATAL_ERROR "${kind}(NAME target SOURCES file... ...): ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(declaration "${kind}(NAME ${arg_NAME} ...)")
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(files ${arg_SOURCES})
  if(dir)
    list(TRANSFORM files PREPEND ${dir}/)
  endif()
  get_property(declared GLOBAL PROPERTY QUORVANE_TARGET_FILES)
  foreach(file IN LISTS files)
    if(file IN_LIST declared)
      message(FATAL_ERROR "${file} is declared twice: keep one entry")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_TARGET_FILES ${files})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_TARGET_DIRS "${dir}")
  set_property(GLOBAL APPEND PROPERTY QUORVANE_TARGETS_IN_${dir} "${kind}()")

  set(target ${arg_NAME})
  if(DEFINED arg_IF AND NOT (${arg_IF}))
    set(target "")
  endif()
  if(target)
    if(arg_LIBRARY)
      add_library(${target} STATIC ${arg_SOURCES})
    elseif(arg_MODULE)
      add_library(${target} MODULE ${arg_SOURCES})
    else()
      add_executable(${target} ${arg_SOURCES})
    endif()
  endif()
  _quorvane_declare("${declaration}" "${target}" "${files}" "${arg_DEPS};${arg_TESTS}"
                    "${arg_TESTS}")
endfunction()

function(quorvane_program)
  _quorvane_target(quorvane_program ${ARGN})
endfunction()

function(quorvane_test)
  _quorvane_target(quorvane_test ${ARGN})
endfunction()

# quorvane_module_objects(VAR MODULE...): the objects of those modules, for add_library().
function(quorvane_module_objects var)
  set(objects "")
  foreach(module IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:quorvane_${module}_objects>)
  endforeach()
  set(${var} ${objects} PARENT_SCOPE)
endfunction()

# The files of every module directory against the declarations. The globs are checked again at
# each build, so a file added later fails the build with the same message.
function(quorvane_check_modules)
  get_property(dirs GLOBAL PROPERTY QUORVANE_MODULE_DIRS)
  get_property(declared GLOBAL PROPERTY QUORVANE_DECLARED)
  list(REMOVE_DUPLICATES dirs)
  set(missing "")
  foreach(dir IN LISTS dirs)
    get_property(modules GLOBAL PROPERTY QUORVANE_MODULES_IN_${dir})
    list(JOIN modules " or " modules)
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${dir}/*.hpp ${PROJECT_SOURCE_DIR}/${dir}/*.h
         ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    foreach(file IN LISTS files)
      if(NOT file IN_LIST declared)
        if(file MATCHES "\\.cpp$")
          set(where "SOURCES")
        else()
          set(where "PUBLIC_HEADERS (installed) or HEADERS (build tree only)")
        endif()
        string(APPEND missing "\n  ${file}: add it to ${where} of ${modules} in "
                              "CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "files that belong to no module:${missing}")
  endif()

  # A forwarding header whose entry was removed would still compile: remove it.
  get_property(forwarded GLOBAL PROPERTY QUORVANE_FORWARDED)
  file(GLOB_RECURSE present ${QUORVANE_PUBLIC_INCLUDE_DIR}/quorvane/*
                            ${QUORVANE_INTERNAL_INCLUDE_DIR}/quorvane/*)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST forwarded)
      file(STRINGS ${file} first LIMIT_COUNT 1)
      if(first MATCHES "IWYU pragma: export$")
        file(REMOVE ${file})
      endif()
    endif()
  endforeach()
endfunction()

# The programs' and the tests' directories against their declarations, and each declaration's
# include check: run once every declaration is made, at the end of the directory that included
# this file.
function(_quorvane_check_declarations)
  get_property(modules GLOBAL PROPERTY QUORVANE_MODULES)
  get_property(dirs GLOBAL PROPERTY QUORVANE_TARGET_DIRS)
  get_property(declared GLOBAL PROPERTY QUORVANE_TARGET_FILES)
  list(REMOVE_DUPLICATES dirs)
  set(missing "")
  foreach(dir IN LISTS dirs)
    get_property(kinds GLOBAL PROPERTY QUORVANE_TARGETS_IN_${dir})
    list(REMOVE_DUPLICATES kinds)
    list(JOIN kinds " or " kinds)
    set(prefix "${dir}/")
    if(NOT dir)
      set(prefix "")
    endif()
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${prefix}*.cpp ${PROJECT_SOURCE_DIR}/${prefix}*.c
         ${PROJECT_SOURCE_DIR}/${prefix}*.hpp ${PROJECT_SOURCE_DIR}/${prefix}*.h)
    foreach(file IN LISTS files)
      if(NOT file IN_LIST declared)
        string(APPEND missing "\n  ${file}: add it to SOURCES of a ${kinds} in "
                              "${prefix}CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "files that belong to no declaration:${missing}")
  endif()

  # Who owns each header, for the messages.
  set(owners "")
  foreach(module IN LISTS modules)
    get_property(declaration GLOBAL PROPERTY QUORVANE_MODULE_${module}_DECLARATION)
    get_property(targets GLOBAL PROPERTY QUORVANE_MODULE_${module}_TARGETS)
    foreach(dep IN LISTS targets)
      if(dep IN_LIST modules)
        message(FATAL_ERROR "DEPS of ${declaration} names module ${dep}, declared after it: "
                            "declare ${dep} first")
      elseif(NOT TARGET ${dep})
        message(FATAL_ERROR "DEPS of ${declaration} names ${dep}, which is no module or target")
      endif()
    endforeach()
    get_property(visible GLOBAL PROPERTY QUORVANE_MODULE_${module}_VISIBLE)
    get_property(internal GLOBAL PROPERTY QUORVANE_MODULE_${module}_INTERNAL)
    foreach(kind IN ITEMS visible internal)
      foreach(header IN LISTS ${kind})
        string(APPEND owners "set(\"owner:${header}\" [==[${module};${kind};${declaration}]==])\n")
      endforeach()
    endforeach()
  endforeach()
  set(checks ${PROJECT_BINARY_DIR}/quorvane-includes)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_includes.cmake)
  file(CONFIGURE OUTPUT ${checks}/owners.cmake CONTENT "${owners}" @ONLY)

  get_property(count GLOBAL PROPERTY QUORVANE_DECLARATION_COUNT)
  if(NOT count)
    return()
  endif()
  foreach(index RANGE 1 ${count})
    get_property(declaration GLOBAL PROPERTY QUORVANE_DECLARATION_${index})
    get_property(target GLOBAL PROPERTY QUORVANE_DECLARATION_${index}_TARGET)
    get_property(files GLOBAL PROPERTY QUORVANE_DECLARATION_${index}_FILES)
    get_property(uses GLOBAL PROPERTY QUORVANE_DECLARATION_${index}_USES)
    get_property(tests GLOBAL PROPERTY QUORVANE_DECLARATION_${index}_TESTS)
    # Headers the build writes, such as version.hpp, are everybody's.
    get_property(allowed GLOBAL PROPERTY QUORVANE_GENERATED_INCLUDES)
    foreach(module IN LISTS uses)
      if(NOT module IN_LIST modules)
        message(FATAL_ERROR "${declaration} names ${module}, which is no module")
      endif()
      get_property(visible GLOBAL PROPERTY QUORVANE_MODULE_${module}_VISIBLE)
      list(APPEND allowed ${visible})
    endforeach()
    foreach(module IN LISTS tests)
      get_property(internal GLOBAL PROPERTY QUORVANE_MODULE_${module}_INTERNAL)
      list(APPEND allowed ${internal})
    endforeach()
    if(NOT target)
      continue()
    endif()
    file(CONFIGURE OUTPUT ${checks}/${target}.cmake CONTENT "\
set(declaration [==[${declaration}]==])
set(files [==[${files}]==])
set(allowed [==[${allowed}]==])
" @ONLY)
    set(sources ${files})
    list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/)
    add_custom_command(OUTPUT ${checks}/${target}.stamp
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DLIST=${checks}/${target}.cmake
              -DOWNERS=${checks}/owners.cmake -P ${script}
      COMMAND ${CMAKE_COMMAND} -E touch ${checks}/${target}.stamp
      DEPENDS ${sources} ${checks}/${target}.cmake ${checks}/owners.cmake ${script}
      COMMENT "Checking the includes of ${declaration}" VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${checks}/${target}.stamp)
    add_dependencies(${target} ${target}_includes)
  endforeach()
endfunction()
cmake_language(DEFER CALL _quorvane_check_declarations)
