// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/scratch.hpp>

namespace quorvane::scratch {

int Twice(int value) { return 2 * value; }

}  // namespace quorvane::scratch
