// Windows-only plug-in tests: the DLL as the Windows loader sees it (exports by
// name and ordinal, export directory, imports, version resource), the 32-bit
// calling convention and stack alignment at the exports, and the file-service
// paths only Windows has: allocation granularity, sharing modes, read-only
// destinations. Trusts the fixture writer for archive bytes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/archive_file.h"
#include "platform/new_file.h"
#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;

struct ExportCase {
  const char* name;
  WORD ordinal;
  int stack_bytes;  // what a 32-bit stdcall export removes from the stack
};

constexpr std::array<ExportCase, 8> EXPORTS = {{
    {"CanYouHandleThisFile", 1, 4},
    {"CloseArchive", 2, 4},
    {"GetPackerCaps", 3, 0},
    {"OpenArchive", 4, 4},
    {"ProcessFile", 5, 16},
    {"ReadHeader", 6, 8},
    {"SetChangeVolProc", 7, 8},
    {"SetProcessDataProc", 8, 8},
}};

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// The plug-in loaded with the system loader, as a host loads it.
class LoadedModule {
 public:
  LoadedModule() : module_(::LoadLibraryA(plugin_path().c_str())) {}
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  HMODULE get() const noexcept { return module_; }
  const std::byte* base() const noexcept { return reinterpret_cast<const std::byte*>(module_); }

  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base() + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
  }
  template <typename T>
  const T* at(DWORD rva) const {
    return reinterpret_cast<const T*>(base() + rva);
  }

 private:
  HMODULE module_;
};

TEST(WindowsModule, ExportsExactlyTheEightByNameAndOrdinal) {
  LoadedModule module;
  ASSERT_NE(module.get(), nullptr) << "LoadLibraryA failed: " << ::GetLastError();

  const IMAGE_DATA_DIRECTORY& entry = module.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* exports = module.at<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
  EXPECT_STREQ(module.at<char>(exports->Name), file_name_of(plugin_path()).c_str());
  EXPECT_EQ(exports->Base, 1u);
  EXPECT_EQ(exports->NumberOfFunctions, EXPORTS.size());
  ASSERT_EQ(exports->NumberOfNames, EXPORTS.size());

  const auto* names = module.at<DWORD>(exports->AddressOfNames);
  const auto* name_ordinals = module.at<WORD>(exports->AddressOfNameOrdinals);
  for (std::size_t i = 0; i < EXPORTS.size(); ++i) {
    const ExportCase& c = EXPORTS[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(module.at<char>(names[i]), c.name);
    EXPECT_EQ(name_ordinals[i] + exports->Base, c.ordinal);
    const FARPROC by_name = ::GetProcAddress(module.get(), c.name);
    const FARPROC by_ordinal = ::GetProcAddress(module.get(), MAKEINTRESOURCEA(c.ordinal));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name, by_ordinal);
    // No decorated alias leaks out beside the plain name.
    const std::string decorated = std::string(c.name) + "@" + std::to_string(c.stack_bytes);
    EXPECT_EQ(::GetProcAddress(module.get(), decorated.c_str()), nullptr);
    EXPECT_EQ(::GetProcAddress(module.get(), ("_" + decorated).c_str()), nullptr);
  }
  EXPECT_EQ(::GetProcAddress(module.get(), "DllMain"), nullptr);
  EXPECT_EQ(::GetProcAddress(module.get(), MAKEINTRESOURCEA(9)), nullptr);
}

