# SPDX-License-Identifier: Apache-2.0
# The Debian packages, from `cpack --preset deb`: libquorvane0 (the shared library),
# libquorvane-dev (headers, the link, the static library, the CMake package and the pkg-config
# file) and quorvane (the tool, its man pages and shell completions). The flags are set up by
# debian-flags.cmake; each package is one quorvane_deb_package() below.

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

# The packages' dates come from the last commit when SOURCE_DATE_EPOCH is not set.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/cpack-options.cmake CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @QUORVANE_SOURCE_DATE_EPOCH@)
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack-options.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "quorvane developers")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package has a description of its own: CPack would put the project's in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# A package that depends on another of these names its exact version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The tool links the shared library of this build, which no installed package describes yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# CPack 3.25 writes no Multi-Arch field and calls ldconfig from maintainer scripts where Debian
# uses a trigger: deb-fixup.cmake rewrites the packages with dpkg-deb.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-fixup.cmake)
set(CPACK_QUORVANE_MULTIARCH_SAME "")

# Stripped as Debian strips them: no debugging symbols, no .comment section (the compiler's
# name) and no .note section, in programs, shared libraries and static libraries.
set(_quorvane_strip [[
  file(GLOB_RECURSE _files LIST_DIRECTORIES false "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*")
  foreach(file IN LISTS _files)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    set(_options --remove-section=.comment --remove-section=.note)
    if(file MATCHES "/bin/[^/]+$")
    elseif(file MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND _options --strip-unneeded)
    elseif(file MATCHES "\\.a$")
      list(APPEND _options --strip-debug --enable-deterministic-archives)
    else()
      continue()
    endif()
    execute_process(COMMAND strip ${_options} "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
]])

# One Debian package for an install component:
#   quorvane_deb_package(COMPONENT NAME name SECTION section [MULTIARCH_SAME]
#                        [DEPENDS component...] [EXTRA_DEPENDS "package (>= version)"...]
#                        DESCRIPTION "summary\nlong description")
# Each package gets the copyright file and the changelog, and is stripped.
macro(quorvane_deb_package component)
  cmake_parse_arguments(_qv "MULTIARCH_SAME" "NAME;SECTION;DESCRIPTION" "DEPENDS;EXTRA_DEPENDS"
                        ${ARGN})
  string(TOUPPER ${component} _qv_upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${_qv_upper}_PACKAGE_NAME ${_qv_NAME})
  set(CPACK_DEBIAN_${_qv_upper}_PACKAGE_SECTION ${_qv_SECTION})
  set(CPACK_DEBIAN_${_qv_upper}_DESCRIPTION "${_qv_DESCRIPTION}")
  set(CPACK_DEBIAN_${_qv_upper}_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_${_qv_upper}_DEPENDS ${_qv_DEPENDS})
  if(_qv_EXTRA_DEPENDS)
    list(JOIN _qv_EXTRA_DEPENDS ", " CPACK_DEBIAN_${_qv_upper}_PACKAGE_DEPENDS)
  endif()
  if(_qv_MULTIARCH_SAME)
    list(APPEND CPACK_QUORVANE_MULTIARCH_SAME ${_qv_NAME})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_qv_NAME} COMPONENT ${component})
  install(CODE "${_quorvane_strip}" COMPONENT ${component})
endmacro()

# The shared library's dependency line for the programs linked with it. Before 1.0 a minor
# release may change the ABI under the same soname, so it admits this minor release only.
set(_quorvane_library libquorvane${PROJECT_VERSION_MAJOR})
set(_quorvane_shlibs "${_quorvane_library} (>= ${PROJECT_VERSION})")
if(PROJECT_VERSION_MAJOR EQUAL 0)
  math(EXPR _quorvane_next_minor "${PROJECT_VERSION_MINOR} + 1")
  string(APPEND _quorvane_shlibs ", ${_quorvane_library} (<< 0.${_quorvane_next_minor}~)")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/shlibs
     CONTENT "libquorvane ${PROJECT_VERSION_MAJOR} ${_quorvane_shlibs}\n")
