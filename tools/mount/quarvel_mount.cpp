// quarvel-mount ARCHIVE MOUNTPOINT: shows a db archive as a read-only folder.
// The archive is opened and its tree built before anything is mounted, so an
// archive that cannot be read is an error with nothing left behind.
#include <syslog.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "access/archive_table.h"
#include "platform/archive_file.h"
#include "platform/heap_pages.h"
#include "tools/common/name_text.h"
#include "tools/mount/archive_file_system.h"
#include "tools/mount/cache_size.h"
#include "tools/mount/fuse_operations.h"
#include "tools/mount/mount_point.h"
#include "tools/mount/mount_tree.h"

namespace {

using namespace quarvel;
using namespace quarvel::mount;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr unsigned MAX_THREADS = 100000;  // the most libfuse accepts

constexpr const char* USAGE =
    "usage: quarvel-mount [OPTIONS] ARCHIVE MOUNTPOINT\n"
    "Shows a db archive as a read-only folder; unmount with 'fusermount3 -u MOUNTPOINT'.\n"
    "\n"
    "    -o nonempty            mount over a folder that is not empty\n"
    "    --cache-size=SIZE      keep up to SIZE bytes of decoded entries, those over 1M in\n"
    "                           temporary files in TMPDIR (default 1G; suffixes K, M, G, T;\n"
    "                           the entry decoded last always stays)\n"
    "    -h, --help             print this help and exit\n"
    "    -V, --version          print the version and exit\n";

struct CommandLine {
  std::string archive;
  char* cache_size = nullptr;  // owned by fuse_opt_parse: freed here
  int nonempty = 0;            // libfuse 3 no longer takes the option: ours alone
};

const fuse_opt OPTIONS[] = {
    {"--cache-size=%s", offsetof(CommandLine, cache_size), 0},
    {"nonempty", offsetof(CommandLine, nonempty), 1},
    FUSE_OPT_END,
};

// The first operand is the archive; the next is left for libfuse as the mount point.
int take_archive(void* data, const char* arg, int key, fuse_args*) {
  auto& line = *static_cast<CommandLine*>(data);
  if (key != FUSE_OPT_KEY_NONOPT || !line.archive.empty()) return 1;
  line.archive = arg;
  return 0;
}

struct Session {
  Session(int argc, char** argv) : args(FUSE_ARGS_INIT(argc, argv)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  fuse_args args;
  fuse_cmdline_opts opts{};
  CommandLine line;
  fuse_session* session = nullptr;
  bool mounted = false;

  ~Session() {
    if (session != nullptr) {
      if (mounted) fuse_session_unmount(session);
      fuse_remove_signal_handlers(session);
      fuse_session_destroy(session);
    }
    std::free(opts.mountpoint);
    std::free(line.cache_size);
    fuse_opt_free_args(&args);
  }
};

// Once in the background stderr goes nowhere: messages go to the system log,
// whose ident already names the program.
std::atomic<bool> to_system_log{false};

void say(const std::string& line) {
  if (!to_system_log) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  constexpr std::string_view PREFIX = "quarvel-mount: ";
  const std::string_view text = std::string_view(line).substr(line.starts_with(PREFIX) ? PREFIX.size() : 0);
  ::syslog(LOG_ERR, "%.*s", static_cast<int>(text.size()), text.data());
}

// Mount options every mount gets: read-only, permissions from the modes, and
// the archive's path as the source shown by mount(8) and df(1).
bool add_mount_options(fuse_args& args, const std::string& archive) {
  char* options = nullptr;
  const bool ok = fuse_opt_add_opt(&options, "ro,default_permissions,subtype=quarvel") == 0 &&
                  fuse_opt_add_opt_escaped(&options, ("fsname=" + archive).c_str()) == 0 &&
                  fuse_opt_add_arg(&args, "-o") == 0 && fuse_opt_add_arg(&args, options) == 0;
  std::free(options);
  return ok;
}

int run_loop(Session& s) {
  if (s.opts.singlethread) return fuse_session_loop(s.session);
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(s.opts.clone_fd));
  // libfuse's own default for idle threads ("no limit") is out of the range its
  // setter takes and would only draw a warning.
  if (s.opts.max_idle_threads <= MAX_THREADS) fuse_loop_cfg_set_idle_threads(config, s.opts.max_idle_threads);
  fuse_loop_cfg_set_max_threads(config, s.opts.max_threads);
  const int rc = fuse_session_loop_mt(s.session, config);
  fuse_loop_cfg_destroy(config);
  return rc;
}

int run(int argc, char** argv) {
  Session s(argc, argv);
  if (fuse_opt_parse(&s.args, &s.line, OPTIONS, take_archive) != 0) return EXIT_USAGE;
  std::string archive_path;
  if (!s.line.archive.empty()) {
    // Absolute: a daemon works from the root folder, and entries reopen the archive by its path.
    std::error_code ec;
    archive_path = std::filesystem::absolute(s.line.archive, ec).lexically_normal().string();
    if (ec || !add_mount_options(s.args, archive_path)) return EXIT_USAGE;
  }
  if (fuse_parse_cmdline(&s.args, &s.opts) != 0) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  if (s.opts.show_help) {
    std::fputs(USAGE, stdout);
    std::fputs("\nFUSE options:\n", stdout);
    std::fflush(stdout);
    fuse_cmdline_help();
    fuse_lowlevel_help();
    return 0;
  }
  if (s.opts.show_version) {
    std::printf("quarvel-mount %s\nFUSE library %s\n", QUARVEL_VERSION, fuse_pkgversion());
    return 0;
  }
  if (archive_path.empty() || s.opts.mountpoint == nullptr) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  std::uint64_t cache_size = DEFAULT_CACHE_SIZE;
  if (s.line.cache_size != nullptr) {
    const auto parsed = parse_cache_size(s.line.cache_size);
    if (!parsed) {
      say("quarvel-mount: --cache-size: '" + tools::printable(s.line.cache_size) + "' is not a size");
      return EXIT_USAGE;
    }
    cache_size = *parsed;
  }

  if (const auto refusal = mount_point_refusal(s.opts.mountpoint, s.line.nonempty != 0)) {
    say("quarvel-mount: cannot mount on '" + tools::printable(s.opts.mountpoint) + "': it " + *refusal);
    return EXIT_USAGE;
  }

  const std::string shown_path = tools::printable(s.line.archive);
  platform::ArchiveFile file;
  if (!file.open(archive_path)) {
    say("quarvel-mount: cannot open '" + shown_path + "': " + file.reason());
    return EXIT_USAGE;
  }
  // The table is read from the very file that is held.
  const std::shared_ptr<const OpenedTable> archive = shared_archive_table(archive_path, file);
  if (!archive) {
    say("quarvel-mount: '" + shown_path + "' is not a db archive, or its file table is damaged");
    return EXIT_USAGE;
  }
  const MountTree tree(archive->table, [](std::string_view name, std::string_view reason) {
    say("quarvel-mount: not showing '" + tools::printable(name) + "': it " + std::string(reason));
  });
  // What the mount allocates from now on (decoded entries among it) goes back when freed.
  platform::heap_as_usual();
  ArchiveFileSystem file_system(file, archive_path, tree, cache_size, say, s.opts.debug ? Report(say) : Report());

  const fuse_lowlevel_ops& ops = archive_operations();
  s.session = fuse_session_new(&s.args, &ops, sizeof ops, &file_system);
  if (s.session == nullptr) return EXIT_USAGE;  // libfuse named the option it refused
  if (fuse_set_signal_handlers(s.session) != 0) return EXIT_FAILED;
  if (fuse_session_mount(s.session, s.opts.mountpoint) != 0) return EXIT_FAILED;
  s.mounted = true;
  file_system.drop_pages_on_change(
      [session = s.session](std::uint64_t inode) { fuse_lowlevel_notify_inval_inode(session, inode, 0, 0); });
  if (!s.opts.foreground) {
    ::openlog("quarvel-mount", LOG_PID, LOG_DAEMON);
    to_system_log = true;
  }
  fuse_daemonize(s.opts.foreground);
  // A signal (Ctrl-C, SIGTERM) ends the loop as an unmount does: cleanly.
  return run_loop(s) < 0 ? EXIT_FAILED : 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::heap_in_large_pages();  // for the table and the tree, built before the first answer
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    say(std::string("quarvel-mount: ") + e.what());
    return EXIT_FAILED;
  }
}
