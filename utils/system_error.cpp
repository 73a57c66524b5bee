// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/system_error.hpp>

#include <cstring>

#include <quorvane/utils/literal.hpp>

namespace quorvane {

Error SystemError(std::string_view operation, const std::filesystem::path& path, int errnum) {
  std::string message(operation);
  message += ' ';
  message += utils::EscapeControls(path.native());
  message += ": ";
  message += std::strerror(errnum);
  return Error::FileSystem(std::move(message), errnum, path);
}

}  // namespace quorvane
