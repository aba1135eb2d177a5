// Extraction planning. Folders are checked with lstat one component at a time
// from the destination down, as bsdtar does, and remembered, so that each is
// looked at once however many entries it holds.
#include "tools/host/extraction_plan.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "archive/host_convention.h"
#include "archive/listed_name.h"
#include "tools/common/name_text.h"
#include "tools/common/path_claims.h"
#include "tools/common/patterns.h"

namespace quarvel::tools {
namespace {

namespace fs = std::filesystem;


std::string native(std::string_view relative) {
  std::string out(relative);
  std::replace(out.begin(), out.end(), '/', host_convention::SEPARATOR);
  return out;
}

class Planner {
 public:
  Planner(std::span<const ListedEntry> listing, const PlanOptions& options) : listing_(listing), options_(options) {}

  void add(std::size_t entry) {
    const ListedEntry& listed = listing_[entry];
    // Our plug-in lists safe names already, which this leaves as they are; a
    // foreign plug-in's names are made safe here.
    const std::string relative = safe_relative_name(listed.name, '/');
    const ClaimCheck claim = claims_.claim(relative, listed.folder);
    const auto earlier = files_.find(relative);
    if (!claim.claimed() && !(options_.overwrite && !listed.folder && earlier != files_.end())) {
      return error(entry, claim.refusal);
    }
    if (listed.folder) {
      if (make_folders(entry, relative)) ++plan_.folders;
      return;
    }
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos && !make_folders(entry, relative.substr(0, slash))) return;
    if (earlier != files_.end()) {
      replaced_.push_back(earlier->second);  // --overwrite: the later entry is written instead
    } else if (options_.keep_old_files) {
      std::error_code ec;
      if (fs::symlink_status(options_.destination / relative, ec).type() != fs::file_type::not_found) {
        plan_.notices.push_back({entry, "kept the existing file", false});
        return;
      }
    }
    files_[relative] = entry;
    plan_.jobs.push_back({entry, options_.dest_path, native(relative)});
  }

  ExtractionPlan finish() {
    std::sort(replaced_.begin(), replaced_.end());
    std::erase_if(plan_.jobs, [&](const ExtractionJob& job) {
      return std::binary_search(replaced_.begin(), replaced_.end(), job.entry);
    });
    return std::move(plan_);
  }

 private:
  void error(std::size_t entry, std::string text) { plan_.notices.push_back({entry, std::move(text), true}); }

  // Every folder of `relative` (itself included) as a real folder under the
  // destination; false, with a notice, when one cannot be.
  bool make_folders(std::size_t entry, std::string_view relative) {
    for (std::size_t end = 0; end != std::string_view::npos;) {
      end = relative.find('/', end + 1);
      const std::string prefix(relative.substr(0, end));
      if (folders_.contains(prefix)) continue;
      const fs::path folder = options_.destination / prefix;
      std::error_code ec;
      fs::file_status status = fs::symlink_status(folder, ec);
      if (status.type() == fs::file_type::not_found) {
        fs::create_directory(folder, ec);
        if (ec) {
          error(entry, "cannot create folder " + quoted_name(prefix) + ": " + ec.message());
          return false;
        }
        status = fs::symlink_status(folder, ec);
      }
      if (fs::is_symlink(status)) {
        error(entry, "cannot extract through symlink " + quoted_name(prefix));
        return false;
      }
      if (!fs::is_directory(status)) {
        error(entry, quoted_name(prefix) + " exists and is not a folder");
        return false;
      }
      folders_.insert(prefix);
    }
    return true;
  }

  std::span<const ListedEntry> listing_;
  const PlanOptions& options_;
  ExtractionPlan plan_;
  PathClaims claims_;
  std::unordered_map<std::string, std::size_t> files_;  // path -> the entry written there
  std::unordered_set<std::string> folders_;             // checked or made on disk
  std::vector<std::size_t> replaced_;
};

}  // namespace

Selection select_entries(std::span<const ListedEntry> listing, std::span<const std::string> patterns) {
  Selection selection;
  selection.selected = std::vector<bool>(listing.size(), patterns.empty());
  for (const std::string& pattern : patterns) {
    const bool literal = std::any_of(listing.begin(), listing.end(), [&](const ListedEntry& e) {
      return names_literally(pattern, e.normalized);
    });
    const std::string glob = normalized_name(pattern);
    bool any = false;
    for (std::size_t i = 0; i < listing.size(); ++i) {
      const std::string& name = listing[i].normalized;
      if (literal ? names_literally(pattern, name) : has_wildcard(pattern) && matches_pattern(glob, name)) {
        selection.selected[i] = true;
        any = true;
      }
    }
    if (!any) selection.unmatched.push_back(pattern);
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

}  // namespace quarvel::tools
