// Extraction planning, then the folders. The plan claims each entry's path
// and names each folder it needs once, however many entries it holds; the
// folders are then made from the destination down, as bsdtar does, and an
// entry below one that cannot be had is refused with that folder's reason.
#include "tools/host/extraction_plan.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "names/host_convention.h"
#include "names/path_claims.h"
#include "names/patterns.h"
#include "names/safe_name.h"

namespace quarvel::tools {
namespace {

namespace fs = std::filesystem;

std::string native(std::string relative) {
  if constexpr (host_convention::SEPARATOR != '/') {
    std::replace(relative.begin(), relative.end(), '/', host_convention::SEPARATOR);
  }
  return relative;
}

// Moves a job that stays to its place among those kept so far.
void keep(ExtractionPlan& plan, std::size_t job, std::size_t place) {
  if (place == job) return;
  plan.jobs[place] = std::move(plan.jobs[job]);
  plan.job_folders[place] = plan.job_folders[job];
}

class Planner {
 public:
  Planner(std::span<const ListedEntry> listing, const PlanOptions& options) : listing_(listing), options_(options) {
    claims_.reserve(listing.size());
    plan_.jobs.reserve(listing.size());
    plan_.job_folders.reserve(listing.size());
  }

  void add(std::size_t entry) {
    const ListedEntry& listed = listing_[entry];
    // Our plug-in lists safe names already, which this leaves as they are; a
    // foreign plug-in's names are made safe here.
    std::string relative = safe_relative_name(listed.name, '/');
    if (const ClaimCheck claim = claims_.claim(relative, listed.folder); !claim.claimed()) {
      const auto earlier = listed.folder ? files_.end() : files_.find(relative);
      if (earlier == files_.end()) return error(entry, claim.refusal);
      replaced_.push_back(earlier->second);  // --last-wins: the later entry is written instead
    }
    if (listed.folder) {
      plan_.folder_entries.emplace_back(entry, need(relative));
      return;
    }
    const std::size_t slash = relative.rfind('/');
    plan_.job_folders.push_back(slash == std::string::npos ? NO_FOLDER
                                                           : need(std::string_view(relative).substr(0, slash)));
    if (options_.overwrite) files_[relative] = entry;
    plan_.jobs.push_back({entry, native(std::move(relative))});
  }

  ExtractionPlan finish() {
    std::sort(replaced_.begin(), replaced_.end());
    std::size_t kept = 0;
    for (std::size_t job = 0; job < plan_.jobs.size(); ++job) {
      if (!std::binary_search(replaced_.begin(), replaced_.end(), plan_.jobs[job].entry)) keep(plan_, job, kept++);
    }
    plan_.jobs.resize(kept);
    plan_.job_folders.resize(kept);
    return std::move(plan_);
  }

 private:
  void error(std::size_t entry, std::string text) { plan_.notices.push_back({entry, std::move(text), true}); }

  // The folder's place in plan_.needed, added there after the folders above it.
  std::size_t need(std::string_view folder) {
    if (folder == last_folder_) return last_index_;
    std::size_t index = 0;
    if (const auto at = folder_index_.find(folder); at != folder_index_.end()) {
      index = at->second;
    } else {
      const std::size_t slash = folder.rfind('/');
      const std::size_t above = slash == std::string_view::npos ? NO_FOLDER : need(folder.substr(0, slash));
      index = plan_.needed.size();
      plan_.needed.push_back({std::string(folder), above});
      folder_index_.emplace(std::string(folder), index);
    }
    last_folder_ = folder;
    last_index_ = index;
    return index;
  }

