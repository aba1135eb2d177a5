// The files one extraction run has created, by identity (volume and file
// number), so that a later entry whose name the system takes for one of them
// (Windows folds case and answers to 8.3 short names) is refused as a
// collision instead of replacing the first entry's bytes. Shared by the
// workers. One header; the identity is read by created_files_*.cpp.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace quarvel::tools {

class CreatedFiles {
 public:
  // Why no file may be written at `path`: what is there is a file this run
  // created for an earlier entry. Empty otherwise.
  std::string refusal(const std::string& path) const;
  // Records the file now at `path` as one this run created.
  void add(const std::string& path);

 private:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;
  // The identity of the file at path, without following a link there; false
  // when nothing is there or the system tells none.
  static bool identity_of(const std::string& path, Identity& identity);

  mutable std::mutex mutex_;
  std::set<Identity> files_;
};

}  // namespace quarvel::tools
