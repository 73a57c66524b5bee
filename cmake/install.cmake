# SPDX-License-Identifier: Apache-2.0
# Install rules: the tool, the library with its headers, a CMake package, a pkg-config file,
# the man page and the shell completions; and the Debian package.
include(CMakePackageConfigHelpers)

set(QUORVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quorvane")

if(TARGET quorvane)
  install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
install(TARGETS quorvane_crypto EXPORT quorvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header IN LISTS QUORVANE_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane/${folder})
endforeach()

install(EXPORT quorvaneTargets NAMESPACE quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
configure_package_config_file(cmake/quorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvaneConfig.cmake INSTALL_DESTINATION ${QUORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake
        DESTINATION ${QUORVANE_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so the tree can move to any prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _quorvane_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _quorvane_up "${_quorvane_up}")
  set(QUORVANE_PC_PREFIX "\${pcfiledir}/${_quorvane_up}")
endif()
configure_file(cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man page, gzipped as Debian's policy wants it.
find_program(QUORVANE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quorvane.1.gz
  COMMAND ${QUORVANE_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/quorvane.1 > quorvane.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/quorvane.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
add_custom_target(quorvane_man ALL DEPENDS ${PROJECT_BINARY_DIR}/quorvane.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Completions where each shell looks under the prefix. Debian's zsh reads vendor completions
# from /usr/share/zsh/vendor-completions and local ones from .../site-functions.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_quorvane_zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
else()
  set(_quorvane_zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endif()
set(QUORVANE_ZSH_COMPLETION_DIR "${_quorvane_zsh_dir}" CACHE STRING "Where _quorvane goes")
install(FILES completions/quorvane.bash RENAME quorvane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completions/_quorvane DESTINATION ${QUORVANE_ZSH_COMPLETION_DIR})
install(FILES completions/quorvane.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# cpack -G DEB (or cpack --preset deb): dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "quorvane developers")
set(CPACK_PACKAGE_CONTACT "quorvane developers <quorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Triple-DES and RSA key files: tool and C++ library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "quorvane writes a Triple-DES key or an RSA key pair into plain files; its C++ library
 reads them back for Triple-DES CBC encryption and RSA PKCS#1 v1.5 signatures over SHA-512.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
include(CPack)
