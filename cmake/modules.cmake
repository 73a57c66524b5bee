# SPDX-License-Identifier: Apache-2.0
# One declaration per module: its headers and sources, named relative to its directory.
#
#   quorvane_module(NAME name [DIR dir]
#                   [PUBLIC_HEADERS header...]      installed as <quorvane/DIR/header>
#                   [TOP_PUBLIC_HEADERS header...]  installed as <quorvane/header>
#                   [HEADERS header...]             build tree only: <quorvane/DIR/header>
#                   [SOURCES source...]
#                   [DEPS target...])
#
# DIR defaults to NAME; several modules may share a directory. TOP_PUBLIC_HEADERS suit a header
# that is the whole library's entry point, such as a C interface capi/quorvane.h included as
# <quorvane/quorvane.h>. Every header is reached as <quorvane/...>, as the library's users spell
# it, through a one-line forwarding header in the build tree: public ones under include/, the
# project's own under include-internal/. The sources become the object library quorvane_NAME_objects (position-independent, hidden
# visibility: only QUORVANE_EXPORT names leave a shared library), which the libraries in
# CMakeLists.txt archive; DEPS are the modules declared before it and the targets its code
# needs (OpenSSL::Crypto, say).
#
# After the last module, quorvane_check_modules() fails the configuration when a header or a
# source in a module's directory belongs to no module, so a new file is one entry to add.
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
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
                        "NAME;DIR" "PUBLIC_HEADERS;TOP_PUBLIC_HEADERS;HEADERS;SOURCES;DEPS")
  if(NOT arg_NAME OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_module(NAME name ...): ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_DIR)
    set(arg_DIR ${arg_NAME})
  endif()

  # A header in two lists would be reachable from both trees, installed or not.
  get_property(declared GLOBAL PROPERTY QUORVANE_DECLARED)
  foreach(file IN LISTS arg_PUBLIC_HEADERS arg_TOP_PUBLIC_HEADERS arg_HEADERS arg_SOURCES)
    if(${arg_DIR}/${file} IN_LIST declared)
      message(FATAL_ERROR "${arg_DIR}/${file} is declared twice: keep one entry")
    endif()
    list(APPEND declared ${arg_DIR}/${file})
  endforeach()
  set_property(GLOBAL PROPERTY QUORVANE_DECLARED ${declared})

  foreach(header IN LISTS arg_PUBLIC_HEADERS)
    _quorvane_forward(${QUORVANE_PUBLIC_INCLUDE_DIR} ${arg_DIR}/${header} ${arg_DIR}/${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_HEADERS ${arg_DIR}/${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_INCLUDES ${arg_DIR}/${header})
  endforeach()
  foreach(header IN LISTS arg_TOP_PUBLIC_HEADERS)
    _quorvane_forward(${QUORVANE_PUBLIC_INCLUDE_DIR} ${arg_DIR}/${header} ${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_HEADERS ${arg_DIR}/${header})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PUBLIC_INCLUDES ${header})
  endforeach()
  foreach(header IN LISTS arg_HEADERS)
    _quorvane_forward(${QUORVANE_INTERNAL_INCLUDE_DIR} ${arg_DIR}/${header} ${arg_DIR}/${header})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_MODULES ${arg_NAME})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_MODULE_DIRS ${arg_DIR})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_MODULES_IN_${arg_DIR}
               "quorvane_module(NAME ${arg_NAME} ...)")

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
    get_property(modules GLOBAL PROPERTY QUORVANE_MODULES)
    set(targets ${arg_DEPS})
    list(REMOVE_ITEM targets ${modules})
    target_link_libraries(${target} PUBLIC quorvane_internal_headers ${targets}
                                    PRIVATE quorvane_build_flags)
  endif()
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
