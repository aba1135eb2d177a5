// What an extraction will do, decided before anything is made: which entries
// the patterns select, where each lands (its name's safe relative form),
// which entries collide, and which folders below the destination are needed.
// Making those folders (never through a symlink found inside the
// destination) and keeping existing files is a step of its own, taken only
// once the destination is there. Trusts nothing in the names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/host/archive_listing.h"
#include "tools/host/destination_folder.h"
#include "tools/host/parallel_extraction.h"

namespace quarvel::tools {

struct Selection {
  std::vector<bool> selected;          // per listed entry
  std::vector<std::string> unmatched;  // patterns that select nothing
};

// No patterns select everything. A pattern that is exactly the name of an
// entry (or of a folder of entries) is taken literally, so that any listed
// name selects that entry alone; other patterns are globs (NamePattern).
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
  std::filesystem::path archive{};  // the archive being read: no entry may replace it
};

// The destination itself, as a job's folder.
inline constexpr std::size_t NO_FOLDER = SIZE_MAX;

struct NeededFolder {
  std::string relative;           // below the destination, '/'-separated
  std::size_t above = NO_FOLDER;  // the folder holding it, earlier in the list
};

struct ExtractionPlan {
  std::vector<ExtractionJob> jobs;       // in listing order
  std::vector<std::size_t> job_folders;  // per job, its folder in `needed`
  std::vector<Notice> notices;           // in listing order
  std::vector<NeededFolder> needed;      // each after the folder above it
  // Folder entries, as (entry, its folder in `needed`).
  std::vector<std::pair<std::size_t, std::size_t>> folder_entries;
  std::size_t folders = 0;  // folder entries made or found, once make_folders has run
};

// Decides, and looks at nothing on disk.
ExtractionPlan plan_extraction(std::span<const ListedEntry> listing, const Selection& selection,
                               const PlanOptions& options);

// Whether the plan writes or makes anything at all.
bool has_work(const ExtractionPlan& plan) noexcept;

// Makes the plan's folders under the destination (which must exist), and
// with keep_old_files keeps each file that is there: the entries refused or
// kept leave the jobs for a notice, in listing order.
void make_folders(ExtractionPlan& plan, const DestinationFolder& destination, const PlanOptions& options);

}  // namespace quarvel::tools
