// Archives and destinations that are not plain files, on POSIX: FIFOs,
// sockets, devices, folders and links. Each call runs in a child process that
// a deadline ends, so a call blocked on a FIFO fails its test instead of
// hanging the suite. Trusts the fixture writer for archive bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/plugin/plugin_under_test.h"
#include "tools/host/host_system.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;
using namespace quarvel::host;

constexpr unsigned DEADLINE_SECONDS = 20;  // generous: only a blocked call takes it

// What `call` returns (0 to 255), from a child process; nothing when the child
// did not finish by the deadline or died otherwise.
std::optional<int> in_child(const std::function<int()>& call) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(DEADLINE_SECONDS);
    std::_Exit(call());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// A descriptor closed at the end of the scope.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Everything a FIFO holds right now.
fx::Bytes drain(int fifo) {
  fx::Bytes bytes;
  std::byte buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fifo, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

enum class Special {
  fifo,            // nobody at the other end
  fifo_with_data,  // this test holds both ends, with an archive waiting in it
  socket,
  device,  // through a link, as any path may lead to one
  folder,
};

struct SpecialCase {
  const char* name;
  Special kind;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

const SpecialCase SPECIALS[] = {
    {"fifo", Special::fifo},     {"fifo_with_data", Special::fifo_with_data},
    {"socket", Special::socket}, {"character_device", Special::device},
    {"folder", Special::folder},
};

class SpecialFileTest : public ScratchTest, public ::testing::WithParamInterface<SpecialCase> {
 protected:
  // Puts the special file at path; the FIFO's open ends are held in fifo_.
  void make(const fs::path& path, const fx::Bytes& archive_bytes) {
    switch (GetParam().kind) {
      case Special::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Special::fifo_with_data: {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fifo_.emplace(::open(path.c_str(), O_RDWR | O_NONBLOCK));
        ASSERT_GE(fifo_->get(), 0);
        ASSERT_EQ(::write(fifo_->get(), archive_bytes.data(), archive_bytes.size()),
                  static_cast<ssize_t>(archive_bytes.size()));
        break;
      }
      case Special::socket: {
        socket_.emplace(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(socket_->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(socket_->get(), 1), 0);
        break;
      }
      case Special::device:
        fs::create_symlink("/dev/zero", path);
        break;
      case Special::folder:
        fs::create_directory(path);
        break;
    }
  }

  // What was written into the FIFO and is still there, unread.
  void expect_unread(const fx::Bytes& archive_bytes) {
    if (fifo_) {
      EXPECT_EQ(drain(fifo_->get()), archive_bytes) << "the FIFO was read";
    }
  }

  std::optional<Fd> fifo_;
  std::optional<Fd> socket_;
};

// Socket paths are short, so the special file lies outside the scratch folder,
// named after this process.
fs::path special_path() {
  fs::path path = fs::temp_directory_path() / ("quarvel-special-" + std::to_string(::getpid()) + ".db");
  fs::remove_all(path);
  return path;
}

TEST_P(SpecialFileTest, IsNoArchive) {
  const std::vector<fx::Entry> entries = {{"a.bin", fx::asset_data(100, 1), false, std::nullopt}};
  const fx::Bytes archive_bytes = fx::build_archive(entries).bytes;
  const fs::path path = special_path();
  make(path, archive_bytes);
  if (HasFatalFailure()) return;
  const std::optional<int> result = in_child([&] {
    std::string name = path.string();
    tOpenArchiveData data{};
    data.ArcName = name.data();
    const HANDLE_WCX handle = plugin().OpenArchive(&data);
    return handle == nullptr ? data.OpenResult : 0;
  });
  EXPECT_EQ(result, E_BAD_DATA);
  expect_unread(archive_bytes);
  fs::remove(path);
}

TEST_P(SpecialFileTest, IsNotReadWhenItReplacesAnOpenArchive) {
  const std::vector<fx::Entry> entries = {{"a.bin", fx::asset_data(100, 1), false, std::nullopt},
                                          {"b.bin", fx::asset_data(5000, 2), true, std::nullopt}};
  const fx::Bytes archive_bytes = fx::build_archive(entries).bytes;
  const fs::path path = special_path();
  fx::write_file(path, archive_bytes);
  Handle handle(path.string());
  ASSERT_TRUE(handle);
  fs::remove(path);
  make(path, archive_bytes);
  if (HasFatalFailure()) return;
  for (const fx::Entry& e : entries) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(seek_entry(handle.get(), e.name));
    const std::optional<int> result = in_child([&] {
      std::string dest_path = dir_.string() + "/";
      std::string dest_name = "out.bin";
      return plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data());
    });
    EXPECT_EQ(result, E_EOPEN);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    rewind_listing(handle.get());
  }
  expect_unread(archive_bytes);
  fs::remove_all(path);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest, ::testing::ValuesIn(SPECIALS),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// What lies at the destination before the extraction.
enum class AtDestination {
  link_to_a_file,     // outside the destination folder
  dangling_link,      // to a name outside the destination folder
  hard_link,          // a second name of a file outside the destination folder
  fifo_without_reader,
  fifo_with_reader,
};

struct DestinationCase {
  const char* name;
  AtDestination at;
  bool compressed;
  int result;
};

void PrintTo(const DestinationCase& c, std::ostream* os) { *os << c.name; }

class DestinationTest : public ScratchTest, public ::testing::WithParamInterface<DestinationCase> {};

// A link at the destination is replaced, not followed; a FIFO is written as it
// is, and one that nobody reads cannot be created rather than blocking.
TEST_P(DestinationTest, LinksAreReplacedAndFifosWrittenAsTheyAre) {
  const DestinationCase& c = GetParam();
  const fx::Bytes data = fx::asset_data(3000, 4);
  const fx::Bytes victim_bytes = fx::bytes_of("a file elsewhere that must keep its bytes");
  const std::vector<fx::Entry> entries = {{"e.bin", data, c.compressed, std::nullopt}};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  const fs::path dest_dir = dir_ / "dest";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(dest_dir);
  fs::create_directories(elsewhere);
  const fs::path dest = dest_dir / "e.bin";
  const fs::path victim = elsewhere / "victim";
  std::optional<Fd> reader;
  switch (c.at) {
    case AtDestination::link_to_a_file:
      fx::write_file(victim, victim_bytes);
      fs::create_symlink(victim, dest);
      break;
    case AtDestination::dangling_link:
      fs::create_symlink(victim, dest);
      break;
    case AtDestination::hard_link:
      fx::write_file(victim, victim_bytes);
      fs::create_hard_link(victim, dest);
      break;
    case AtDestination::fifo_without_reader:
    case AtDestination::fifo_with_reader:
      ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0);
      // Holding the write end too keeps the reader's open from blocking.
      if (c.at == AtDestination::fifo_with_reader) reader.emplace(::open(dest.c_str(), O_RDWR | O_NONBLOCK));
      break;
  }
  ASSERT_TRUE(seek_entry(handle.get(), "e.bin"));
  const std::optional<int> result = in_child([&] {
    std::string dest_path = dest_dir.string() + "/";
    std::string dest_name = "e.bin";
    return plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data());
  });
  EXPECT_EQ(result, c.result);

  switch (c.at) {
    case AtDestination::link_to_a_file:
    case AtDestination::hard_link:
      EXPECT_EQ(read_file(victim), victim_bytes);
      [[fallthrough]];
    case AtDestination::dangling_link:
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest))) << "the link was not replaced";
      EXPECT_EQ(read_file(dest), data);
      if (c.at == AtDestination::dangling_link) {
        EXPECT_FALSE(fs::exists(victim)) << "the link was followed";
      }
      break;
    case AtDestination::fifo_without_reader:
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dest)));
      break;
    case AtDestination::fifo_with_reader:
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dest)));
      EXPECT_EQ(drain(reader->get()), data);
      break;
  }
  // Nothing but the destination itself in its folder: no file left half-made.
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(dest_dir)) names.push_back(item.path());
  EXPECT_EQ(names, std::vector<fs::path>{dest});
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, DestinationTest,
    ::testing::Values(DestinationCase{"stored_over_link", AtDestination::link_to_a_file, false, 0},
                      DestinationCase{"compressed_over_link", AtDestination::link_to_a_file, true, 0},
                      DestinationCase{"stored_over_dangling_link", AtDestination::dangling_link, false, 0},
                      DestinationCase{"compressed_over_dangling_link", AtDestination::dangling_link, true, 0},
                      DestinationCase{"stored_over_hard_link", AtDestination::hard_link, false, 0},
                      DestinationCase{"compressed_over_hard_link", AtDestination::hard_link, true, 0},
                      DestinationCase{"stored_into_unread_fifo", AtDestination::fifo_without_reader, false,
                                      E_ECREATE},
                      DestinationCase{"compressed_into_unread_fifo", AtDestination::fifo_without_reader, true,
                                      E_ECREATE},
                      DestinationCase{"stored_into_read_fifo", AtDestination::fifo_with_reader, false, 0},
                      DestinationCase{"compressed_into_read_fifo", AtDestination::fifo_with_reader, true, 0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A write that fails part way (here: the process may not write files that
// large) leaves the file that was there as it was, or no file where there was
// none, and nothing else behind.
struct FailedWriteCase {
  const char* name;
  bool compressed;
  bool file_there;
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWriteTest : public ScratchTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWriteTest, LeavesWhatWasThere) {
  const FailedWriteCase& c = GetParam();
  const std::vector<fx::Entry> entries = {{"big.bin", fx::asset_data(64 * 1024, 5), c.compressed, std::nullopt}};
  Handle handle(write_archive(entries));
  ASSERT_TRUE(handle);
  const fs::path dest_dir = dir_ / "dest";
  fs::create_directories(dest_dir);
  const fx::Bytes old_bytes = fx::bytes_of("the file that was there");
  if (c.file_there) fx::write_file(dest_dir / "big.bin", old_bytes);
  ASSERT_TRUE(seek_entry(handle.get(), "big.bin"));
  const std::optional<int> result = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
    std::string dest_path = dest_dir.string() + "/";
    std::string dest_name = "big.bin";
    return plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data());
  });
  EXPECT_EQ(result, E_EWRITE);
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(dest_dir)) names.push_back(item.path());
  if (c.file_there) {
    EXPECT_EQ(read_file(dest_dir / "big.bin"), old_bytes);
    EXPECT_EQ(names, std::vector<fs::path>{dest_dir / "big.bin"});
  } else {
    EXPECT_EQ(names, std::vector<fs::path>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"stored_over_a_file", false, true},
                                           FailedWriteCase{"compressed_over_a_file", true, true},
                                           FailedWriteCase{"stored_to_a_new_name", false, false},
                                           FailedWriteCase{"compressed_to_a_new_name", true, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

class ReplacedFileTest : public ScratchTest {
 protected:
  int extract(const std::string& key, const std::string& dest_name) {
    EXPECT_TRUE(seek_entry(handle_->get(), key));
    std::string dest_path = dir_.string() + "/";
    std::string name = dest_name;
    return plugin().ProcessFile(handle_->get(), PK_EXTRACT, dest_path.data(), name.data());
  }
  void open(const std::vector<fx::Entry>& entries) { handle_.emplace(write_archive(entries)); }

  std::optional<Handle> handle_;
};

// The extracted file gets the mode a plain create gives, for either way of
// writing it, under a new name or over an existing file.
TEST_F(ReplacedFileTest, HasTheModeOfAPlainCreate) {
  open({{"s.bin", fx::asset_data(100, 1), false, std::nullopt}, {"p.bin", fx::asset_data(3000, 2), true, std::nullopt}});
  ASSERT_TRUE(*handle_);
  Fd plain(::open((dir_ / "plain").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  ASSERT_GE(plain.get(), 0);
  struct stat expected {};
  ASSERT_EQ(::fstat(plain.get(), &expected), 0);
  for (const char* key : {"s.bin", "p.bin"}) {
    for (const char* how : {"new name", "over a file"}) {
      SCOPED_TRACE(std::string(key) + ", " + how);
      ASSERT_EQ(extract(key, key), 0);
      struct stat made {};
      ASSERT_EQ(::stat((dir_ / key).c_str(), &made), 0);
      EXPECT_EQ(made.st_mode, expected.st_mode);
      rewind_listing(handle_->get());
    }
  }
}

// A read-only file is replaced like any other (the folder gives the name, as
// for tar and unzip -o), and a new name is given too, each only once the file
// is complete. Root may write any file and link any unnamed one, so the calls
// are made by an ordinary user (nobody) when this runs as root.
TEST_F(ReplacedFileTest, ReadOnlyFileIsReplaced) {
  const fx::Bytes data = fx::asset_data(3000, 1);
  open({{"s.bin", data, false, std::nullopt}, {"p.bin", data, true, std::nullopt}});
  ASSERT_TRUE(*handle_);
  fs::permissions(dir_, fs::perms::all);  // the ordinary user may make files beside it
  constexpr uid_t NOBODY = 65534;
  for (const char* key : {"s.bin", "p.bin"}) {
    SCOPED_TRACE(key);
    fx::write_file(dir_ / key, fx::bytes_of("read-only"));
    fs::permissions(dir_ / key, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::optional<int> result = in_child([&] {
      if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) return 255;
      if (::geteuid() == 0 || ::access((dir_ / key).c_str(), W_OK) == 0) return 254;  // not read-only for this user
      const int replaced = extract(key, key);
      rewind_listing(handle_->get());
      return replaced != 0 ? replaced : extract(key, std::string(key) + ".new");
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(dir_ / key), data);
    EXPECT_EQ(read_file(dir_ / (std::string(key) + ".new")), data);
    rewind_listing(handle_->get());
  }
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir_)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p.bin", "p.bin.new", "s.bin", "s.bin.new", "test.db"}));
}

// quarvel-host hands the plug-in the archive it holds open: another archive
// renamed over the path during a run is never read in its place.
TEST_F(ScratchTest, HostArchiveOutlivesARenameOverIt) {
  const std::vector<fx::Entry> listed = {{"e.bin", fx::bytes_of("listed"), false, std::nullopt}};
  const std::vector<fx::Entry> other = {{"e.bin", fx::bytes_of("OTHER!"), false, std::nullopt}};
  const std::string path = write_archive(listed);
  platform::ArchiveFile held;
  ASSERT_TRUE(held.open(path)) << held.reason();
  const std::string for_plugin = tools::path_for_plugin(held, path, NAME_FIELD_SIZE - 1);
  fs::rename(write_archive(other, "other.db"), path);

  Handle handle(for_plugin);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(seek_entry(handle.get(), "e.bin"));
  std::string dest_path = dir_.string() + "/";
  std::string dest_name = "out";
  ASSERT_EQ(plugin().ProcessFile(handle.get(), PK_EXTRACT, dest_path.data(), dest_name.data()), 0);
  EXPECT_EQ(read_file(dir_ / "out"), listed[0].data);
}

}  // namespace
}  // namespace quarvel::test