// Copied alone into the host's plug-in folder, the DLL must load: every
// library it imports is one of the system's own.
TEST(WindowsModule, ImportsOnlySystemLibraries) {
  LoadedModule module;
  ASSERT_NE(module.get(), nullptr);
  // A 32-bit process on 64-bit Windows takes its system libraries from the
  // WOW64 folder; GetSystemWow64DirectoryA fails where there is none.
  std::vector<std::string> system_folders;
  for (auto get : {&::GetSystemDirectoryA, &::GetSystemWow64DirectoryA}) {
    std::array<char, MAX_PATH> folder{};
    const UINT length = get(folder.data(), static_cast<UINT>(folder.size()));
    if (length > 0 && length < folder.size())
      system_folders.push_back(fs::path(folder.data()).lexically_normal().string());
  }
  ASSERT_FALSE(system_folders.empty());
  auto is_system_folder = [&](const std::string& folder) {
    for (const std::string& system_folder : system_folders) {
      if (::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, folder.c_str(), -1, system_folder.c_str(), -1) ==
          CSTR_EQUAL)
        return true;
    }
    return false;
  };

  const IMAGE_DATA_DIRECTORY& entry = module.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(entry.VirtualAddress, 0u);
  int imported = 0;
  for (const auto* import = module.at<IMAGE_IMPORT_DESCRIPTOR>(entry.VirtualAddress); import->Name != 0;
       ++import, ++imported) {
    const char* name = module.at<char>(import->Name);
    SCOPED_TRACE(name);
    std::cout << "[ imports  ] " << file_name_of(plugin_path()) << ": " << name << '\n';
    const HMODULE dependency = ::GetModuleHandleA(name);
    ASSERT_NE(dependency, nullptr);
    std::array<char, MAX_PATH> where{};
    ASSERT_GT(::GetModuleFileNameA(dependency, where.data(), static_cast<DWORD>(where.size())), 0u);
    const std::string folder = fs::path(where.data()).parent_path().lexically_normal().string();
    EXPECT_TRUE(is_system_folder(folder)) << where.data() << " is not in a system folder";
  }
  EXPECT_GT(imported, 0);
}

std::string version_string(const std::vector<char>& block, const std::string& key) {
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT size = 0;
  if (!::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &size) ||
      size < sizeof(Translation))
    return "(no translation)";
  std::array<char, 64> sub_block{};
  std::snprintf(sub_block.data(), sub_block.size(), "\\StringFileInfo\\%04x%04x\\", translations->language,
                translations->code_page);
  char* value = nullptr;
  if (!::VerQueryValueA(block.data(), (sub_block.data() + key).c_str(), reinterpret_cast<void**>(&value), &size) ||
      value == nullptr)
    return "(missing)";
  return std::string(value);
}

TEST(WindowsModule, VersionResourceNamesTheFileAndTheVersion) {
  const std::string path = plugin_path();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000000u);  // 0.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);  // .3.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);

  const std::string file_version = version_string(block, "FileVersion");
  const std::string product_version = version_string(block, "ProductVersion");
  const std::string original_name = version_string(block, "OriginalFilename");
  std::cout << "[ version  ] " << file_name_of(path) << ": FileVersion=" << file_version
            << " ProductVersion=" << product_version << " OriginalFilename=" << original_name << '\n';
  EXPECT_EQ(file_version, "0.0.3.0");
  EXPECT_EQ(product_version, "0.0.3.0");
  EXPECT_EQ(original_name, file_name_of(path));
}

// ---------------------------------------------------------------------------
// File services.

class WindowsFiles : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    reset_progress_log();
    plugin().SetProcessDataProc(nullptr, log_progress);
  }
  void TearDown() override {
    // Read-only files would keep the scratch folder from being removed.
    for (const auto& item : fs::recursive_directory_iterator(dir_))
      ::SetFileAttributesA(item.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    ScratchTest::TearDown();
  }

  // ProcessFile with PK_EXTRACT of `name` into the scratch folder.
  int extract(const Handle& handle, const std::string& name, const std::string& dest_name) {
    if (!seek_entry(handle.get(), name)) return -1;
    std::string dest_path = dir_.string() + "\\";
    std::string dest = dest_name;
    return plugin().ProcessFile(handle.get(), host::PK_EXTRACT, dest_path.data(), dest.data());
  }
};