  std::span<const ListedEntry> listing_;
  const PlanOptions& options_;
  ExtractionPlan plan_;
  PathClaims claims_;
  std::unordered_map<std::string, std::size_t, PathHash, std::equal_to<>> files_;  // --last-wins: path -> its entry
  std::unordered_map<std::string, std::size_t, PathHash, std::equal_to<>> folder_index_;  // into plan_.needed
  std::string last_folder_;  // the folder asked for last: entries come folder by folder
  std::size_t last_index_ = NO_FOLDER;
  std::vector<std::size_t> replaced_;
};

}  // namespace

Selection select_entries(std::span<const ListedEntry> listing, std::span<const std::string> patterns) {
  Selection selection;
  selection.selected = std::vector<bool>(listing.size(), patterns.empty());
  if (patterns.empty()) return selection;
  std::vector<std::string> names;  // as patterns see them
  names.reserve(listing.size());
  for (const ListedEntry& e : listing) names.push_back(normalized_name(e.name));
  for (const std::string& written : patterns) {
    const NamePattern pattern(written);
    const bool literal =
        std::any_of(names.begin(), names.end(), [&](const std::string& name) { return pattern.names(name); });
    bool any = false;
    for (std::size_t i = 0; i < listing.size(); ++i) {
      const std::string& name = names[i];
      if (literal ? pattern.names(name) : pattern.matches(name)) {
        selection.selected[i] = true;
        any = true;
      }
    }
    if (!any) selection.unmatched.push_back(written);
  }
  return selection;
}

ExtractionPlan plan_extraction(std::span<const ListedEntry> listing, const Selection& selection,
                               const PlanOptions& options) {
  Planner planner(listing, options);
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (selection.selected[i]) planner.add(i);
  }
  return planner.finish();
}

bool has_work(const ExtractionPlan& plan) noexcept { return !plan.jobs.empty() || !plan.folder_entries.empty(); }

void make_folders(ExtractionPlan& plan, const DestinationFolder& destination, const PlanOptions& options) {
  // A folder below one that cannot be had is refused for the same reason.
  std::vector<std::string> refusals(plan.needed.size());
  std::vector<bool> found(plan.needed.size(), false);
  for (std::size_t i = 0; i < plan.needed.size(); ++i) {
    const std::size_t above = plan.needed[i].above;
    if (above != NO_FOLDER && !refusals[above].empty()) {
      refusals[i] = refusals[above];
      continue;
    }
    bool there = false;
    refusals[i] = destination.make_folder(plan.needed[i].relative, there);
    found[i] = there;
  }
  for (const auto& [entry, folder] : plan.folder_entries) {
    if (refusals[folder].empty()) {
      ++plan.folders;
    } else {
      plan.notices.push_back({entry, refusals[folder], true});
    }
  }
  std::size_t kept = 0;
  for (std::size_t job = 0; job < plan.jobs.size(); ++job) {
    const std::size_t folder = plan.job_folders[job];
    const std::size_t entry = plan.jobs[job].entry;
    if (folder != NO_FOLDER && !refusals[folder].empty()) {
      plan.notices.push_back({entry, refusals[folder], true});
      continue;
    }
    // Only a folder that was there may hold a file already.
    if (folder == NO_FOLDER || found[folder]) {
      const fs::path target = options.destination / plan.jobs[job].dest_name;
      std::error_code ec;
      const fs::file_type there = fs::symlink_status(target, ec).type();
      if (there == fs::file_type::regular && !options.archive.empty() && fs::equivalent(target, options.archive, ec)) {
        plan.notices.push_back({entry, "would overwrite the archive", true});
        continue;
      }
      if (options.keep_old_files && there != fs::file_type::not_found) {
        plan.notices.push_back({entry, "kept the existing file", false});
        continue;
      }
    }
    plan.jobs[job].in_new_folder = folder != NO_FOLDER && !found[folder];
    keep(plan, job, kept++);
  }
  plan.jobs.resize(kept);
  plan.job_folders.resize(kept);
  std::stable_sort(plan.notices.begin(), plan.notices.end(),
                   [](const Notice& a, const Notice& b) { return a.entry < b.entry; });
}

}  // namespace quarvel::tools
