/*
 * Turns the command line into options to run with, or into a message and exit status to end on.
 * Arguments are read left to right in one pass, each split into a name and an optional value; the
 * name decides where the value goes and how it is converted. The first mistake or help request
 * ends the pass, so "-port x -h" is a complaint, not help. The integer and boolean helpers only
 * report failure; the parser words the complaint.
 */
#include "veyra/options.hpp"

#include <cctype>
#include <optional>

#include <fmt/core.h>

namespace vorlo::veyra {
namespace {

// Syntax and Range stay apart because they end in different complaints, "parse error" and "value
// out of range".
enum class ParseIntError { None, Syntax, Range };

// Integer text with an optional sign and a base prefix (0x, 0o, 0b, or a
// leading 0 for octal); underscores may separate digits.
ParseIntError parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return ParseIntError::Syntax;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return ParseIntError::Syntax;
  int base = 10;
  bool prefixed = false;  // whether an underscore may follow the prefix
  // A lone "0" is too short for this branch and is read as decimal. "0x1f" gives 31, "017" gives
  // 15, and "08" fails because 8 is no octal digit.
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
      prefixed = true;
      if (s.empty()) return ParseIntError::Syntax;
    } else {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
    }
  }
  // Underscores only between digits, or between the prefix and a digit.
  bool lastWasDigit = prefixed;
  bool anyDigit = prefixed && base == 8;  // "0" itself is a digit
  uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      if (!lastWasDigit) return ParseIntError::Syntax;
      lastWasDigit = false;
      continue;
    }
    int d;
    unsigned char uc = static_cast<unsigned char>(c);
    if (std::isdigit(uc)) {
      d = c - '0';
    } else if (std::isalpha(uc)) {
      d = std::tolower(uc) - 'a' + 10;
    } else {
      return ParseIntError::Syntax;
    }
    if (d >= base) return ParseIntError::Syntax;
    // Tests whether value * base + d would pass UINT64_MAX without computing it. An overflow is
    // only noted, so the remaining text is still checked: twenty 9s followed by "x" give Syntax,
    // not Range.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    lastWasDigit = true;
    anyDigit = true;
  }
  if (!anyDigit || !lastWasDigit) return ParseIntError::Syntax;
  // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
  // without the sign are Range. `out` is written only after this check.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || value > limit) return ParseIntError::Range;
  out = neg ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return ParseIntError::None;
}

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == no) return false;
  }
  return std::nullopt;
}

// Double-quoted with backslash escapes, as the complaint shows the value.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // With signed chars, bytes from 0x80 up would be negative, fall below 0x20 and be escaped; as
  // unsigned they pass through unchanged, which keeps UTF-8 text readable.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

// The two access texts are inserted as they are, so each has to bring its own line ends. The
// defaults typed here repeat the initializers in Options; change both together.
std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "{}"
      "  -db string\n"
      "    \tPath to vorlo database (optional, will auto-detect)\n"
      "  -host string\n"
      "    \tHost to bind to (default \"localhost\")\n"
      "  -port int\n"
      "    \tPort for web server (default 8080)\n"
      "  -projects folder\n"
      "    \tServe the vorlo workspace in folder, or every one up to 3 levels below it "
      "(repeatable)\n"
      "  -reconnect\n"
      "    \tReconnect to the daemon every 5s after it stops or restarts\n"
      "  -socket string\n"
      "    \tPath to daemon socket (optional, will auto-detect)\n"
      "{}",
      program, kAllowHostUsage, kTokenUsage);
}

ParsedOptions ParseOptions(std::string_view program, std::span<const std::string> args) {
  ParsedOptions result;
  auto invalid = [&](std::string complaint) {
    result.outcome = ParsedOptions::Outcome::Invalid;
    result.message = complaint + "\n" + Usage(program);
    result.exitStatus = 2;
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An empty argument or a lone "-" also stops the pass, with the outcome still Run: "serve
    // -port 1" leaves the port at 8080.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return invalid(fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    // Only the first "=" splits, so "-db=a=b" gives "a=b". "-db=" gives an empty value, which is
    // not a missing one: the next argument is left alone.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    std::string* text = nullptr;
    int64_t* number = nullptr;
    bool access = false;
    if (name == "reconnect") {
      // A switch: a value only after "=".
      auto on = parseBool(value.value_or("true"));
      // With no value given, "true" was parsed, so a failure means `value` is set and can be
      // dereferenced. In "-reconnect false" the second word is a non-option that ends the pass,
      // with reconnect on.
      if (!on) {
        return invalid(
            fmt::format("invalid boolean value {} for -{}: parse error", quote(*value), name));
      }
      result.options.reconnect = *on;
      continue;
    }
    if (name == "projects") {
      // The pointer is used within this same iteration, before another emplace_back could move the
      // element.
      text = &result.options.projects.emplace_back();
    } else if (name == "db") {
      text = &result.options.db;
    } else if (name == "host") {
      text = &result.options.host;
    } else if (name == "socket") {
      text = &result.options.socket;
    } else if (name == "port") {
      number = &result.options.port;
    } else if (IsAccessOption(name)) {
      access = true;
    } else if (name == "h" || name == "help") {
      result.outcome = ParsedOptions::Outcome::Help;
      result.message = Usage(program);
      result.exitStatus = 0;
      return result;
    } else {
      return invalid(fmt::format("flag provided but not defined: -{}", name));
    }

    if (!value) {
      if (i + 1 >= args.size()) return invalid(fmt::format("flag needs an argument: -{}", name));
      // Taken whatever it looks like: "-db -port" sets db to "-port".
      value = args[++i];
    }
    if (text != nullptr) {
      *text = std::string(*value);
      continue;
    }
    if (access) {
      if (auto why = SetAccessOption(name, *value, result.options.access)) {
        return invalid(fmt::format("invalid value {} for flag -{}: {}", quote(*value), name, *why));
      }
      continue;
    }
    // Text and access options have moved on by now, so `number` is set here.
    int64_t parsed = 0;
    switch (parseInt(*value, parsed)) {
      case ParseIntError::None:
        *number = parsed;
        break;
      case ParseIntError::Syntax:
        return invalid(
            fmt::format("invalid value {} for flag -{}: parse error", quote(*value), name));
      case ParseIntError::Range:
        return invalid(
            fmt::format("invalid value {} for flag -{}: value out of range", quote(*value), name));
    }
  }
  return result;
}

}  // namespace vorlo::veyra
