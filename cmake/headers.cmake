# SPDX-License-Identifier: Apache-2.0
# quorvane_forward_headers(DIR HEADER...): DIR/quorvane/HEADER includes the source tree's
# HEADER, so that the project's code spells every include <quorvane/...> as its users do,
# without a link to the source tree or a copy that could go stale.
function(quorvane_forward_headers dir)
  # Build trees of older versions linked include/quorvane to the source tree: writing through
  # that link would overwrite the sources.
  if(IS_SYMLINK "${dir}/quorvane")
    file(REMOVE "${dir}/quorvane")
  endif()
  foreach(header IN LISTS ARGN)
    file(CONFIGURE OUTPUT "${dir}/quorvane/${header}"
         CONTENT "#include \"${PROJECT_SOURCE_DIR}/${header}\"  // IWYU pragma: export\n")
  endforeach()
endfunction()
