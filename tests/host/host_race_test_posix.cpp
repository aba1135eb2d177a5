// quarvel-host extracting while folders inside the destination are swapped
// for links that lead out of it, as another local user could, and while the
// archive itself is changed at exact moments of the run. Trusts the plug-in
// under test and the fixture writer; POSIX only (it makes links).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_under_test.h"
#include "tools/host/command_run.h"
#include "tools/host/host_commands.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

constexpr int FOLDERS = 4;
constexpr int ENTRIES = 2000;
constexpr int SWAPS = 200000;  // the most; the swapper stops when the extraction ends
constexpr auto DEADLINE = std::chrono::seconds(60);

std::string folder_name(int i) { return std::string("f").append(std::to_string(i)); }

// Swaps dest/fN for a link to `elsewhere` and back, one folder after another,
// until `done`, SWAPS swaps or the deadline; leaves every folder in place.
void swap_folders(const fs::path& dest, const fs::path& elsewhere, const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  for (int swap = 0; swap < SWAPS && !done.load() && std::chrono::steady_clock::now() < deadline; ++swap) {
    const fs::path folder = dest / folder_name(swap % FOLDERS);
    const fs::path aside = dest / (folder_name(swap % FOLDERS) + ".orig");
    if (::rename(folder.c_str(), aside.c_str()) != 0) continue;
    if (::symlink(elsewhere.c_str(), folder.c_str()) == 0) {
      std::this_thread::yield();
      ::unlink(folder.c_str());
    }
    ::rename(aside.c_str(), folder.c_str());
  }
}

std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) found.push_back(e.path());
  return found;
}

class HostRaceTest : public ScratchTest {};

// Fixture: many small entries in a few folders, extracted by eight workers
// while those folders keep turning into links to a sibling folder. An entry
// may fail; nothing may land in the sibling.
TEST_F(HostRaceTest, FoldersSwappedForLinksDuringExtractionKeepFilesInside) {
  const fs::path dest = dir_ / "dest";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::vector<fx::Entry> entries;
  for (int i = 0; i < ENTRIES; ++i) {
    fs::create_directories(dest / folder_name(i % FOLDERS));
    entries.push_back({folder_name(i % FOLDERS) + "\\file" + std::to_string(i) + ".bin",
                       fx::asset_data(512, static_cast<std::uint32_t>(i)), false, {}});
  }
  const std::string archive = write_archive(entries);

  std::atomic<bool> done = false;
  std::thread swapper(swap_folders, dest, elsewhere, std::cref(done));
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--plugin", plugin_path(), "extract", "-j", "8", archive, "-C", dest.string()};
  const int status = tools::run_host(args, {out, err, false});
  done = true;
  swapper.join();

  EXPECT_TRUE(status == 0 || status == 1) << err.str();
  EXPECT_EQ(files_under(elsewhere), std::vector<fs::path>{});
}

// The moment of a run at which the archive is changed: once the listing has
// been read, while the first worker opens its own handle, or between two
// reads of entries (every read is serialized by the wrapper below, so none
// is under way).
enum class Moment { listed, worker_opens, between_reads };

// The built plug-in behind exports that change the archive at `moment`.
struct ChangingPlugin {
  std::mutex calls;  // held by OpenArchive and ProcessFile
  Moment moment = Moment::listed;
  std::function<void()> change;
  int opens = 0;
  int reads = 0;  // entries extracted, skips not counted
  int read_to_change_at = 0;
  bool changed = false;  // the moment came
} changing;

void change_now() {
  if (changing.changed) return;
  changing.change();
  changing.changed = true;
}

HANDLE_WCX WCX_API open_changing(tOpenArchiveData* data) {
  const std::lock_guard lock(changing.calls);
  if (++changing.opens == 2 && changing.moment == Moment::worker_opens) change_now();
  return plugin().OpenArchive(data);
}

int WCX_API read_header_changing(HANDLE_WCX handle, tHeaderData* header) {
  const int result = plugin().ReadHeader(handle, header);
  if (result == host::E_END_ARCHIVE && changing.moment == Moment::listed) {
    const std::lock_guard lock(changing.calls);
    change_now();
  }
  return result;
}

int WCX_API process_file_changing(HANDLE_WCX handle, int operation, char* path, char* name) {
  const std::lock_guard lock(changing.calls);
  if (operation == host::PK_EXTRACT && ++changing.reads == changing.read_to_change_at &&
      changing.moment == Moment::between_reads) {
    change_now();
  }
  return plugin().ProcessFile(handle, operation, path, name);
}

