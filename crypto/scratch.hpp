// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quorvane::scratch {

// Twice its argument.
[[nodiscard]] int Twice(int value);

}  // namespace quorvane::scratch