// Entries on and one byte past the granularity boundary, stored and compressed,
// some crossing the next boundary: each view starts at the aligned offset below.
TEST_F(WindowsFiles, EntriesAtAndPastGranularityBoundariesExtractExactly) {
  struct Placement {
    const char* name;
    std::uint32_t offset;
    std::size_t size;
    bool compress;
  };
  const std::array<Placement, 6> placements = {{
      {"at_1.bin", 65536 * 1, 1000, false},
      {"past_1.bin", 65536 * 1 + 4096, 1, false},
      {"at_2.bin", 65536 * 2, 70000, true},
      {"past_3.bin", 65536 * 3 + 1, 70000, false},
      {"past_5.bin", 65536 * 5 + 1, 3000, true},
      {"at_6.bin", 65536 * 6, 0, false},
  }};
  std::vector<fixture::Entry> entries;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const Placement& p = placements[i];
    entries.push_back({p.name, fixture::asset_data(p.size, static_cast<std::uint32_t>(i + 1)), p.compress, p.offset});
  }
  const fixture::BuiltArchive built = fixture::build_archive(entries);
  for (std::size_t i = 0; i < placements.size(); ++i) ASSERT_EQ(built.records[i].offset, placements[i].offset);
  const std::string archive = write_bytes(built.bytes, "granular.db");

  Handle handle(archive);
  ASSERT_TRUE(handle);
  for (std::size_t i = 0; i < placements.size(); ++i) {
    SCOPED_TRACE(placements[i].name);
    const std::string dest = std::string("out_") + placements[i].name;
    ASSERT_EQ(extract(handle, placements[i].name, dest), 0);
    EXPECT_EQ(read_file(dir_ / dest), entries[i].data);
  }
}

