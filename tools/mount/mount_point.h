// Whether a path may be mounted on: a folder, and an empty one unless the user
// said otherwise. Trusts nothing about the path; the check is made just before
// mounting, so what it says can still change (as for every mounter).
#pragma once
#include <optional>
#include <string>

namespace quarvel::mount {

// Why `path` cannot be mounted on, as the end of a sentence naming it ("is not
// a folder (Not a directory)"), or nothing when it can.
std::optional<std::string> mount_point_refusal(const std::string& path, bool allow_nonempty);

}  // namespace quarvel::mount
