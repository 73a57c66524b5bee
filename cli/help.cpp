// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/help.hpp>

#include <algorithm>

#include <quorvane/cli/text.hpp>
#include <quorvane/utils/literal.hpp>

namespace quorvane::cli {

namespace {

// With this many commands the usage line names them no more.
constexpr std::size_t kMaxListedCommands = 3;

struct Layout {
  std::size_t column;  // where descriptions start
  bool anyShort;
  std::size_t width;
};

Layout layoutFor(const HelpContext& c) {
  std::size_t longest = 0;
  bool anyShort = false;
  auto measure = [&](const Command* command, std::size_t extra) {
    if (command == nullptr) return;
    for (const auto& option : command->options) {
      longest = std::max(longest, option.longName.size() + extra);
      anyShort = anyShort || !option.shortName.empty();
    }
  };
  measure(&c.root, 0);
  measure(c.command, 4);  // a command's options are indented by 4 more
  const std::size_t column = longest + 4 + (anyShort ? 2 : 0) + (longest > 0 ? 4 : 0);
  return {column, anyShort, c.width};
}

void appendOption(std::string& out, const Option& option, std::size_t indent,
                  const Layout& layout) {
  std::string line(indent, ' ');
  if (!option.shortName.empty()) {
    line += '-';
    line += option.shortName;
  } else if (layout.anyShort) {
    line += "  ";
  }
  if (!option.longName.empty()) {
    line += !option.shortName.empty() ? ", " : (layout.anyShort ? "  " : "");
    line += "--";
    line += option.longName;
  }
  if (option.TakesValue()) line += '=';
  line.append(line.size() < layout.column ? layout.column - line.size() : 1, ' ');

  std::string description(option.description);
  if (option.defaultText) {
    const std::string_view text = *option.defaultText;
    description += " (default: ";
    description += utils::HasUnprintable(text) ? utils::QuoteLiteral(text) : std::string(text);
    description += ')';
  }
  const std::size_t room = layout.width > layout.column ? layout.width - layout.column : 0;
  line += Wrap(description, room, std::string(layout.column, ' '));
  out += line;
  out += '\n';
}

}  // namespace

std::string ComposeHelp(const HelpContext& c) {
  std::string out = "Usage:\n  ";
  out += c.programName;
  out += " [OPTIONS]";
  if (c.command != nullptr) {
    out += ' ' + c.command->name;
    if (c.command->HasOwnOptions()) out += " [" + c.command->name + "-OPTIONS]";
  } else if (!c.commands.empty()) {
    out += " <";
    if (c.commands.size() > kMaxListedCommands) {
      out += "command";
    } else {
      for (std::size_t i = 0; i < c.commands.size(); ++i) {
        if (i != 0) out += " | ";
        out += c.commands[i]->name;
      }
    }
    out += '>';
  }
  out += '\n';

  if (c.command != nullptr && !c.command->longDescription.empty()) {
    out += '\n';
    out += Wrap(c.command->longDescription, c.width, "");
    out += '\n';
  }

  const Layout layout = layoutFor(c);
  bool rootHasOwn = false;
  for (const auto& option : c.root.options)
    rootHasOwn = rootHasOwn || !IsHelp(option);
  if (rootHasOwn) {
    out += "\nApplication Options:\n";
    for (const auto& option : c.root.options) {
      if (!IsHelp(option)) appendOption(out, option, 2, layout);
    }
  }
  out += "\nHelp Options:\n";
  for (const auto& option : c.root.options) {
    if (IsHelp(option)) appendOption(out, option, 2, layout);
  }

  if (c.command != nullptr) {
    if (c.command->HasOwnOptions()) {
      out += "\n[" + c.command->name + " command options]\n";
      for (const auto& option : c.command->options) {
        if (!IsHelp(option)) appendOption(out, option, 6, layout);
      }
    }
  } else if (!c.commands.empty()) {
    std::size_t longest = 0;
    for (const Command* command : c.commands)
      longest = std::max(longest, command->name.size());
    out += "\nAvailable commands:\n";
    for (const Command* command : c.commands) {
      out += "  " + command->name;
      out.append(longest - command->name.size() + 2, ' ');
      out += command->shortDescription;
      out += '\n';
    }
  }
  return out;
}

}  // namespace quorvane::cli