// Another handle on the archive decides, through its access and sharing, whether
// the plug-in may open it again for an extraction: it asks for read access and
// shares reading only.
TEST_F(WindowsFiles, ArchiveHeldByAnotherHandle) {
  struct Holder {
    const char* what;
    DWORD access;
    DWORD share;
    int expected;
  };
  const std::array<Holder, 5> holders = {{
      {"reader sharing reads", GENERIC_READ, FILE_SHARE_READ, 0},
      {"reader sharing reads and writes", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
      {"reader sharing nothing", GENERIC_READ, 0, host::E_EOPEN},
      {"reader sharing writes only", GENERIC_READ, FILE_SHARE_WRITE, host::E_EOPEN},
      {"writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       host::E_EOPEN},
  }};
  const std::vector<fixture::Entry> entries = {{"data\\a.bin", fixture::asset_data(5000, 7), false, std::nullopt}};
  const std::string archive = write_archive(entries, "held.db");
  Handle handle(archive);
  ASSERT_TRUE(handle);

  for (const Holder& h : holders) {
    SCOPED_TRACE(h.what);
    reset_progress_log();
    const std::string dest = std::string("out_") + std::to_string(&h - holders.data());
    {
      const HANDLE holder = ::CreateFileA(archive.c_str(), h.access, h.share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE) << ::GetLastError();
      EXPECT_EQ(extract(handle, "data\\a.bin", dest), h.expected);
      ::CloseHandle(holder);
    }
    if (h.expected != 0) {
      // Nothing was created or reported, and the handle still works.
      EXPECT_FALSE(fs::exists(dir_ / dest));
      EXPECT_TRUE(progress_log().reports.empty());
      EXPECT_EQ(extract(handle, "data\\a.bin", dest), 0);
    }
    EXPECT_EQ(read_file(dir_ / dest), entries[0].data);
  }
}

// Between calls the plug-in holds no handle on the archive or the extracted
// file: both can be opened without any sharing right after.
TEST_F(WindowsFiles, NoHandleOutlivesACall) {
  const std::vector<fixture::Entry> entries = {{"a.bin", fixture::asset_data(3000, 3), true, std::nullopt}};
  const std::string archive = write_archive(entries, "free.db");
  auto open_exclusively = [](const std::string& path) {
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
  };
  Handle handle(archive);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(open_exclusively(archive)) << "after OpenArchive";
  ASSERT_EQ(extract(handle, "a.bin", "out.bin"), 0);
  EXPECT_TRUE(open_exclusively(archive)) << "after ProcessFile";
  EXPECT_TRUE(open_exclusively((dir_ / "out.bin").string())) << "the extracted file";
}

// A destination that cannot be created gives E_ECREATE, leaves what was there
// as it was, and is still reported once with the path and the size.
TEST_F(WindowsFiles, DestinationThatCannotBeCreated) {
  const std::vector<fixture::Entry> entries = {{"a.bin", fixture::asset_data(2000, 5), false, std::nullopt}};
  const std::string archive = write_archive(entries, "dest.db");
  const std::vector<std::byte> before = fixture::bytes_of("left alone");

  enum class Obstacle { read_only, held_without_write_sharing, folder };
  struct Case {
    const char* what;
    Obstacle obstacle;
  };
  const std::array<Case, 3> cases = {{
      {"read-only file", Obstacle::read_only},
      {"file held by a reader sharing reads only", Obstacle::held_without_write_sharing},
      {"existing folder", Obstacle::folder},
  }};
  Handle handle(archive);
  ASSERT_TRUE(handle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_progress_log();
    const std::string name = std::string("dest_") + std::to_string(&c - cases.data()) + ".bin";
    const fs::path dest = dir_ / name;
    HANDLE holder = INVALID_HANDLE_VALUE;
    switch (c.obstacle) {
      case Obstacle::read_only: {
        fixture::write_file(dest, before);
        ASSERT_TRUE(::SetFileAttributesA(dest.string().c_str(), FILE_ATTRIBUTE_READONLY));
        // Wine run by root maps the attribute to file modes that root ignores;
        // only a system that itself refuses to write the file can show the code.
        const HANDLE probe = ::CreateFileA(dest.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
          ::CloseHandle(probe);
          std::cout << "[ skipped  ] " << c.what << ": this system lets the read-only file be written\n";
          continue;
        }
        break;
      }
      case Obstacle::held_without_write_sharing:
        fixture::write_file(dest, before);
        holder = ::CreateFileA(dest.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        break;
      case Obstacle::folder:
        fs::create_directory(dest);
        break;
    }
    EXPECT_EQ(extract(handle, "a.bin", name), host::E_ECREATE);
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    ASSERT_EQ(progress_log().reports.size(), 1u);
    EXPECT_EQ(progress_log().reports[0].file_name, dest.string());
    EXPECT_EQ(progress_log().reports[0].size, 2000);
    if (c.obstacle == Obstacle::folder) {
      EXPECT_TRUE(fs::is_directory(dest));
    } else {
      EXPECT_EQ(read_file(dest), before);
    }
  }
}

// The extracted file may be read by others while it is written: a reader that
// shares reading and writing does not stop the extraction.
TEST_F(WindowsFiles, ReadersOfTheDestinationDoNotStopTheExtraction) {
  const std::vector<fixture::Entry> entries = {{"a.bin", fixture::asset_data(2000, 6), false, std::nullopt}};
  const std::string archive = write_archive(entries, "shared.db");
  const fs::path dest = dir_ / "out.bin";
  fixture::write_file(dest, fixture::bytes_of("old"));
  const HANDLE reader = ::CreateFileA(dest.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Handle handle(archive);
  ASSERT_TRUE(handle);
  EXPECT_EQ(extract(handle, "a.bin", "out.bin"), 0);
  ::CloseHandle(reader);
  EXPECT_EQ(read_file(dest), entries[0].data);
}

// A file held open by another program without delete sharing cannot be
// replaced. Where the path is one of two names of one file (a hard link), its
// bytes are never written in place: the other name's file would change too.
// The extraction fails as a write does, and both names keep their bytes. A
// file of one name is still written in place
// (ReadersOfTheDestinationDoNotStopTheExtraction).
TEST_F(WindowsFiles, HeldHardLinkIsNeverWrittenThrough) {
  const std::vector<fixture::Entry> entries = {{"a.bin", fixture::asset_data(2000, 8), false, std::nullopt}};
  const std::string archive = write_archive(entries, "linked.db");
  const fs::path other = dir_ / "other.bin";
  const fs::path dest = dir_ / "out.bin";
  fixture::write_file(other, fixture::bytes_of("another file's bytes"));
  ASSERT_NE(::CreateHardLinkA(dest.string().c_str(), other.string().c_str(), nullptr), FALSE) << ::GetLastError();
  const HANDLE reader = ::CreateFileA(dest.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Handle handle(archive);
  ASSERT_TRUE(handle);
  EXPECT_EQ(extract(handle, "a.bin", "out.bin"), host::E_EWRITE);
  ::CloseHandle(reader);
  EXPECT_EQ(read_file(other), fixture::bytes_of("another file's bytes"));
  EXPECT_EQ(read_file(dest), fixture::bytes_of("another file's bytes"));
  std::vector<fs::path> left;
  for (const auto& item : fs::directory_iterator(dir_)) left.push_back(item.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"linked.db", "other.bin", "out.bin"}));
}

// A new file stays under a hidden name until commit(), and a file that
// appears under its name meanwhile is not replaced: commit() fails as a
// create does, the file that appeared keeps its bytes and nothing else is
// left. Large and small files alike (a large one has its blocks reserved).
TEST_F(WindowsFiles, NameTakenDuringTheWriteIsNotReplaced) {
  const std::string archive = write_archive(std::vector<fixture::Entry>{}, "empty.db");
  platform::ArchiveFile source;
  ASSERT_TRUE(source.open(archive));
  for (const std::uint64_t size : {std::uint64_t{5}, std::uint64_t{32} << 20}) {
    SCOPED_TRACE(size);
    const fs::path path = dir_ / ("out_" + std::to_string(size));
    {
      platform::NewFile file;
      ASSERT_EQ(file.open(path.string(), source, size), platform::WriteStatus::ok);
      const std::vector<std::byte> bytes(static_cast<std::size_t>(size), std::byte{7});
      ASSERT_EQ(file.write(bytes), platform::WriteStatus::ok);
      EXPECT_FALSE(fs::exists(path)) << "visible before it is complete";
      fixture::write_file(path, fixture::bytes_of("appeared meanwhile"));
      EXPECT_EQ(file.commit(), platform::WriteStatus::cannot_create);
    }
    EXPECT_EQ(read_file(path), fixture::bytes_of("appeared meanwhile"));
  }
  source.close();
  std::vector<fs::path> left;
  for (const auto& item : fs::directory_iterator(dir_)) left.push_back(item.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"empty.db", "out_33554432", "out_5"}));
}

// An archive's stamp names the file (its number on its volume) and carries
// its change time; still_at() tells the same file at its path from a copy
// renamed over it with every time of the old one.
TEST_F(WindowsFiles, ArchiveStampNamesTheFileAndItsChange) {
  const std::vector<fixture::Entry> entries = {{"a.bin", fixture::asset_data(3000, 9), false, std::nullopt}};
  const std::string archive = write_archive(entries, "stamped.db");
  platform::ArchiveFile file;
  ASSERT_TRUE(file.open(archive)) << file.reason();
  const platform::FileStamp stamp = file.stamp();
  EXPECT_TRUE(stamp.identity.known);
  EXPECT_NE(stamp.changed, 0);
  EXPECT_TRUE(file.unchanged());
  EXPECT_TRUE(file.still_at(archive));

  // A same-size copy with the old times, written beside and renamed in: only
  // the identity and the change time tell it apart.
  const std::string copy = (dir_ / "copy.db").string();
  ASSERT_NE(::CopyFileA(archive.c_str(), copy.c_str(), FALSE), FALSE);
  platform::ArchiveFile other;
  ASSERT_TRUE(other.open(copy));
  EXPECT_NE(other.stamp().identity, stamp.identity);
  EXPECT_FALSE(file.still_at(copy));
  other.close();
  file.close();
  ASSERT_NE(::MoveFileExA(copy.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING), FALSE) << ::GetLastError();
  platform::ArchiveFile again;
  ASSERT_TRUE(again.open(archive));
  EXPECT_EQ(again.stamp().size, stamp.size);
  EXPECT_NE(again.stamp(), stamp);
  EXPECT_NE(again.stamp().identity, stamp.identity);
}

// A valid compressed entry of 4 GiB passes through a window of a few MiB:
// extracting it raises the peak working set by at most 64 MiB. Written to the
// null device, so that no disk is needed.
TEST_F(WindowsFiles, FourGiBEntryExtractsInBoundedMemory) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "skipped: decoding 4 GiB under 32-bit Wine on qemu takes hours";
  constexpr std::uint32_t REAL_SIZE = 0xFFFFFFFFu;
  constexpr SIZE_T BOUND = SIZE_T{64} << 20;
  const fixture::Bytes stream = fixture::lzo_zeros_stream(REAL_SIZE);
  const std::vector<fixture::Record> records = {
      {"big", REAL_SIZE, static_cast<std::uint32_t>(stream.size()), 0, 8, std::nullopt}};
  fixture::ChunkWriter writer;
  writer.chunk(2, stream);
  writer.chunk(1, fixture::table_payload(fixture::encode_records(records), ScrambleVariant::Plain));
  Handle handle(write_bytes(writer.bytes(), "big.db"));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(seek_entry(handle.get(), "big"));

  PROCESS_MEMORY_COUNTERS before{};
  ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before));
  if (before.PeakWorkingSetSize == 0) GTEST_SKIP() << "skipped: this system reports no peak working set";
  std::string nul = "NUL";
  EXPECT_EQ(plugin().ProcessFile(handle.get(), host::PK_EXTRACT, nullptr, nul.data()), 0);
  PROCESS_MEMORY_COUNTERS after{};
  ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after));
  std::printf("[ resident ] peak working set %zu bytes before, %zu after the 4 GiB entry\n",
              static_cast<std::size_t>(before.PeakWorkingSetSize), static_cast<std::size_t>(after.PeakWorkingSetSize));
  // An earlier peak above this extraction's hides it; it is then within that one.
  EXPECT_LE(after.PeakWorkingSetSize, std::max(before.PeakWorkingSetSize, before.WorkingSetSize + BOUND));
  ASSERT_EQ(progress_log().reports.size(), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(progress_log().reports[0].size), REAL_SIZE);
}

