// quarvel-host list: the listing as a table, bare names or one JSON document.
// Trusts nothing in the names: each is escaped for where it is written.
#include <cstdint>
#include <iomanip>

#include "names/host_convention.h"
#include "tools/common/name_text.h"
#include "tools/host/command_run.h"

namespace quarvel::tools {

int list_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  std::ostream& out = c.io.out;
  switch (c.options.format) {
    case ListFormat::names:
      // Folders end in a separator, as tar lists them ('/' here, '\' on Windows).
      for (const ListedEntry& e : archive.entries) {
        out << printable(e.name);
        if (e.folder && !e.name.ends_with(host_convention::SEPARATOR)) out << host_convention::SEPARATOR;
        out << "\n";
      }
      break;
    case ListFormat::json: {
      out << "{\"archive\":" << json_quoted(c.options.archive) << ",\"entries\":[";
      const char* separator = "\n";
      for (const ListedEntry& e : archive.entries) {
        out << separator << "{\"name\":" << json_quoted(e.name) << ",\"folder\":" << (e.folder ? "true" : "false")
            << ",\"size\":" << e.size << ",\"packed_size\":" << e.packed_size
            << ",\"compressed\":" << (e.compressed() ? "true" : "false") << "}";
        separator = ",\n";
      }
      out << "\n]}\n";
      break;
    }
    case ListFormat::table: {
      out << std::setw(12) << "Packed" << std::setw(12) << "Unpacked" << "  Folder  Name\n";
      std::size_t files = 0;
      std::uint64_t unpacked = 0;
      for (const ListedEntry& e : archive.entries) {
        out << std::setw(12) << e.packed_size << std::setw(12) << e.size << "  " << (e.folder ? "yes   " : "      ")
            << "  " << printable(e.name) << "\n";
        if (!e.folder) {
          ++files;
          unpacked += e.size;
        }
      }
      // -q: the listing asked for, without the summary line.
      if (c.options.quiet) break;
      out << counted(files, "file", "files") << ", " << counted(archive.entries.size() - files, "folder", "folders")
          << ", " << counted(unpacked, "byte", "bytes") << " unpacked\n";
      break;
    }
  }
  return output_status(out, c.io.err, EXIT_DONE);
}

}  // namespace quarvel::tools
