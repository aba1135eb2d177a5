// quarvel-host's command line: options anywhere before "--", GNU style
// (-kv, -j4, -C DIR, --jobs=4), then the verb and its operands. Trusts
// nothing: every mistake is a usage error with a one-line reason.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarvel::tools {

enum class Verb { none, list, extract, test, cat };

enum class ListFormat { table, names, json };

struct HostOptions {
  bool help = false;
  bool version = false;
  Verb verb = Verb::none;
  std::string archive;
  std::vector<std::string> operands;   // after the archive: patterns, or the name to cat
  std::optional<std::string> plugin;   // --plugin
  std::optional<std::string> directory;  // -C
  ListFormat format = ListFormat::table;
  bool quiet = false;
  bool verbose = false;
  bool keep_old_files = false;
  bool last_wins = false;  // --last-wins: of colliding entries, the later is written
  unsigned jobs = 0;  // 0: one per online processor
};

struct ParsedOptions {
  HostOptions options;
  std::string error;  // set: a usage error, said in one line
};

ParsedOptions parse_options(std::span<const std::string> args);

}  // namespace quarvel::tools