// Paths that name no regular file: devices, a pipe, a folder. OpenArchive
// refuses each at once with E_BAD_DATA, without opening it: the pipe's server
// never sees a client. (The server does not wait for one: 32-bit Wine under
// qemu-user does not survive a pending connect, nor a second thread here.)
TEST_F(WindowsFiles, DevicesPipesAndFoldersAreNoArchives) {
  const std::string pipe = "\\\\.\\pipe\\quarvel-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1,
                                           4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string& path : {std::string("NUL"), std::string("CON"), std::string("COM1"),
                                  (dir_ / "NUL").string(), dir_.string(), pipe}) {
    SCOPED_TRACE(path);
    std::string name = path;
    tOpenArchiveData data{};
    data.ArcName = name.data();
    const HANDLE_WCX handle = plugin().OpenArchive(&data);
    if (handle != nullptr) plugin().CloseArchive(handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(data.OpenResult, host::E_BAD_DATA);
  }
  // A server without a waiting connect learns of a client that came and went.
  EXPECT_FALSE(::ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING)) << "the pipe was opened";
  ::CloseHandle(server);
}

#if !defined(_WIN64)
// ---------------------------------------------------------------------------
// 32-bit calling convention. The thunk below pushes the arguments onto a stack
// misaligned on purpose, calls, and reports how far the stack pointer moved
// beyond what a stdcall callee removes. The probe callback records the stack
// pointer it is entered with: a plug-in that realigns at its exports calls it
// with the return address on a 16-byte boundary + 12, whatever the host did.
extern "C" int quarvel_call_stdcall(const void* function, const std::uint32_t* arguments, int count,
                                    int padding, int* stack_drift);
