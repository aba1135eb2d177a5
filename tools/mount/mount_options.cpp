// Operands and options may come in any order until "--"; help and version
// win over missing operands, never over a word that is not an option.
#include "tools/mount/mount_options.h"

#include <string_view>

#include "tools/common/name_text.h"
#include "tools/mount/cache_size.h"

namespace quarvel::mount {
namespace {

// "a,nonempty,b" without "nonempty": libfuse 3 refuses it, so it is ours.
// Commas escaped with a backslash belong to the option they are in.
std::string without_nonempty(std::string_view list, bool& nonempty) {
  std::string kept;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last option is closed off as if a comma
  // followed it: "a,nonempty,b" yields "a" at 1, sets the flag at 11, yields "b" at 12, and
  // returns "a,b".
  for (std::size_t at = 0; at <= list.size(); ++at) {
    // A backslash skips the character after it, so an escaped comma does not split; the backslash
    // stays in the option as written.
    if (at < list.size() && list[at] == '\\') {
      ++at;
      continue;
    }
    if (at < list.size() && list[at] != ',') continue;
    const std::string_view option = list.substr(start, at - start);
    start = at + 1;
    if (option == "nonempty") {
      nonempty = true;
    } else if (!option.empty()) {
      if (!kept.empty()) kept += ',';
      kept += option;
    }
  }
  return kept;
}

}  // namespace

ParsedMountOptions parse_mount_options(std::span<const std::string> args) {
  ParsedMountOptions parsed;
  MountOptions& o = parsed.options;
  std::vector<std::string> operands;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and every argument after "--" count as operands.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    // The value of an option that takes one, joined to it or the next argument.
    const auto value_of = [&](std::string_view name, std::string& value) {
      // A joined value follows the option's name, past an optional '=': "--cache-size=256M" gives
      // "256M", "-oro" gives "ro". A bare name takes the next argument and moves i past it, so
      // that argument is never taken as an operand; it fails only when the name comes last.
      if (arg.size() > name.size()) {
        value = arg.substr(name.size() + (arg[name.size()] == '=' ? 1 : 0));
        return true;
      }
      if (i + 1 == args.size()) return false;
      value = args[++i];
      return true;
    };
    std::string value;
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "-V" || arg == "--version") {
      o.version = true;
    } else if (arg == "-f" || arg == "-s") {
      // "-s" leaves foreground as an earlier "-f" or "-d" set it.
      o.foreground = o.foreground || arg == "-f";
      o.fuse_args.push_back(arg);
    } else if (arg == "-d") {
      o.foreground = true;
      o.fuse_args.push_back(arg);
    } else if (arg == "--cache-size" || arg.starts_with("--cache-size=")) {
      if (!value_of("--cache-size", value)) {
        parsed.error = "--cache-size needs a SIZE, such as 256M";
        return parsed;
      }
      const auto size = parse_cache_size(value);
      if (!size) {
        parsed.error = "--cache-size: " + tools::quoted_name(value) + " is not a size (a number with K, M, G or T after it)";
        return parsed;
      }
      if (*size < SMALLEST_CACHE_SIZE) {
        parsed.error = "--cache-size: " + tools::quoted_name(value) + " is less than " + size_text(SMALLEST_CACHE_SIZE) +
                       ", the room one read of a large entry needs";
        return parsed;
      }
      o.cache_size = *size;
    } else if (arg.starts_with("-o")) {
      // "-o=" gives an empty value and is refused here.
      if (!value_of("-o", value) || value.empty()) {
        parsed.error = "-o needs mount options, such as -o allow_other";
        return parsed;
      }
      std::string rest = without_nonempty(value, o.nonempty);
      // When the list held only nonempty, no "-o" reaches libfuse at all.
      if (!rest.empty()) {
        o.fuse_args.emplace_back("-o");
        o.fuse_args.push_back(std::move(rest));
      }
    } else {
      parsed.error = "unknown option " + tools::quoted_name(arg);
      return parsed;
    }
  }
  // With help or version, archive and mountpoint stay empty.
  if (o.help || o.version) return parsed;
  // Operands are judged only after every argument is read, so an error names the first one too
  // many.
  if (operands.empty()) {
    parsed.error = "missing ARCHIVE and MOUNTPOINT: the db archive and the folder to show it in";
  } else if (operands.size() == 1) {
    parsed.error = "missing MOUNTPOINT after " + tools::quoted_name(operands[0]) + ": the folder to show the archive in";
  } else if (operands.size() > 2) {
    parsed.error = "unexpected operand " + tools::quoted_name(operands[2]) + ": give one ARCHIVE and one MOUNTPOINT";
  } else {
    o.archive = operands[0];
    o.mountpoint = operands[1];
  }
  return parsed;
}

}  // namespace quarvel::mount
