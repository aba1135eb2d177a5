// What an extraction will do, decided before any worker starts: which entries
// the patterns select, where each lands (its name's safe relative form),
// which folders are made (never through a symlink found inside the
// destination), which entries collide and which existing files are kept.
// Trusts nothing in the names.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/host/archive_listing.h"
#include "tools/host/parallel_extraction.h"

namespace quarvel::tools {

struct Selection {
  std::vector<bool> selected;          // per listed entry
  std::vector<std::string> unmatched;  // patterns that select nothing
};

// No patterns select everything. A pattern that is exactly the name of an
// entry (or of a folder of entries) is taken literally, so that any listed
// name selects that entry alone; other patterns are globs (matches_pattern).
Selection select_entries(std::span<const ListedEntry> listing, std::span<const std::string> patterns);

// A line for the user about one entry; `error` ones count as failures.
struct Notice {
  std::size_t entry;
  std::string text;  // after "'NAME': "
  bool error;
};

struct PlanOptions {
  std::filesystem::path destination;
  std::string dest_path;  // the destination as the plug-in's DestPath
  bool keep_old_files = false;
  bool overwrite = false;
};

struct ExtractionPlan {
  std::vector<ExtractionJob> jobs;  // in listing order
  std::vector<Notice> notices;      // in listing order
  std::size_t folders = 0;          // folder entries made or found
};

// Makes the folders it needs under the destination as it goes.
ExtractionPlan plan_extraction(std::span<const ListedEntry> listing, const Selection& selection,
                               const PlanOptions& options);

}  // namespace quarvel::tools
