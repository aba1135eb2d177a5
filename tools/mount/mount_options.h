// quarvel-mount's command line, read before libfuse sees any of it: our own
// options and operands, with one-line errors, and the FUSE options passed on
// as they came. Pure: no files are looked at.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarvel::mount {

struct MountOptions {
  std::string archive;
  std::string mountpoint;
  std::uint64_t cache_size = 0;  // 0: the default
  bool help = false;
  bool version = false;
  bool foreground = false;  // -f, or -d which implies it
  bool nonempty = false;    // -o nonempty: ours alone, libfuse 3 no longer takes it
  std::vector<std::string> fuse_args;  // -f, -d, -s and -o OPTIONS for libfuse, in order
};

struct ParsedMountOptions {
  MountOptions options;
  std::string error;  // what is wrong, to follow "quarvel-mount: "; empty when nothing is
};

// args without the program's name. --cache-size takes its SIZE after '=' or
// as the next argument; -o its options joined or as the next argument.
ParsedMountOptions parse_mount_options(std::span<const std::string> args);

}  // namespace quarvel::mount
