// The kernel side of the mount: libfuse's low-level operations over an
// ArchiveFileSystem, which is the session's user data. Inode numbers are node
// numbers plus one, so the root is FUSE_ROOT_ID.
#pragma once
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

namespace quarvel::mount {

const fuse_lowlevel_ops& archive_operations() noexcept;

}  // namespace quarvel::mount
