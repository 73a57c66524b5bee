# SPDX-License-Identifier: Apache-2.0
# Dates without the system's `date`, whose options and locale vary; usable in `cmake -P` too.
include_guard(GLOBAL)

# quorvane_noon_epoch(VAR YYYY-MM-DD): the seconds from 1970 to noon UTC of that day, in the
# proleptic Gregorian calendar (days counted from 0000-03-01, so a leap day ends a year).
function(quorvane_noon_epoch var date)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "not a YYYY-MM-DD date: '${date}'")
  endif()
  # Leading zeros stripped: math() reads 08 as octal.
  set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  list(TRANSFORM parts REPLACE "^0+([0-9])" "\\1")
  list(GET parts 0 year)
  list(GET parts 1 month)
  list(GET parts 2 day)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 \
                  + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR seconds "${days} * 86400 + 43200")
  set(${var} ${seconds} PARENT_SCOPE)
endfunction()

# quorvane_format_epoch(VAR SECONDS FORMAT): string(TIMESTAMP) of that moment in UTC; the C
# locale's day and month names.
function(quorvane_format_epoch var seconds format)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${seconds})
  string(TIMESTAMP text "${format}" UTC)
  if(DEFINED saved)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
