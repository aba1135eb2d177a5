// Helpers shared by the plug-in tests. Trusts the fixture writer for archive
// bytes and the loader for the exports.
#include "tests/plugin/plugin_under_test.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace quarvel::test {

namespace fs = std::filesystem;

const HostExpectations& expected_host() {
#if defined(_WIN32)
  // Windows hosts: MS-DOS time 2000-01-01 01:01:00, DOS attributes, names as stored.
  static const HostExpectations host{0x28210820, 0x10, 0x20, sizeof(void*) == 8 ? 584u : 572u, '\\'};
#else
  // The Linux host: Unix seconds, Unix modes, '/' names, a packed 576-byte record.
  static const HostExpectations host{946688460, 040755, 0100644, 576u, '/'};
#endif
  return host;
}

std::string listed_name(std::string_view table_name) {
  std::string name(table_name);
  if (expected_host().separator == '/') {
    if (!name.empty() && name.back() == '\\') name.pop_back();
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
  }
  return name;
}

std::string plugin_path() {
  // The build passes the path; the environment may point elsewhere (a DLL run under Wine).
  if (const char* from_environment = std::getenv("QUARVEL_PLUGIN")) return from_environment;
  return QUARVEL_PLUGIN_PATH;
}

const tools::WcxPlugin& plugin() {
  static const auto loaded = std::make_unique<tools::WcxPlugin>(plugin_path());
  return *loaded;
}

void ScratchTest::SetUp() {
  std::random_device random;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("quarvel-") + info->name() + "-" + std::to_string(random());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  dir_ = fs::temp_directory_path() / name;
  fs::create_directories(dir_);
}

void ScratchTest::TearDown() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ScratchTest::write_archive(std::span<const fixture::Entry> entries, const std::string& file_name,
                                       const fixture::ArchiveOptions& options) {
  return write_bytes(fixture::build_archive(entries, options).bytes, file_name);
}

std::string ScratchTest::write_bytes(std::span<const std::byte> bytes, const std::string& file_name) {
  const fs::path path = dir_ / file_name;
  fixture::write_file(path, bytes);
  return path.string();
}

Handle::Handle(const std::string& path) {
  std::string arc_name = path;
  tOpenArchiveData data{};
  data.ArcName = arc_name.data();
  data.OpenMode = host::PK_OM_EXTRACT;
  handle_ = plugin().OpenArchive(&data);
}

Handle::~Handle() { plugin().CloseArchive(handle_); }

bool seek_entry(HANDLE_WCX handle, std::string_view table_name) {
  // Two passes: the listing rewinds after its end.
  const std::string wanted = listed_name(table_name);
  for (int pass = 0; pass < 2; ++pass) {
    tHeaderData header{};
    while (plugin().ReadHeader(handle, &header) == 0) {
      if (wanted == header.FileName) return true;
      plugin().ProcessFile(handle, host::PK_SKIP, nullptr, nullptr);
    }
  }
  return false;
}

void rewind_listing(HANDLE_WCX handle) {
  tHeaderData header{};
  while (plugin().ReadHeader(handle, &header) == 0) plugin().ProcessFile(handle, host::PK_SKIP, nullptr, nullptr);
}

namespace {
ProgressLog recorded;
}

int second_callback_calls = 0;

ProgressLog& progress_log() { return recorded; }

void reset_progress_log(int answer) {
  recorded = ProgressLog{};
  recorded.answer = answer;
  second_callback_calls = 0;
}

extern "C" int WCX_API log_progress(char* file_name, int size) {
  recorded.reports.push_back({file_name != nullptr ? file_name : "(null)", size});
  return recorded.answer;
}

extern "C" int WCX_API log_progress_second(char*, int) {
  ++second_callback_calls;
  return 1;
}

std::vector<std::byte> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

}  // namespace quarvel::test
