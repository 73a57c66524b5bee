# SPDX-License-Identifier: Apache-2.0
# Install rules: the tool, the library with its headers, a CMake package, a pkg-config file,
# the man page and the shell completions. debian/ packages what they install.
include(CMakePackageConfigHelpers)

set(QUORVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quorvane")

if(TARGET quorvane)
  install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
# The shared library is a package of its own; its link, the static library and the rest are the
# development files.
# The static library beside the shared one has an export set of its own: only its users need
# OpenSSL's development files (quorvaneConfig.cmake.in).
install(TARGETS quorvane_crypto EXPORT quorvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)
get_target_property(_quorvane_kind quorvane_crypto TYPE)
if(TARGET quorvane_crypto_static)
  install(TARGETS quorvane_crypto_static EXPORT quorvaneStaticTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(EXPORT quorvaneStaticTargets NAMESPACE quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR}
          COMPONENT dev)
endif()
# The public headers that the modules declare, each where its users include it from.
foreach(header include IN ZIP_LISTS QUORVANE_PUBLIC_HEADERS QUORVANE_PUBLIC_INCLUDES)
  get_filename_component(folder ${include} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane/${folder} COMPONENT dev)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/include/quorvane/version.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane COMPONENT dev)

install(EXPORT quorvaneTargets NAMESPACE quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR}
        COMPONENT dev)
if(_quorvane_kind STREQUAL "STATIC_LIBRARY")
  set(QUORVANE_CONFIG_STATIC TRUE)
else()
  set(QUORVANE_CONFIG_STATIC FALSE)
endif()
configure_package_config_file(cmake/quorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvaneConfig.cmake INSTALL_DESTINATION ${QUORVANE_CMAKE_DIR})
# Before 1.0 every minor release may break the API.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_quorvane_compatibility SameMinorVersion)
else()
  set(_quorvane_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake
  COMPATIBILITY ${_quorvane_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/quorvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake
        DESTINATION ${QUORVANE_CMAKE_DIR} COMPONENT dev)

# pkg-config: paths relative to the .pc file, so the tree can move to any prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _quorvane_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _quorvane_up "${_quorvane_up}")
  set(QUORVANE_PC_PREFIX "\${pcfiledir}/${_quorvane_up}")
endif()
# The static library needs the C++ runtime, which a C program does not bring, and its users
# define QUORVANE_STATIC: every user when it is the only library, else with --static.
list(TRANSFORM QUORVANE_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE _quorvane_runtime)
list(JOIN _quorvane_runtime " " _quorvane_runtime)
# libcrypto is the archive's need alone: a shared library keeps it to itself.
set(QUORVANE_PC_LIBS "")
set(QUORVANE_PC_CFLAGS "")
set(QUORVANE_PC_PRIVATE "")
if(_quorvane_kind STREQUAL "STATIC_LIBRARY")
  set(QUORVANE_PC_REQUIRES "Requires: libcrypto >= 3.0")
  set(QUORVANE_PC_LIBS " ${_quorvane_runtime}")
  set(QUORVANE_PC_CFLAGS " -DQUORVANE_STATIC")
else()
  set(QUORVANE_PC_REQUIRES "Requires.private: libcrypto >= 3.0")
  if(TARGET quorvane_crypto_static)
    set(QUORVANE_PC_PRIVATE "Libs.private: ${_quorvane_runtime}\nCflags.private: -DQUORVANE_STATIC\n")
  endif()
endif()
configure_file(cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The man pages, with this release's version and date, gzipped as Debian's policy wants them.
# The key files' page names the installed interoperability guide.
set(QUORVANE_INTEROP_GUIDE "${CMAKE_INSTALL_FULL_DOCDIR}/interop.md")
install(FILES doc/interop.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
find_program(QUORVANE_GZIP gzip REQUIRED)
foreach(page quorvane.1 quorvane-keyfiles.5)
  configure_file(doc/${page} ${PROJECT_BINARY_DIR}/doc/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${page}.gz
    COMMAND ${QUORVANE_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/doc/${page}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc VERBATIM)
  list(APPEND _quorvane_pages ${PROJECT_BINARY_DIR}/doc/${page}.gz)
  string(REGEX MATCH "[0-9]$" _quorvane_section ${page})
  if(NOT page STREQUAL "quorvane-keyfiles.5" OR IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}")
    install(FILES ${PROJECT_BINARY_DIR}/doc/${page}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_quorvane_section} COMPONENT tool)
  endif()
endforeach()
add_custom_target(quorvane_man ALL DEPENDS ${_quorvane_pages})
# The guide's path in the key files' page follows the prefix given at install time
# (`cmake --install ... --prefix DIR`), so that page is written again as it is installed.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}")
  install(CODE "
    set(_page \"${PROJECT_BINARY_DIR}/doc/quorvane-keyfiles.5\")
    set(_out \"${PROJECT_BINARY_DIR}/doc/installed\")
    file(READ \"\${_page}\" _text)
    string(REPLACE \"${QUORVANE_INTEROP_GUIDE}\"
                   \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/interop.md\" _text \"\${_text}\")
    file(MAKE_DIRECTORY \"\${_out}\")
    file(WRITE \"\${_out}/quorvane-keyfiles.5\" \"\${_text}\")
    execute_process(COMMAND \"${QUORVANE_GZIP}\" -9 -n -f quorvane-keyfiles.5
                    WORKING_DIRECTORY \"\${_out}\" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man5\"
         TYPE FILE FILES \"\${_out}/quorvane-keyfiles.5.gz\")
  " COMPONENT tool)
endif()

# Completions where each shell looks under the prefix. Debian's zsh reads vendor completions
# from /usr/share/zsh/vendor-completions and local ones from .../site-functions.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_quorvane_zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
else()
  set(_quorvane_zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endif()
set(QUORVANE_ZSH_COMPLETION_DIR "${_quorvane_zsh_dir}" CACHE STRING "Where _quorvane goes")
install(FILES completions/quorvane.bash RENAME quorvane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
install(FILES completions/_quorvane DESTINATION ${QUORVANE_ZSH_COMPLETION_DIR} COMPONENT tool)
install(FILES completions/quorvane.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT tool)
