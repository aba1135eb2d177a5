// The eight exports: host records in, calls on DbArchive, host result codes
// out. Every body runs inside one guard, so no exception leaves an export.
#include <cstring>
#include <new>
#include <string>

#include "access/db_archive.h"
#include "archive/format_error.h"
#include "plugin/entry_operations.h"
#include "plugin/exports.h"
#include "plugin/header_record.h"
#include "plugin/host_records.h"
#include "plugin/progress_slot.h"
#include "platform/new_file.h"

using namespace quarvel;
using namespace quarvel::host;
using namespace quarvel::plugin;

namespace {

constexpr int PACKER_CAPS = PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT | PK_CAPS_HIDE;
// Every name the table holds fits the header record with its terminator.
static_assert(MAX_NAME_LENGTH + 1 <= NAME_FIELD_SIZE);

// Every fault and write outcome against its host code, with no default: a new
// value does not compile until it is mapped here.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr int host_code(Fault fault) noexcept {
  switch (fault) {
    case Fault::flag_field:
    case Fault::offset_field:
    case Fault::seek:
    case Fault::too_many_seeks:
    case Fault::unpacked_index:
    case Fault::table_chunk_too_short:
    case Fault::table_chunk_too_large:
    case Fault::table_too_large:
    case Fault::entry_length:
    case Fault::entry_too_short:
    case Fault::bad_index:
    case Fault::bitstack:
    case Fault::bad_compressed_data: return E_BAD_DATA;
    // A missing entry, an archive that cannot be reopened and a region that
    // cannot be mapped stay apart.
    case Fault::no_such_file: return E_BAD_DATA;
    case Fault::cannot_open_file: return E_EOPEN;
    case Fault::cannot_map_region: return E_EREAD;
  }
  return E_BAD_DATA;  // no value of Fault
}

constexpr int host_code(platform::WriteStatus status) noexcept {
  switch (status) {
    case platform::WriteStatus::ok: return 0;
    case platform::WriteStatus::cannot_create: return E_ECREATE;
    case platform::WriteStatus::short_write: return E_EWRITE;
  }
  return E_EWRITE;  // no value of WriteStatus
}
#pragma GCC diagnostic pop

template <typename Body>
int guarded(Body body) noexcept {
  try {
    return body();
  } catch (const FormatError& e) {
    return host_code(e.fault());
  } catch (const std::bad_alloc&) {
    return E_NO_MEMORY;
  } catch (...) {
    return E_BAD_DATA;
  }
}

// The callback in the slot, told of one entry; false when it asks to stop.
bool report_goes_on(const std::string& name, const TableEntry& entry) {
  const tProcessDataProc report = progress_callback();
  return report == nullptr || report(const_cast<char*>(name.c_str()), static_cast<int>(entry.real_size)) != 0;
}

// Extraction or test of the current entry: check the archive file, read or
// write, report. The file stays open until the report is made. A test reports
// the destination when the host names one, else the entry's listed name.
int process_current(DbArchive& archive, int operation, const char* dest_path, const char* dest_name) {
  const TableEntry& entry = archive.current_entry();
  platform::ArchiveFile fresh;  // where the archive is not held between calls
  const platform::ArchiveFile& file = archive.checked_file(fresh);
  const std::string destination = dest_name == nullptr ? std::string(archive.current_listed_name())
                                                       : std::string(dest_path != nullptr ? dest_path : "") + dest_name;
  int result = 0;
  if (operation == PK_TEST) {
    test_entry(file, entry);
  } else {
    result = host_code(extract_entry(file, entry, destination));
  }
  return report_goes_on(destination, entry) ? result : E_EABORTED;
}

}  // namespace

extern "C" {

QUARVEL_EXPORT HANDLE_WCX WCX_API OpenArchive(tOpenArchiveData* ArchiveData) {
  if (ArchiveData == nullptr) return nullptr;
  std::unique_ptr<DbArchive> archive;
  if (ArchiveData->ArcName != nullptr) archive = open_db_archive(ArchiveData->ArcName);
  if (!archive) {
    ArchiveData->OpenResult = E_BAD_DATA;
    return nullptr;
  }
  return archive.release();
}

QUARVEL_EXPORT int WCX_API ReadHeader(HANDLE_WCX hArcData, tHeaderData* HeaderData) {
  if (HeaderData == nullptr) return E_BAD_DATA;
  std::memset(HeaderData, 0, sizeof *HeaderData);
  auto* archive = static_cast<DbArchive*>(hArcData);
  if (archive == nullptr) return E_BAD_DATA;
  return guarded([&] {
    // A path too long for the record refuses every entry and leaves the listing where it is.
    if (!archive->listing_at_end() && archive->archive_path().size() + 1 > NAME_FIELD_SIZE) return E_BAD_DATA;
    if (!archive->next_entry()) return E_END_ARCHIVE;
    const std::string& path = archive->archive_path();
    std::memcpy(HeaderData->ArcName, path.data(), path.size());
    describe_entry(archive->current_name(), archive->current_listed_name(), *HeaderData);
    HeaderData->PackSize = static_cast<int>(archive->current_entry().compressed_size);
    HeaderData->UnpSize = static_cast<int>(archive->current_entry().real_size);
    return 0;
  });
}

QUARVEL_EXPORT int WCX_API ProcessFile(HANDLE_WCX hArcData, int Operation, char* DestPath,
                                       char* DestName) {
  auto* archive = static_cast<DbArchive*>(hArcData);
  if (archive == nullptr) return E_BAD_DATA;
  if (Operation != PK_EXTRACT && Operation != PK_TEST) return 0;
  // The host always names the file to extract; without a name there is nothing to create.
  if (Operation == PK_EXTRACT && DestName == nullptr) return E_ECREATE;
  return guarded([&] { return process_current(*archive, Operation, DestPath, DestName); });
}

QUARVEL_EXPORT int WCX_API CloseArchive(HANDLE_WCX hArcData) {
  delete static_cast<DbArchive*>(hArcData);
  return 0;
}

QUARVEL_EXPORT void WCX_API SetChangeVolProc(HANDLE_WCX, tChangeVolProc) {}

QUARVEL_EXPORT void WCX_API SetProcessDataProc(HANDLE_WCX, tProcessDataProc pProcessDataProc) {
  set_progress_callback(pProcessDataProc);
}

QUARVEL_EXPORT int WCX_API CanYouHandleThisFile(char*) { return 1; }

QUARVEL_EXPORT int WCX_API GetPackerCaps() { return PACKER_CAPS; }

}  // extern "C"
