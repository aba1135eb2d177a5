// The collision rule: in listing order the first entry on a path keeps it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "names/path_claims.h"

namespace quarvel::test {
namespace {

// One call to PathClaims::claim and the answer it must give.
struct Claim {
  std::string relative;
  // True when the path is claimed as a folder entry rather than a file.
  bool folder;
  // The expected result of claimed(), not an input.
  bool claimed;
};

struct ClaimCase {
  // Becomes the test's name through the generator below, so it may hold only letters, digits and
  // underscores.
  const char* what;
  std::vector<Claim> claims;  // made in this order on one PathClaims
};

class PathClaimsTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(PathClaimsTest, KeepsTheFirstEntryOnEachPath) {
  // A fresh PathClaims for each case, so no case's claims affect another's.
  PathClaims claims;
  for (const Claim& c : GetParam().claims) {
    const ClaimCheck check = claims.claim(c.relative, c.folder);
    // refusal may be null when the claim succeeds, hence the "claimed" fallback in the message.
    EXPECT_EQ(check.claimed(), c.claimed) << c.relative << ": " << (check.refusal ? check.refusal : "claimed");
  }
}

// Folders may be claimed again and again (FoldersMerge), but a file path never can, and "ab"
// implies no folder "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, PathClaimsTest,
    ::testing::Values(
        ClaimCase{"DistinctFiles", {{"a/b.txt", false, true}, {"a/c.txt", false, true}, {"b.txt", false, true}}},
        ClaimCase{"SameFileTwice", {{"a/b.txt", false, true}, {"a/b.txt", false, false}}},
        ClaimCase{"FileOnImpliedFolder", {{"a/b.txt", false, true}, {"a", false, false}}},
        ClaimCase{"FileOnFolderEntry", {{"a", true, true}, {"a", false, false}}},
        ClaimCase{"FolderOnFile", {{"a", false, true}, {"a", true, false}}},
        ClaimCase{"FileBelowFile", {{"a", false, true}, {"a/b.txt", false, false}}},
        ClaimCase{"DeepBelowFile", {{"a/b", false, true}, {"a/b/c/d", false, false}, {"a/c/d", false, true}}},
        ClaimCase{"FoldersMerge", {{"a", true, true}, {"a/b", true, true}, {"a", true, true}, {"a/b/c", false, true}}},
        ClaimCase{"FolderEntryAfterItsFiles", {{"a/b/c", false, true}, {"a/b", true, true}, {"a", true, true}}},
        ClaimCase{"PrefixNamesAreNotFolders", {{"ab", false, true}, {"a/b", false, true}, {"a", true, true}}}),
    [](const ::testing::TestParamInfo<ClaimCase>& param) { return std::string(param.param.what); });

}  // namespace
}  // namespace quarvel::test
