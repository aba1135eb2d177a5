// The mount's folder tree without a live mount: every path a table's names
// make, folders made from the paths below them, each folder's children in
// byte order of their names whatever order they were listed in, and lookups
// by name. Trusts parse_table and the fixture writer for the table.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/file_table.h"
#include "tests/support/fixture_writer.h"
#include "tools/mount/mount_tree.h"

namespace quarvel::test {
namespace {

struct TreeCase {
  const char* name;
  std::vector<std::string> stored;             // in key order
  std::map<std::string, std::string> shown;    // path -> the stored name of a file, "" for a folder
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const TreeCase CASES[] = {
    {"folders_made_from_file_paths",
     {"a\\b\\c.txt", "a\\d.txt", "e.txt"},
     {{"a", ""}, {"a/b", ""}, {"a/b/c.txt", "a\\b\\c.txt"}, {"a/d.txt", "a\\d.txt"}, {"e.txt", "e.txt"}}},
    // Listed by key, the whole path's bytes, so "a-b.txt" comes before the
    // folder "a" of "a\\x.txt": shown in the byte order of the names alone.
    {"byte_order_not_listing_order",
     {"a-b.txt", "a\\x.txt", "z.txt"},
     {{"a", ""}, {"a/x.txt", "a\\x.txt"}, {"a-b.txt", "a-b.txt"}, {"z.txt", "z.txt"}}},
    {"folder_entries_and_an_empty_folder",
     {"d\\", "d\\f", "e\\"},
     {{"d", ""}, {"d/f", "d\\f"}, {"e", ""}}},
    {"deep_path_then_one_beside_it",
     {"x\\y\\z\\w.txt", "x\\y.txt"},
     {{"x", ""}, {"x/y", ""}, {"x/y/z", ""}, {"x/y/z/w.txt", "x\\y\\z\\w.txt"}, {"x/y.txt", "x\\y.txt"}}},
    // Far more folders than entries.
    {"one_entry_many_folders_deep",
     {"1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12\\f"},
     {{"1", ""}, {"1/2", ""}, {"1/2/3", ""}, {"1/2/3/4", ""}, {"1/2/3/4/5", ""}, {"1/2/3/4/5/6", ""},
      {"1/2/3/4/5/6/7", ""}, {"1/2/3/4/5/6/7/8", ""}, {"1/2/3/4/5/6/7/8/9", ""}, {"1/2/3/4/5/6/7/8/9/10", ""},
      {"1/2/3/4/5/6/7/8/9/10/11", ""}, {"1/2/3/4/5/6/7/8/9/10/11/12", ""},
      {"1/2/3/4/5/6/7/8/9/10/11/12/f", "1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12\\f"}}},
};

FileTable table_of(const std::vector<std::string>& stored) {
  std::vector<fixture::Record> records;
  for (const std::string& name : stored) records.push_back({name, 0, 0, 0, 0, {}});
  return parse_table(fixture::encode_records(records));
}

// Walks the tree from `folder` and checks each folder's children on the way.
void walk(const mount::MountTree& tree, const mount::Node& folder, const std::string& path,
          std::map<std::string, std::string>& seen) {
  std::uint32_t subfolders = 0;
  std::string_view previous;
  for (const std::uint32_t number : tree.children(folder)) {
    const mount::Node& child = tree[number];
    const std::string child_path = path.empty() ? std::string(child.name) : path + "/" + std::string(child.name);
    SCOPED_TRACE(child_path);
    EXPECT_LT(previous, child.name) << "children out of byte order, or twice";
    previous = child.name;
    EXPECT_EQ(child.name.data()[child.name.size()], '\0');
    EXPECT_EQ(&tree[child.parent], &folder);
    EXPECT_EQ(tree.child(folder, child.name), &child);
    if (child.folder) {
      ++subfolders;
      seen[child_path] = "";
      walk(tree, child, child_path, seen);
    } else {
      seen[child_path] = std::string(child.table_name());
    }
  }
  EXPECT_EQ(folder.subfolders, subfolders) << path;
  EXPECT_EQ(tree.child(folder, "absent"), nullptr);
  EXPECT_EQ(tree.child(folder, ""), nullptr);
}

class MountTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(MountTreeTest, ShowsEveryPathOnceInNameOrder) {
  const FileTable table = table_of(GetParam().stored);
  const mount::MountTree tree(table, [](std::string_view name, std::string_view reason) {
    ADD_FAILURE() << "hid '" << name << "': " << reason;
  });
  const mount::Node& root = tree[mount::MountTree::ROOT];
  ASSERT_TRUE(root.folder);
  EXPECT_EQ(root.parent, mount::MountTree::ROOT);
  std::map<std::string, std::string> seen;
  walk(tree, root, "", seen);
  EXPECT_EQ(seen, GetParam().shown);
  EXPECT_EQ(tree.size(), GetParam().shown.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Tables, MountTreeTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<TreeCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace quarvel::test
