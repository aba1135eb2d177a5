// The archive as quarvel-host opens and lists it once: held open by the host,
// listed through the plug-in, and asked whether it is still the version that
// was listed. Trusts the plug-in to follow the host records of this build.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/archive_file.h"
#include "tools/common/plugin_library.h"
#include "tools/host/archive_listing.h"
#include "tools/host/command_context.h"

namespace quarvel::tools {

// The archive opened by the host (for the system's reason when it cannot be)
// and listed through the plug-in, whose handle stays open (back at the start
// of the listing) for the first worker.
struct OpenedListing {
  explicit OpenedListing(const std::string& path) { opened = file.open(path); }
  platform::ArchiveFile file;
  bool opened = false;
  std::string plugin_path;
  std::optional<OpenedArchive> handle;
  std::vector<ListedEntry> entries;

  // Whether the archive is still the version that was opened before it was
  // listed: the open file unchanged (its change time cannot go back), and the
  // path the plug-in opens still naming it, looked at or opened anew. Any
  // handle opened before a "true" reads that version.
  bool still_listed() const;
};

// Fills the listing; an exit status when the archive cannot be listed.
std::optional<int> load_listing(const Context& c, OpenedListing& archive);

}  // namespace quarvel::tools
