# SPDX-License-Identifier: Apache-2.0
# quorvane_forward_headers(DIR HEADER...): DIR/quorvane/HEADER includes the source tree's
# HEADER, so that the project's code spells every include <quorvane/...> as its users do,
# without a link to the source tree or a copy that could go stale.
function(quorvane_forward_headers dir)
  foreach(header IN LISTS ARGN)
    file(CONFIGURE OUTPUT "${dir}/quorvane/${header}"
         CONTENT "#include \"${PROJECT_SOURCE_DIR}/${header}\"  // IWYU pragma: export\n")
  endforeach()
endfunction()
