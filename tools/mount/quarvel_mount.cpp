// quarvel-mount ARCHIVE MOUNTPOINT: shows a db archive as a read-only folder.
// The command line, the mount point and the archive are checked, and the
// archive's tree built, before anything is mounted, so that any of them that
// is wrong is one message with nothing left behind. Messages go to stderr
// until the mount is ready, then, in the background, where it says.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "access/archive_table.h"
#include "names/host_convention.h"
#include "platform/archive_file.h"
#include "platform/heap_pages.h"
#include "tools/common/name_text.h"
#include "tools/mount/archive_file_system.h"
#include "tools/mount/background_log.h"
#include "tools/mount/cache_folder.h"
#include "tools/mount/cache_size.h"
#include "tools/mount/fuse_operations.h"
#include "tools/mount/mount_options.h"
#include "tools/mount/mount_point.h"
#include "tools/mount/mount_tree.h"

namespace {

using namespace quarvel;
using namespace quarvel::mount;
using tools::quoted_name;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr unsigned MAX_THREADS = 100000;  // the most libfuse accepts
constexpr std::string_view PREFIX = "quarvel-mount: ";

constexpr const char* HELP =
    "usage: quarvel-mount [OPTIONS] ARCHIVE MOUNTPOINT\n"
    "Shows a db archive as a read-only folder; unmount with 'fusermount3 -u MOUNTPOINT'.\n"
    "\n"
    "    --cache-size=SIZE      keep up to SIZE bytes of decoded entries (default 1G, at\n"
    "                           least 8M; suffixes K, M, G, T), those over 1M in files in\n"
    "                           $XDG_CACHE_HOME/quarvel-mount (else ~/.cache/quarvel-mount)\n"
    "    -f                     stay in the foreground, messages on stderr; Ctrl-C unmounts\n"
    "    -d                     print every FUSE request and every decode (implies -f)\n"
    "    -s                     serve requests on one thread\n"
    "    -o nonempty            mount over a folder that is not empty, or a mount point\n"
    "    -o allow_other         let other users read the folder (see /etc/fuse.conf)\n"
    "    -o allow_root          let root read the folder too\n"
    "    -o auto_unmount        unmount when the program ends, whatever ends it\n"
    "    -o max_threads=N       serve requests on at most N threads (default 10)\n"
    "    -o max_idle_threads=N  keep at most N idle threads\n"
    "    -o clone_fd            one FUSE device descriptor per thread\n"
    "    -h, --help             print this help and exit\n"
    "    -V, --version          print the version and exit\n"
    "\n"
    "Without -f the program goes into the background once mounted; its messages then go to\n"
    "the system log, or to $XDG_STATE_HOME/quarvel-mount/messages.log (else under\n"
    "~/.local/state) where no log daemon listens.\n";

struct Session {
  explicit Session(fuse_args a) : args(a) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  fuse_args args;
  fuse_cmdline_opts opts{};
  fuse_session* session = nullptr;
  bool mounted = false;

