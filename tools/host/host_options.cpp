// Command-line parsing for quarvel-host. Options are checked against the verb
// they were given with, so that a misplaced one is an error, never ignored.
#include "tools/host/host_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "tools/common/name_text.h"

namespace quarvel::tools {
namespace {

// The upper bound for -j. Zero is rejected as well, so HostOptions::jobs == 0 can only mean that
// no -j was given.
constexpr unsigned MAX_JOBS = 256;

// Makes one pass over the arguments. next is the index of the next unread argument, and value()
// may advance it to take an option's value. Non-option words are collected and interpreted only at
// the end, and option-to-verb restrictions are recorded as options are seen. They are checked only
// then because options may come before the verb.
struct Parser {
  explicit Parser(std::span<const std::string> arguments) : args(arguments) {}

  std::span<const std::string> args;
  std::size_t next = 0;
  ParsedOptions result;
  std::vector<std::string> words;  // verb, archive and operands, in order
  // Which verbs allowed the options seen so far; checked once the verb is known.
  std::vector<std::pair<std::string, std::vector<Verb>>> restricted;

  // Only the first error is kept, so later checks cannot overwrite the reason. It returns false so
  // callers can write 'return fail(...)'.
  bool fail(std::string message) {
    if (result.error.empty()) result.error = std::move(message);
    return false;
  }

  // The value of an option that takes one: the rest of this argument, or the next.
  std::optional<std::string> value(const std::string& name, std::string_view attached) {
    // An attached value wins: '-j4' gives "4". Otherwise the next argument is taken whatever it
    // looks like, so in '-C -k' the folder is "-k".
    if (!attached.empty()) return std::string(attached);
    if (next == args.size()) {
      fail("option " + quoted_name(name) + " needs a value");
      return std::nullopt;
    }
    return args[next++];
  }

  bool jobs(const std::string& name, const std::string& text) {
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars must consume the whole text. For example, "4x" stops at 'x' and "-1" is rejected
    // by from_chars for unsigned; "0" and "257" fail the range check.
    if (ec != std::errc() || end != text.data() + text.size() || n == 0 || n > MAX_JOBS) {
      return fail("option " + quoted_name(name) + " takes a number of workers from 1 to " + std::to_string(MAX_JOBS) +
                  ", not " + quoted_name(text));
    }
    result.options.jobs = n;
    // The restriction is recorded only once the value is valid.
    restricted.push_back({name, {Verb::extract, Verb::test}});
    return true;
  }

  // A flag without a value; false when `name` is none.
  bool flag(const std::string& name) {
    HostOptions& o = result.options;
    if (name == "-h" || name == "--help") {
      o.help = true;
    } else if (name == "-V" || name == "--version") {
      o.version = true;
    } else if (name == "-q" || name == "--quiet") {
      // Quiet records no restriction, so it is accepted with every verb.
      o.quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      o.verbose = true;
      restricted.push_back({name, {Verb::extract, Verb::test}});
    } else if (name == "-k" || name == "--keep-old-files") {
      o.keep_old_files = true;
      restricted.push_back({name, {Verb::extract}});
    } else if (name == "--last-wins") {
      o.last_wins = true;
      restricted.push_back({name, {Verb::extract}});
    } else if (name == "-1" || name == "--names") {
      // -1 and --json both set format, so the later one wins: '--json -1' gives bare names.
      o.format = ListFormat::names;
      restricted.push_back({name, {Verb::list}});
    } else if (name == "--json") {
      o.format = ListFormat::json;
      restricted.push_back({name, {Verb::list}});
    } else {
      return false;
    }
    return true;
  }

  bool long_option(const std::string& arg) {
    // In '--jobs=4' the name is "--jobs" and the attached value is "4". In '--jobs' with no '='
    // the attached value is empty and value() takes the next argument.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const std::string_view attached = equals == std::string::npos ? "" : std::string_view(arg).substr(equals + 1);
    if (name == "--plugin" || name == "--directory" || name == "--jobs") {
      // '--jobs=' with nothing after the '=' is an error here, rather than taking the next
      // argument as the value.
      if (equals != std::string::npos && attached.empty())
        return fail("option " + quoted_name(name) + " needs a value");
      const auto v = value(name, attached);
      if (!v) return false;
      if (name == "--plugin") result.options.plugin = *v;
      if (name == "--directory") {
        result.options.directory = *v;
        restricted.push_back({name, {Verb::extract}});
      }
      // --plugin and --directory are done at this point; only --jobs still has its number checked.
      return name != "--jobs" || jobs(name, *v);
    }
    // A flag given with '=', such as '--quiet=1', is refused.
    if (equals != std::string::npos) return fail("option " + quoted_name(name) + " takes no value");
    if (name == "--overwrite") {
      // Not tar's --overwrite (which writes through existing files): said so.
      return fail(
          "unknown option '--overwrite'; of entries that land on the same path, "
          "'--last-wins' writes the last");
    }
    return flag(name) || fail("unknown option " + quoted_name(arg));
  }