# ldconfig runs once, after every package of the transaction.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/triggers CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/package/shlibs ${PROJECT_BINARY_DIR}/package/triggers)

quorvane_deb_package(library NAME ${_quorvane_library} SECTION libs MULTIARCH_SAME
  DESCRIPTION [[C and C++ library for the quorvane key files
The quorvane library loads the Triple-DES key and RSA key pair files that the
quorvane tool writes, encrypts and decrypts with Triple-DES CBC and PKCS#7
padding, and signs and verifies with RSA PKCS#1 v1.5 over SHA-512, with
OpenSSL's libcrypto. It has a C interface beside its C++23 one.
.
This package holds the shared library.]])

quorvane_deb_package(dev NAME libquorvane-dev SECTION libdevel MULTIARCH_SAME
  DEPENDS library EXTRA_DEPENDS "libssl-dev (>= 3.0)"
  DESCRIPTION [[C and C++ library for the quorvane key files (development files)
The quorvane library loads the Triple-DES key and RSA key pair files that the
quorvane tool writes, encrypts and decrypts with Triple-DES CBC and PKCS#7
padding, and signs and verifies with RSA PKCS#1 v1.5 over SHA-512, with
OpenSSL's libcrypto. Its C interface needs C99, its C++ one C++23.
.
This package holds the C and C++ headers, the link to the shared library, the
static library, the CMake package and the pkg-config file.]])

quorvane_deb_package(tool NAME quorvane SECTION utils DEPENDS library
  DESCRIPTION [[Triple-DES and RSA key files in plain text
quorvane writes a new Triple-DES key, or an RSA key pair in decimal text, into
plain files, each replaced whole so that a failure never leaves half a key.
Its library, in libquorvane-dev, reads the files back to encrypt with
Triple-DES CBC and to sign with RSA PKCS#1 v1.5 over SHA-512.]])

# The Python package: pure Python over the C interface, so one package serves every
# architecture. Python byte-compiles it on installation and cleans up on removal, as Debian's
# Python packages do, so that no cache is left behind in the package's directory.
set(_quorvane_python_dir lib/python3/dist-packages)
install(FILES python/quorvane/__init__.py python/quorvane/__main__.py python/quorvane/_native.py
              python/quorvane/py.typed
        DESTINATION ${_quorvane_python_dir}/quorvane COMPONENT python)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/python/METADATA CONTENT [[
Metadata-Version: 2.1
Name: quorvane
Version: @PROJECT_VERSION@
Summary: Triple-DES and RSA key files of quorvane, through its C library
License: Apache-2.0
]] @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/python/INSTALLER CONTENT "dpkg\n")
install(FILES ${PROJECT_BINARY_DIR}/package/python/METADATA
              ${PROJECT_BINARY_DIR}/package/python/INSTALLER
        DESTINATION ${_quorvane_python_dir}/quorvane-${PROJECT_VERSION}.dist-info
        COMPONENT python)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/python/postinst CONTENT [[
#!/bin/sh
set -e
if [ "$1" = configure ] && command -v py3compile >/dev/null 2>&1; then
	py3compile -p python3-quorvane
fi
]])
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/python/prerm CONTENT [[
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-quorvane
fi
]])
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/package/python/postinst ${PROJECT_BINARY_DIR}/package/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
quorvane_deb_package(python NAME python3-quorvane SECTION python
  DEPENDS library EXTRA_DEPENDS python3
  DESCRIPTION [[Python package for the quorvane key files
The quorvane package loads the Triple-DES key and RSA key pair files that the
quorvane tool writes, encrypts and decrypts with Triple-DES CBC and PKCS#7
padding, and signs and verifies with RSA PKCS#1 v1.5 over SHA-512. It calls
the quorvane shared library through its C interface with ctypes, and holds
key handles, never key bytes.]])

include(CPack)