  ~Session() {
    if (session != nullptr) {
      if (mounted) fuse_session_unmount(session);
      fuse_remove_signal_handlers(session);
      fuse_session_destroy(session);
    }
    std::free(opts.mountpoint);
    fuse_opt_free_args(&args);
  }
};

// Once in the background, stderr goes nowhere: messages go to `background`.
BackgroundLog background;
std::atomic<bool> in_background{false};

void say(const std::string& line) {
  if (!in_background) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  background.write(std::string_view(line).substr(line.starts_with(PREFIX) ? PREFIX.size() : 0));
}

int usage_error(const std::string& what) {
  say(std::string(PREFIX) + what + "\nTry 'quarvel-mount --help' for more information.");
  return EXIT_USAGE;
}

// The arguments libfuse is given: the FUSE options as they came, the mount
// options every mount gets (read-only, permissions from the modes, and the
// archive's path as the source mount(8) and df(1) show), and the mount point.
bool fuse_arguments(fuse_args& args, const MountOptions& o, const std::string& archive_path) {
  if (fuse_opt_add_arg(&args, "quarvel-mount") != 0) return false;
  for (const std::string& a : o.fuse_args) {
    if (fuse_opt_add_arg(&args, a.c_str()) != 0) return false;
  }
  char* options = nullptr;
  const bool ok = fuse_opt_add_opt(&options, "ro,default_permissions,subtype=quarvel") == 0 &&
                  fuse_opt_add_opt_escaped(&options, ("fsname=" + archive_path).c_str()) == 0 &&
                  fuse_opt_add_arg(&args, "-o") == 0 && fuse_opt_add_arg(&args, options) == 0 &&
                  fuse_opt_add_arg(&args, "--") == 0 && fuse_opt_add_arg(&args, o.mountpoint.c_str()) == 0;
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

// Where decoded entries go: the user's cache folder, else memory, said when so.
void choose_cache_folder(CacheFolder& folder, std::uint64_t cache_size) {
  const std::optional<std::string> place = default_cache_folder();
  if (!place) {
    say(std::string(PREFIX) + "neither XDG_CACHE_HOME nor HOME names a folder: decoded entries are kept in memory");
    return;
  }
  if (const auto refusal = folder.use(*place)) {
    say(std::string(PREFIX) + "the cache folder " + quoted_name(*place) + " " + *refusal +
        ": decoded entries are kept in memory");
    return;
  }
  if (const auto free = folder.free_bytes(); free && *free < cache_size) {
    say(std::string(PREFIX) + "the cache folder " + quoted_name(*place) + " has " + size_text(*free) +
        " free, less than the cache's " + size_text(cache_size) + ": reads of large entries may fail");
  }
}

int run(int argc, char** argv) {
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedMountOptions parsed = parse_mount_options(words);
  if (!parsed.error.empty()) return usage_error(parsed.error);
  const MountOptions& o = parsed.options;
  if (o.help) {
    std::fputs(HELP, stdout);
    return std::fflush(stdout) == 0 ? 0 : EXIT_FAILED;
  }
  if (o.version) {
    std::printf("quarvel-mount %s\nFUSE library %s\n", QUARVEL_VERSION, fuse_pkgversion());
    return std::fflush(stdout) == 0 ? 0 : EXIT_FAILED;
  }
  const std::uint64_t cache_size = o.cache_size != 0 ? o.cache_size : DEFAULT_CACHE_SIZE;

  if (const auto refusal = mount_point_refusal(o.mountpoint, o.nonempty)) {
    say(std::string(PREFIX) + "cannot mount on " + quoted_name(o.mountpoint) + ": it " + *refusal);
    return EXIT_USAGE;
  }
  // Absolute: a daemon works from the root folder, and entries reopen the archive by its path.
  std::error_code ec;
  const std::string archive_path = std::filesystem::absolute(o.archive, ec).lexically_normal().string();
  if (ec) {
    say(std::string(PREFIX) + "cannot open " + quoted_name(o.archive) + ": " + ec.message());
    return EXIT_USAGE;
  }
  platform::ArchiveFile file;
  if (!file.open(archive_path)) {
    say(std::string(PREFIX) + "cannot open " + quoted_name(o.archive) + ": " + file.reason());
    return EXIT_USAGE;
  }
  // The table is read from the very file that is held.
  const std::shared_ptr<const OpenedTable> archive = shared_archive_table(archive_path, file);
  if (!archive) {
    say(std::string(PREFIX) + quoted_name(o.archive) + " is not a db archive, or its file table is damaged");
    return EXIT_USAGE;
  }
  // Named by the path it would have had in the mount: the path a user looks at.
  const MountTree tree(archive->table, [](std::string_view name, std::string_view reason) {
    say(std::string(PREFIX) + "not showing an entry at " + quoted_name(host_convention::listed_form(name)) +
        ": it " + std::string(reason));
  });
  CacheFolder folder;
  choose_cache_folder(folder, cache_size);
  // What the mount allocates from now on (decoded entries among it) goes back when freed.
  platform::heap_as_usual();

  Session s(FUSE_ARGS_INIT(0, nullptr));
  if (!fuse_arguments(s.args, o, archive_path)) return EXIT_FAILED;
  if (fuse_parse_cmdline(&s.args, &s.opts) != 0) return usage_error("libfuse refused the options above");
  ArchiveFileSystem file_system(file, archive_path, tree, folder, cache_size, say,
                                s.opts.debug ? Report(say) : Report());
  const fuse_lowlevel_ops& ops = archive_operations();
  s.session = fuse_session_new(&s.args, &ops, sizeof ops, &file_system);
  if (s.session == nullptr) return usage_error("libfuse refused the options above");
  if (fuse_set_signal_handlers(s.session) != 0) return EXIT_FAILED;
  if (fuse_session_mount(s.session, s.opts.mountpoint) != 0) return EXIT_FAILED;
  s.mounted = true;
  file_system.drop_pages_on_change(
      [session = s.session](std::uint64_t inode) { fuse_lowlevel_notify_inval_inode(session, inode, 0, 0); });
  if (!s.opts.foreground) {
    say(std::string(PREFIX) + "mounted on " + quoted_name(o.mountpoint) + "; messages from now on go to " +
        background.open());
    in_background = true;
  }
  if (fuse_daemonize(s.opts.foreground) != 0) return EXIT_FAILED;
  // A signal (Ctrl-C, SIGTERM) ends the loop as an unmount does: cleanly.
  return run_loop(s) < 0 ? EXIT_FAILED : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A cache file past the user's file size limit is a failed write, told as
  // such, not the end of the mount.
  ::signal(SIGXFSZ, SIG_IGN);
  platform::heap_in_large_pages();  // for the table and the tree, built before the first answer
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    say(std::string(PREFIX) + e.what());
    return EXIT_FAILED;
  }
}