  bool short_options(const std::string& arg) {
    // A cluster like '-kv' is read letter by letter. 'C' or 'j' take the rest of the argument (or
    // the next one) and end the cluster: '-vj4' means verbose with 4 jobs, while '-jk' gives the
    // value "k", which jobs() then rejects.
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const std::string name = std::string("-") + arg[i];
      if (arg[i] == 'C' || arg[i] == 'j') {
        const auto v = value(name, std::string_view(arg).substr(i + 1));
        if (!v) return false;
        if (arg[i] == 'j') return jobs(name, *v);
        result.options.directory = *v;
        restricted.push_back({name, {Verb::extract}});
        return true;
      }
      // Letters before an unknown one have already been applied, but the error recorded here ends
      // the parse.
      if (!flag(name)) return fail("unknown option " + quoted_name(name));
    }
    return true;
  }

  bool verb_and_operands() {
    HostOptions& o = result.options;
    // Help and version need no verb, so the verb, operand and restriction checks are skipped for
    // them.
    if (o.help || o.version) return true;
    if (words.empty()) return fail("no command given");
    const std::string& verb = words[0];
    if (verb == "help") {
      o.help = true;
      return true;
    }
    if (verb == "list") o.verb = Verb::list;
    if (verb == "extract") o.verb = Verb::extract;
    if (verb == "test") o.verb = Verb::test;
    if (verb == "cat") o.verb = Verb::cat;
    // A first word that is not a verb but ends in .db is taken to be an archive given without a
    // verb, and the message suggests 'list'.
    if (o.verb == Verb::none && (verb.ends_with(".db") || verb.ends_with(".DB"))) {
      return fail("no command given; did you mean 'quarvel-host list " + printable(verb) + "'?");
    }
    if (o.verb == Verb::none) return fail("unknown command " + quoted_name(verb));
    if (words.size() < 2) return fail("'" + verb + "' needs an archive");
    o.archive = words[1];
    o.operands.assign(words.begin() + 2, words.end());
    if (o.verb == Verb::list && !o.operands.empty()) return fail("'list' takes only an archive");
    if (o.verb == Verb::cat && o.operands.size() != 1) return fail("'cat' takes an archive and one entry name");
    // Restrictions are checked only now that the verb is known. For example, '-k list a.db' fails,
    // naming '-k'.
    for (const auto& [name, verbs] : restricted) {
      if (std::find(verbs.begin(), verbs.end(), o.verb) == verbs.end()) {
        return fail("option " + quoted_name(name) + " does not apply to '" + verb + "'");
      }
    }
    if (o.keep_old_files && o.last_wins) return fail("options '-k' and '--last-wins' exclude each other");
    if (o.quiet && o.verbose) return fail("options '-q' and '-v' exclude each other");
    return true;
  }

  void run() {
    bool options_end = false;
    while (next < args.size()) {
      const std::string& arg = args[next++];
      // After '--', and also for "-" alone or any argument not starting with '-', the argument is
      // a word. This lets an archive or pattern name that starts with '-' be given after '--'.
      if (options_end || arg.size() < 2 || arg[0] != '-') {
        words.push_back(arg);
      } else if (arg == "--") {
        options_end = true;
      } else if (!(arg[1] == '-' ? long_option(arg) : short_options(arg))) {
        return;
      }
    }
    // Its result is not needed here, because any failure is already stored in result.error.
    verb_and_operands();
  }
};

}  // namespace

// An empty error in the result means the options passed every check above.
ParsedOptions parse_options(std::span<const std::string> args) {
  Parser parser(args);
  parser.run();
  return std::move(parser.result);
}

}  // namespace quarvel::tools