extern "C" int __stdcall quarvel_probe_progress(char* file_name, int size);
extern "C" {
volatile std::uint32_t quarvel_probe_stack = 0;
volatile int quarvel_probe_calls = 0;
}

asm(R"(
    .text
    .globl _quarvel_call_stdcall
_quarvel_call_stdcall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %eax
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    andl $-16, %esp
    subl 20(%ebp), %esp
    movl %esp, %ebx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *%eax
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 24(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _quarvel_probe_progress@8
_quarvel_probe_progress@8:
    movl %esp, _quarvel_probe_stack
    incl _quarvel_probe_calls
    movl $1, %eax
    ret $8
)");

// GoogleTest echoes every failure and skip message through OutputDebugStringA,
// which raises and catches an exception; 32-bit Wine running under qemu-user
// cannot resume after that one and kills the process. The 32-bit test program
// therefore binds the import to a function that drops the text (GoogleTest has
// already printed it).
extern "C" void WINAPI quarvel_drop_debug_string(LPCSTR) {}
extern "C" {
void* quarvel_debug_string_import asm("__imp__OutputDebugStringA@4") =
    reinterpret_cast<void*>(&quarvel_drop_debug_string);
}

struct StackCall {
  int result;
  int drift;
};

// Calls `function` with the arguments pushed so that the stack pointer at the
// call instruction is `misalignment` bytes past a 16-byte boundary.
StackCall call_misaligned(FARPROC function, std::vector<std::uint32_t> arguments, int misalignment) {
  const int count = static_cast<int>(arguments.size());
  const int padding = (64 - misalignment - 4 * count) % 16;
  StackCall call{};
  call.result = quarvel_call_stdcall(reinterpret_cast<const void*>(function), arguments.data(), count, padding,
                                     &call.drift);
  return call;
}

std::uint32_t word(const void* pointer) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)); }

