// Thin: each operation finds its node, asks the file system and replies. No
// exception may unwind into libfuse, so every body runs inside one guard.
#include "tools/mount/fuse_operations.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "tools/mount/archive_file_system.h"

namespace quarvel::mount {
namespace {

// Nothing in the tree ever changes while mounted: the kernel may keep names,
// attributes and absent names as long as it likes.
constexpr double FOREVER = 86400.0;

ArchiveFileSystem& fs_of(fuse_req_t req) { return *static_cast<ArchiveFileSystem*>(fuse_req_userdata(req)); }

const Node* node_of(fuse_req_t req, fuse_ino_t ino) { return fs_of(req).tree().node(ino - 1); }

template <typename Body>
void guarded(fuse_req_t req, Body body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    fuse_reply_err(req, ENOMEM);
  } catch (...) {
    fuse_reply_err(req, EIO);
  }
}

void do_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  guarded(req, [&] {
    const Node* folder = node_of(req, parent);
    if (folder == nullptr || !folder->folder) return void(fuse_reply_err(req, ENOTDIR));
    fuse_entry_param entry{};
    entry.attr_timeout = FOREVER;
    entry.entry_timeout = FOREVER;
    if (const Node* found = fs_of(req).tree().child(*folder, name)) {
      entry.attr = fs_of(req).attributes(*found);
      entry.ino = entry.attr.st_ino;
    }
    fuse_reply_entry(req, &entry);  // inode 0: no such name, remembered as such
  });
}

void do_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  guarded(req, [&] {
    const Node* node = node_of(req, ino);
    if (node == nullptr) return void(fuse_reply_err(req, ENOENT));
    const struct stat st = fs_of(req).attributes(*node);
    fuse_reply_attr(req, &st, FOREVER);
  });
}

void do_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  guarded(req, [&] {
    const Node* folder = node_of(req, ino);
    if (folder == nullptr || !folder->folder) return void(fuse_reply_err(req, ENOTDIR));
    const MountTree& tree = fs_of(req).tree();
    // Offsets count ".", ".." and then the children in name order; each entry
    // carries the offset of the one after it.
    const std::size_t count = folder->children.size() + 2;
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (auto at = static_cast<std::size_t>(offset < 0 ? 0 : offset); at < count; ++at) {
      const Node& shown = at == 0 ? *folder : at == 1 ? tree[folder->parent] : tree[folder->children[at - 2]];
      const char* name = at == 0 ? "." : at == 1 ? ".." : shown.name.c_str();
      struct stat st {};
      st.st_ino = tree.number_of(shown) + 1;
      st.st_mode = shown.folder ? FOLDER_MODE : FILE_MODE;
      const std::size_t needed =
          fuse_add_direntry(req, buffer.data() + used, size - used, name, &st, static_cast<off_t>(at + 1));
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
  });
}

void do_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  guarded(req, [&] {
    const Node* node = node_of(req, ino);
    if (node == nullptr) return void(fuse_reply_err(req, ENOENT));
    std::unique_ptr<OpenFile> opened;
    if (const int error = fs_of(req).open(*node, fi->flags, opened)) return void(fuse_reply_err(req, error));
    fi->fh = reinterpret_cast<std::uintptr_t>(opened.get());
    fi->keep_cache = 1;  // the bytes cannot change: pages read before serve again
    if (fuse_reply_open(req, fi) == 0) opened.release();
  });
}

void do_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  guarded(req, [&] {
    thread_local std::vector<std::byte> scratch;
    std::span<const std::byte> out;
    auto& file = *reinterpret_cast<OpenFile*>(fi->fh);
    if (const int error = fs_of(req).read(file, static_cast<std::uint64_t>(offset), size, scratch, out)) {
      return void(fuse_reply_err(req, error));
    }
    fuse_reply_buf(req, reinterpret_cast<const char*>(out.data()), out.size());
  });
}

void do_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete reinterpret_cast<OpenFile*>(fi->fh);
  fuse_reply_err(req, 0);
}

void do_statfs(fuse_req_t req, fuse_ino_t) {
  const struct statvfs st = fs_of(req).file_system_status();
  fuse_reply_statfs(req, &st);
}

// Every call that would change something.
void refuse(fuse_req_t req) { fuse_reply_err(req, EROFS); }
void refuse_setattr(fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) { refuse(req); }
void refuse_mknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { refuse(req); }
void refuse_mkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { refuse(req); }
void refuse_unlink(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void refuse_symlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { refuse(req); }
void refuse_rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) { refuse(req); }
void refuse_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { refuse(req); }
void refuse_write(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) { refuse(req); }
void refuse_setxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { refuse(req); }
void refuse_removexattr(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void refuse_create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) { refuse(req); }
void refuse_fallocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) { refuse(req); }
void refuse_copy_file_range(fuse_req_t req, fuse_ino_t, off_t, fuse_file_info*, fuse_ino_t, off_t, fuse_file_info*,
                            size_t, int) {
  refuse(req);
}

fuse_lowlevel_ops make_operations() noexcept {
  fuse_lowlevel_ops ops{};
  ops.lookup = do_lookup;
  ops.getattr = do_getattr;
  ops.readdir = do_readdir;
  ops.open = do_open;
  ops.read = do_read;
  ops.release = do_release;
  ops.statfs = do_statfs;
  ops.setattr = refuse_setattr;
  ops.mknod = refuse_mknod;
  ops.mkdir = refuse_mkdir;
  ops.unlink = refuse_unlink;
  ops.rmdir = refuse_unlink;
  ops.symlink = refuse_symlink;
  ops.rename = refuse_rename;
  ops.link = refuse_link;
  ops.write = refuse_write;
  ops.setxattr = refuse_setxattr;
  ops.removexattr = refuse_removexattr;
  ops.create = refuse_create;
  ops.fallocate = refuse_fallocate;
  ops.copy_file_range = refuse_copy_file_range;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& archive_operations() noexcept {
  static const fuse_lowlevel_ops ops = make_operations();
  return ops;
}

}  // namespace quarvel::mount
