// The mount's tree and the host's extraction plan put the same entries on the
// same paths and refuse the same ones: one table of names that collide once
// made safe, checked against both, without a live mount. Table names are
// given in key order (lower-case, unsigned byte order), as both walk them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/file_table.h"
#include "names/host_convention.h"
#include "names/safe_name.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/scratch_folder.h"
#include "tools/host/extraction_plan.h"
#include "tools/mount/mount_tree.h"

namespace quarvel::test {
namespace {

struct CollisionCase {
  const char* name;
  std::vector<std::string> stored;  // in key order
  // The later comers that lose their path, under each system's name rules.
  std::vector<std::string> refused_on_linux;
  std::vector<std::string> refused_on_windows;

  const std::vector<std::string>& refused() const {
    return THIS_SYSTEM == NameRules::WINDOWS ? refused_on_windows : refused_on_linux;
  }
};

void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

const CollisionCase CASES[] = {
    {"distinct_names", {"a\\b.txt", "a\\c.txt", "d.txt"}, {}, {}},
    {"one_name_after_dot_dot", {"a\\..\\f", "f"}, {"f"}, {"f"}},
    {"leading_separator_and_drive", {"\\x", "c:\\x", "x"}, {"c:\\x", "x"}, {"c:\\x", "x"}},
    {"drive_after_dot_dot", {"a\\..\\c:x", "x"}, {"x"}, {"x"}},
    {"device_word_and_its_safe_form", {"co_", "con"}, {}, {"con"}},
    {"trailing_dot_and_underscore", {"a.", "a_"}, {}, {"a_"}},
    {"file_then_entry_below_it", {"x", "x\\y"}, {"x\\y"}, {"x\\y"}},
    {"file_then_entry_deep_below_it", {"x", "x\\y\\z"}, {"x\\y\\z"}, {"x\\y\\z"}},
    {"file_then_folder_entry_of_its_path", {"d", "d\\"}, {"d\\"}, {"d\\"}},
    {"folder_then_file_of_its_path", {"d\\", "d\\..\\d"}, {"d\\..\\d"}, {"d\\..\\d"}},
    {"file_on_a_folder_made_by_a_path", {"d\\e\\f", "d\\e\\g\\..\\..\\e"}, {"d\\e\\g\\..\\..\\e"},
     {"d\\e\\g\\..\\..\\e"}},
    {"folder_entries_merge", {"d\\", "d\\f", "e\\..\\d\\"}, {}, {}},
};


FileTable table_of(const std::vector<std::string>& stored) {
  std::vector<fixture::Record> records;
  for (const std::string& name : stored) records.push_back({name, 0, 0, 0, 0, {}});
  return parse_table(fixture::encode_records(records));
}

class CollisionRules : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(CollisionRules, TheMountHidesTheLaterComers) {
  const FileTable table = table_of(GetParam().stored);
  std::vector<std::string> hidden;
  const mount::MountTree tree(table, [&](std::string_view name, std::string_view) { hidden.emplace_back(name); });
  EXPECT_EQ(hidden, GetParam().refused());
}

TEST_P(CollisionRules, TheHostPlanRefusesTheSameOnes) {
  std::vector<tools::ListedEntry> listing;
  for (const std::string& name : GetParam().stored) {
    tools::ListedEntry entry;
    entry.name = host_convention::listed_form(name);
    entry.folder = host_convention::is_stored_folder(name);
    listing.push_back(entry);
  }
  const ScratchFolder destination;
  const tools::PlanOptions options{destination.path(), destination.path().string() + "/", false, false};
  const tools::ExtractionPlan plan = plan_extraction(listing, select_entries(listing, {}), options);
  std::vector<std::string> refused;
  for (const tools::Notice& notice : plan.notices) {
    if (notice.error) refused.push_back(GetParam().stored[notice.entry]);
  }
  EXPECT_EQ(refused, GetParam().refused());
}

INSTANTIATE_TEST_SUITE_P(Names, CollisionRules, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<CollisionCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace quarvel::test