class MisalignedHost : public ScratchTest, public ::testing::WithParamInterface<int> {};

TEST_P(MisalignedHost, EveryExportRemovesItsArgumentsAndRealignsTheStack) {
  const int misalignment = GetParam();
  const std::vector<fixture::Entry> entries = {
      {"a.bin", fixture::asset_data(4000, 11), true, std::nullopt},
      {"b.bin", fixture::asset_data(300, 12), false, std::nullopt},
  };
  const std::string archive = write_archive(entries, "stack.db");
  LoadedModule module;
  ASSERT_NE(module.get(), nullptr);
  auto fn = [&](const char* name) { return ::GetProcAddress(module.get(), name); };
  auto expect_clean = [&](const char* name, const StackCall& call) {
    EXPECT_EQ(call.drift, 0) << name << " left the stack pointer off by " << call.drift;
  };

  std::string arc_name = archive;
  StackCall call = call_misaligned(fn("CanYouHandleThisFile"), {word(arc_name.data())}, misalignment);
  expect_clean("CanYouHandleThisFile", call);
  EXPECT_EQ(call.result, 1);

  call = call_misaligned(fn("GetPackerCaps"), {}, misalignment);
  expect_clean("GetPackerCaps", call);
  EXPECT_EQ(call.result, host::PK_CAPS_BY_CONTENT | host::PK_CAPS_SEARCHTEXT | host::PK_CAPS_HIDE);

  tOpenArchiveData open{};
  open.ArcName = arc_name.data();
  open.OpenMode = host::PK_OM_EXTRACT;
  call = call_misaligned(fn("OpenArchive"), {word(&open)}, misalignment);
  expect_clean("OpenArchive", call);
  const auto handle = static_cast<std::uint32_t>(call.result);
  ASSERT_NE(handle, 0u);

  call = call_misaligned(fn("SetChangeVolProc"), {handle, 0}, misalignment);
  expect_clean("SetChangeVolProc", call);
  call = call_misaligned(fn("SetProcessDataProc"), {handle, word(reinterpret_cast<const void*>(&quarvel_probe_progress))},
                         misalignment);
  expect_clean("SetProcessDataProc", call);

  tHeaderData header{};
  call = call_misaligned(fn("ReadHeader"), {handle, word(&header)}, misalignment);
  expect_clean("ReadHeader", call);
  ASSERT_EQ(call.result, 0);
  EXPECT_STREQ(header.FileName, "a.bin");

  quarvel_probe_calls = 0;
  std::string dest_path = dir_.string() + "\\";
  std::string dest_name = "a.out";
  call = call_misaligned(fn("ProcessFile"), {handle, host::PK_EXTRACT, word(dest_path.data()), word(dest_name.data())},
                         misalignment);
  expect_clean("ProcessFile", call);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(quarvel_probe_calls, 1);
  EXPECT_EQ((quarvel_probe_stack + 4) % 16, 0u) << "the callback was entered on a stack the plug-in did not realign";
  EXPECT_EQ(read_file(dir_ / dest_name), entries[0].data);

  call = call_misaligned(fn("CloseArchive"), {handle}, misalignment);
  expect_clean("CloseArchive", call);
  EXPECT_EQ(call.result, 0);
  plugin().SetProcessDataProc(nullptr, log_progress);
}

INSTANTIATE_TEST_SUITE_P(StackPointerMod16, MisalignedHost, ::testing::Values(0, 4, 8, 12),
                         [](const ::testing::TestParamInfo<int>& param) { return "at" + std::to_string(param.param); });
#endif

}  // namespace
}  // namespace quarvel::test