// Writes `bytes` over the file at `path` from offset 0, in place.
void write_in_place(const std::string& path, const fx::Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Sets the file's time of last write back to `then`.
void set_modified(const std::string& path, const struct timespec& then) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, then};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ArchiveChangeTest : public ScratchTest {};

// Fixture: an archive of many stored entries, and another version of it with
// the same names and sizes (so the same layout) but other bytes, changed in
// at one moment of an extraction by eight workers. No file of the other
// version is reported or left, and the run stops with one line. A rename over
// the path changes the file the host holds too: its link count, and so its
// change time.
TEST_F(ArchiveChangeTest, ExtractionPinsTheVersionItListed) {
  constexpr int ENTRIES_HERE = 400;
  std::vector<fx::Entry> listed;
  std::vector<fx::Entry> other;
  for (int i = 0; i < ENTRIES_HERE; ++i) {
    const std::string name = std::string("e").append(std::to_string(1000 + i)).append(".bin");
    listed.push_back({name, fx::asset_data(512, static_cast<std::uint32_t>(i)), false, {}});
    other.push_back({name, fx::asset_data(512, static_cast<std::uint32_t>(i + 7000)), false, {}});
  }
  const fx::Bytes other_bytes = fx::build_archive(other).bytes;
  struct Change {
    const char* what;
    std::function<void(const std::string& path)> apply;
  };
  const Change changes[] = {
      {"rewritten in place, same size, time set back",
       [&](const std::string& path) {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         write_in_place(path, other_bytes);
         set_modified(path, before.st_mtim);
       }},
      {"cut", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 4096), 0); }},
      {"grown",
       [](const std::string& path) {
         std::error_code ec;
         fs::resize_file(path, fs::file_size(path) + 4096, ec);
         ASSERT_FALSE(ec);
       }},
      {"renamed over",
       [&](const std::string& path) {
         fx::write_file(path + ".new", other_bytes);
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  const struct {
    const char* what;
    Moment moment;
  } moments[] = {{"once listed", Moment::listed},
                 {"while a worker opens", Moment::worker_opens},
                 {"between reads", Moment::between_reads}};
  tools::WcxExports exports = plugin();
  exports.OpenArchive = open_changing;
  exports.ReadHeader = read_header_changing;
  exports.ProcessFile = process_file_changing;
  const tools::WcxPlugin wrapped(exports);
  int n = 0;
  for (const auto& moment : moments) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + ", " + moment.what);
      const std::string archive = write_archive(listed, std::string("a").append(std::to_string(n)).append(".db"));
      const fs::path dest = dir_ / std::string("out").append(std::to_string(n++));
      changing.moment = moment.moment;
      changing.change = [&] { change.apply(archive); };
      changing.opens = changing.reads = 0;
      changing.read_to_change_at = ENTRIES_HERE / 2;
      changing.changed = false;

      tools::HostOptions options;
      options.verb = tools::Verb::extract;
      options.archive = archive;
      options.directory = dest.string();
      options.jobs = 8;
      options.verbose = true;
      std::ostringstream out;
      std::ostringstream err;
      const tools::HostStreams io{out, err, false};
      const int status = tools::extract_command({options, io, wrapped});
      ASSERT_TRUE(changing.changed) << "the moment did not come";

      // Whatever was reported extracted, and every file there, is of the listed version.
      const std::vector<std::string> done = lines_of(out.str());
      for (const std::string& name : done) EXPECT_TRUE(fs::exists(dest / name)) << name;
      std::size_t on_disk = 0;
      for (const fx::Entry& entry : listed) {
        if (!fs::exists(dest / entry.name)) continue;
        ++on_disk;
        EXPECT_EQ(read_file(dest / entry.name), entry.data) << entry.name;
      }
      EXPECT_EQ(on_disk, done.size());
      if (moment.moment == Moment::between_reads) {
        EXPECT_GE(done.size(), 1u);
      }
      // One line says so, with the count of entries left.
      EXPECT_EQ(status, 1) << err.str();
      std::vector<std::string> messages;
      for (const std::string& line : lines_of(err.str())) {
        if (line.starts_with("quarvel-host: ")) messages.push_back(line);
      }
      const std::string left = std::to_string(listed.size() - done.size());
      EXPECT_EQ(messages, std::vector<std::string>{"quarvel-host: the archive changed during extraction; stopped, " +
                                                   left + " entries not extracted"})
          << err.str();
    }
  }
}

}  // namespace
}  // namespace quarvel::test
