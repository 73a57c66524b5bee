# SPDX-License-Identifier: Apache-2.0
# The Debian packages, from `cpack --preset deb`: `quorvane` (the tool, its man pages and shell
# completions) and `libquorvane-dev` (headers, the static library, the CMake package and the
# pkg-config file). The flags are set up by debian-flags.cmake.

# The packages' changelog, in Debian's format, from CHANGELOG.md.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${PROJECT_BINARY_DIR}/package/changelog
          -DCONTACT=${QUORVANE_PACKAGE_CONTACT} -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
          ${PROJECT_SOURCE_DIR}/cmake/dates.cmake
  VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND ${QUORVANE_GZIP} -9 -n -c changelog > changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/package VERBATIM)
add_custom_target(quorvane_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)
# Debian strips debugging symbols from static libraries too.
install(CODE [[
  file(GLOB _archives "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib*/*/libquorvane.a"
                      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib*/libquorvane.a")
  foreach(archive IN LISTS _archives)
    execute_process(COMMAND strip --strip-debug --enable-deterministic-archives ${archive}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
]] COMPONENT dev)
foreach(component tool dev)
  set(_quorvane_name_tool quorvane)
  set(_quorvane_name_dev libquorvane-dev)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_quorvane_name_${component}}
          COMPONENT ${component})
endforeach()

# The packages' dates come from the last commit when SOURCE_DATE_EPOCH is not set.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/cpack-options.cmake CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @QUORVANE_SOURCE_DATE_EPOCH@)
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack-options.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "quorvane developers")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION [[Triple-DES and RSA key files in plain text
quorvane writes a new Triple-DES key, or an RSA key pair in decimal text, into
plain files, each replaced whole so that a failure never leaves half a key.
Its C++ library, in libquorvane-dev, reads the files back to encrypt with
Triple-DES CBC and to sign with RSA PKCS#1 v1.5 over SHA-512.]])
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquorvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev (>= 3.0)")
set(CPACK_DEBIAN_DEV_DESCRIPTION [[C++ library for the quorvane key files (development files)
The quorvane library loads the Triple-DES key and RSA key pair files that the
quorvane tool writes, encrypts and decrypts with Triple-DES CBC and PKCS#7
padding, and signs and verifies with RSA PKCS#1 v1.5 over SHA-512. It needs
C++23 and links OpenSSL's libcrypto.
.
This package holds the headers, the static library, the CMake package and the
pkg-config file.]])
include(CPack)
