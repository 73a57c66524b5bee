# SPDX-License-Identifier: Apache-2.0
# The Debian changelog made from changelog.md beside this file: releases newest first, each
# dated noon UTC of its day and a minute for each older release, so that releases of one day
# stay in order (a leap day, the next century), items wrapped to 80 columns,
# semicolons kept, text outside a release left out.
#
#   cmake -DSOURCE=SOURCE-DIR -DWORK=SCRATCH-DIR -P changelog_test.cmake
cmake_minimum_required(VERSION 3.25)

set(expected [=[
quorvane (1.10.0) unstable; urgency=medium

  * An item whose words run past the eightieth column, so that it wraps onto a
    second line and continues from an indented line of the Markdown source, then
    onto a third line as well.
  * One; with a semicolon, which must not split it.

 -- Test Maintainer <test@example.invalid>  Mon, 01 Mar 2100 12:02:00 +0000

quorvane (0.2.0) unstable; urgency=medium

  * A leap day.

 -- Test Maintainer <test@example.invalid>  Tue, 29 Feb 2000 12:01:00 +0000

quorvane (0.1.0) unstable; urgency=medium

  * The first release.

 -- Test Maintainer <test@example.invalid>  Fri, 31 Dec 1999 12:00:00 +0000

]=])

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${CMAKE_CURRENT_LIST_DIR}/changelog.md
                        -DOUTPUT=${WORK}/changelog
                        "-DCONTACT=Test Maintainer <test@example.invalid>"
                        -P ${SOURCE}/cmake/changelog.cmake
                COMMAND_ERROR_IS_FATAL ANY)
file(READ ${WORK}/changelog actual)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "the changelog differs; expected:\n${expected}\ngot:\n${actual}")
endif()
