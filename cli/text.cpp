// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/text.hpp>

#include <algorithm>
#include <vector>

namespace quorvane::cli {

namespace {

std::string_view trimSpaces(std::string_view s) {
  const auto begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

}  // namespace

std::string Wrap(std::string_view text, std::size_t width, std::string_view indent) {
  width = std::max<std::size_t>(width, 10);
  std::string out;
  bool first = true;
  auto startPiece = [&] {
    if (!first) {
      out += '\n';
      out += indent;
    }
    first = false;
  };
  for (;;) {
    const auto end = text.find('\n');
    std::string_view line = trimSpaces(text.substr(0, end));
    if (line.empty()) {
      if (!first) out += '\n';
      first = false;
    }
    while (line.size() > width) {
      const auto space = line.substr(0, width).rfind(' ');
      startPiece();
      if (space != std::string_view::npos) {
        out += trimSpaces(line.substr(0, space));
        line = trimSpaces(line.substr(space));
      } else {
        out += line.substr(0, width - 1);
        out += '-';
        line = line.substr(width - 1);
      }
    }
    if (!line.empty()) {
      startPiece();
      out += line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the dynamic-programming table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string JoinOr(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace quorvane::cli
