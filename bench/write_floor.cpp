// The floor of extracting a tree, for scripts/bench-host.sh: creates, writes
// and closes the files a manifest names, from memory, in one thread or in N,
// each thread its own contiguous slice of the list under its own folder
// DEST/N, so no two threads share a folder. Trusts the manifest (one
// "SIZE PATH" a line, relative paths, as `find -printf '%s %P\n'` writes it).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/write_whole.h"

namespace {

struct File {
  std::size_t size = 0;
  std::string path;
};

std::vector<File> read_manifest(const char* manifest) {
  std::ifstream in(manifest);
  if (!in) throw std::runtime_error(std::string("cannot read ") + manifest);
  std::vector<File> files;
  File f;
  while (in >> f.size && in.get() == ' ' && std::getline(in, f.path)) files.push_back(f);
  return files;
}

// Makes each folder on the way to `path` once (the set remembers them), as an extractor must.
void make_parents(const std::string& root, const std::string& path, std::unordered_set<std::string>& made) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = root + path.substr(0, slash);
    if (made.count(folder)) continue;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + folder);
    made.insert(std::move(folder));
  }
}

void write_slice(const std::vector<File>& files, std::size_t begin, std::size_t end, const std::string& root,
                 const std::vector<std::byte>& bytes) {
  std::unordered_set<std::string> made;
  for (std::size_t i = begin; i < end; ++i) {
    make_parents(root, files[i].path, made);
    quarvel::bench::write_whole(root + files[i].path, bytes.data(), files[i].size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) < 1) {
    std::fprintf(stderr, "usage: quarvel_write_floor MANIFEST DEST THREADS\n");
    return 2;
  }
  try {
    const std::vector<File> files = read_manifest(argv[1]);
    const std::string dest = std::string(argv[2]) + "/";
    const auto threads = static_cast<std::size_t>(std::atoi(argv[3]));
    std::size_t largest = 0;
    for (const File& f : files) largest = std::max(largest, f.size);
    std::vector<std::byte> bytes(largest);  // what is written does not change the cost; touched once here
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 131 + (i >> 9));

    if (threads == 1) {
      write_slice(files, 0, files.size(), dest, bytes);
      return 0;
    }
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      const std::string root = dest + std::to_string(t) + "/";
      if (::mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + root);
      workers.emplace_back([&, t, root] {
        try {
          write_slice(files, files.size() * t / threads, files.size() * (t + 1) / threads, root, bytes);
        } catch (...) {
          failures[t] = std::current_exception();
        }
      });
    }
    for (std::thread& w : workers) w.join();
    for (const std::exception_ptr& e : failures)
      if (e) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarvel_write_floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
