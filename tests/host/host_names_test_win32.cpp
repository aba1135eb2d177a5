// quarvel-host.exe on what only Windows does to names: two listed names that
// the system takes for one file (case folded beyond ASCII, an 8.3 short
// name), a junction or symbolic link to a folder inside the destination, and
// a hard link that another program holds open.
// Run in-process against the built plug-in; files are read by their ANSI
// names, as the host writes them.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_under_test.h"
#include "tools/host/host_commands.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

struct HostRun {
  int status;
  std::string err;
};

HostRun run_extract(const std::string& archive, const std::string& dest) {
  std::vector<std::string> args = {"--plugin", plugin_path(), "extract", "-j1", archive, "-C", dest};
  std::ostringstream out;
  std::ostringstream err;
  const int status = tools::run_host(args, {out, err, false});
  return {status, err.str()};
}

fx::Entry stored(std::string name, std::string_view text) { return {std::move(name), fx::bytes_of(text), false, {}}; }

// The file's bytes by its ANSI name; "(none)" when it cannot be opened.
std::string text_at(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(none)";
  std::string text(4096, '\0');
  DWORD read = 0;
  ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  ::CloseHandle(file);
  text.resize(read);
  return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HostWindowsNames : public InProcessHostTest {};

// "\xC4rger.txt" and "\xE4rger.txt" differ in the listing and are one file
// here, as are a long name and its short name: each later entry is refused
// as a collision and the first keeps its bytes.
TEST_F(HostWindowsNames, NamesTheSystemFoldsTogetherCollide) {
  const std::string dest = (dir_ / "out").string();
  // The short name the volume gives the long one, learnt from a probe of
  // the same name in a folder of its own.
  const std::string long_name = "a long file name.txt";
  const fs::path probe_folder = dir_ / "probe";
  fs::create_directories(probe_folder);
  const std::string probe = (probe_folder / long_name).string();
  fx::write_file(probe, fx::bytes_of("probe"));
  char short_path[MAX_PATH] = {};
  const DWORD n = ::GetShortPathNameA(probe.c_str(), short_path, MAX_PATH);
  const std::string short_name = n > 0 && n < MAX_PATH ? fs::path(short_path).filename().string() : long_name;
  fs::remove_all(probe_folder);

  std::vector<fx::Entry> entries = {stored("\xC4rger.txt", "first"), stored("\xE4rger.txt", "second"),
                                    stored(long_name, "long")};
  const bool has_short_names = short_name != long_name;
  if (has_short_names) entries.push_back(stored(short_name, "short"));
  const HostRun r = run_extract(write_archive(entries), dest);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(text_at(dest + "\\\xC4rger.txt"), "first");
  EXPECT_EQ(text_at(dest + "\\" + long_name), "long");
  EXPECT_EQ(count_of(r.err, "lands on the path of an earlier entry"), has_short_names ? 2u : 1u) << r.err;
  EXPECT_NE(r.err.find("extracted 2 files"), std::string::npos) << r.err;
  if (!has_short_names) std::cout << "[ skipped  ] short names: this volume keeps none\n";
}

// A link to a folder made at `link`, leading to `target`: a symbolic link
// where the system makes one; under Wine, which makes none, a link of the
// system below it, which Wine shows as a reparse point. False when neither.
bool make_folder_link(const fs::path& link, const fs::path& target) {
  const std::string at = link.string();
  const auto is_link = [&] {
    const DWORD attributes = ::GetFileAttributesA(at.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  if (::CreateSymbolicLinkA(at.c_str(), target.string().c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE &&
      is_link())
    return true;
  using UnixName = char*(CDECL*)(const WCHAR*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;
  char* unix_target = unix_name(target.wstring().c_str());
  char* unix_link = unix_name(link.wstring().c_str());
  if (unix_target == nullptr || unix_link == nullptr) return false;
  // Wine starts a program of the system below it as it starts its own.
  std::string command = std::string("/bin/ln -s \"") + unix_target + "\" \"" + unix_link + "\"";
  ::HeapFree(::GetProcessHeap(), 0, unix_target);
  ::HeapFree(::GetProcessHeap(), 0, unix_link);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) == FALSE)
    return false;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Wine does not wait for such a program: the link's arrival is what counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_link() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return is_link();
}

// A link inside the destination leads out of it, at the top and one folder
// down: no entry below either is written, each is refused by the link's
// name, and the other entries are extracted.
TEST_F(HostWindowsNames, NoExtractionThroughALinkInsideTheDestination) {
  const fs::path outside = dir_ / "outside";
  const fs::path dest = dir_ / "dest";
  fs::create_directories(outside);
  fs::create_directories(dest / "data");
  if (!make_folder_link(dest / "textures", outside) || !make_folder_link(dest / "data" / "deep", outside)) {
    GTEST_SKIP() << "skipped: this system makes no link to a folder here";
  }
  std::vector<fx::Entry> entries;
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    entries.push_back(stored(std::string("textures\\t").append(number).append(".dds"), "t"));
    entries.push_back(stored(std::string("data\\deep\\d").append(number).append(".bin"), "d"));
  }
  entries.push_back(stored("readme.txt", "read me"));
  entries.push_back(stored("data\\kept.txt", "kept"));
  const HostRun r = run_extract(write_archive(entries), dest.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(count_of(r.err, "cannot extract through symlink 'textures'"), 20u) << r.err;
  EXPECT_EQ(count_of(r.err, "cannot extract through symlink 'data/deep'"), 20u) << r.err;
  EXPECT_EQ(text_at((dest / "readme.txt").string()), "read me");
  EXPECT_EQ(text_at((dest / "data" / "kept.txt").string()), "kept");
}

// A file of two names that another program holds without delete sharing can
// be neither replaced nor written in place: the entry fails, the program says
// why, and both names keep their bytes.
TEST_F(HostWindowsNames, HeldHardLinkFailsAsInUse) {
  if (sizeof(void*) == 4)
    GTEST_SKIP() << "skipped: 32-bit Wine under qemu dies in this test after the suite's earlier ones (it passes "
                    "alone); the 64-bit build runs it, and the plug-in's refusal is tested in both builds";
  const fs::path dest = dir_ / "dest";
  fs::create_directories(dest);
  const std::string other = (dir_ / "other.txt").string();
  const std::string target = (dest / "a.txt").string();
  fx::write_file(other, fx::bytes_of("other"));
  ASSERT_NE(::CreateHardLinkA(target.c_str(), other.c_str(), nullptr), FALSE) << ::GetLastError();
  const HANDLE reader = ::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const std::vector<fx::Entry> entries = {stored("a.txt", "new bytes")};
  const HostRun r = run_extract(write_archive(entries), dest.string());
  ::CloseHandle(reader);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'a.txt': cannot extract: the file is in use by another program\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(text_at(other), "other");
  EXPECT_EQ(text_at(target), "other");
}

}  // namespace
}  // namespace quarvel::test
