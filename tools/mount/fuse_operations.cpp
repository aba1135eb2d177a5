// Thin: each operation finds its node, asks the file system and replies. No
// exception may unwind into libfuse, so every body runs inside one guard.
#include "tools/mount/fuse_operations.h"

#include <cerrno>
#include <memory>
#include <new>
#include <span>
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

// Every listing carries its entries' attributes, not only the first one after
// a lookup: with them kept for good, a reader walking the tree (tar, cp -r,
// find) costs no lookup per name. Replies from a temporary file are spliced,
// which spares a copy through the program; never moved, which could take the
// pages from under the file.
void do_init(void*, fuse_conn_info* conn) {
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  conn->want |= conn->capable & FUSE_CAP_SPLICE_WRITE;
}

fuse_entry_param entry_of(ArchiveFileSystem& fs, const Node& node) {
  fuse_entry_param entry{};
  entry.attr = fs.attributes(node);
  entry.ino = entry.attr.st_ino;
  entry.attr_timeout = FOREVER;
  entry.entry_timeout = FOREVER;
  return entry;
}

void do_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  guarded(req, [&] {
    const Node* folder = node_of(req, parent);
    if (folder == nullptr || !folder->folder) return void(fuse_reply_err(req, ENOTDIR));
    if (const Node* found = fs_of(req).tree().child(*folder, name)) {
      const fuse_entry_param entry = entry_of(fs_of(req), *found);
      return void(fuse_reply_entry(req, &entry));
    }
    fuse_entry_param absent{};  // inode 0: no such name, remembered as such
    absent.entry_timeout = FOREVER;
    fuse_reply_entry(req, &absent);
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

// Offsets count ".", ".." and then the children in name order; each entry
// carries the offset of the one after it. With `plus` every entry comes with
// its attributes, which spares the kernel one lookup per name.
void list_folder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  guarded(req, [&] {
    const Node* folder = node_of(req, ino);
    if (folder == nullptr || !folder->folder) return void(fuse_reply_err(req, ENOTDIR));
    ArchiveFileSystem& fs = fs_of(req);
    const MountTree& tree = fs.tree();
    const std::span<const std::uint32_t> children = tree.children(*folder);
    const std::size_t count = children.size() + 2;
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (auto at = static_cast<std::size_t>(offset < 0 ? 0 : offset); at < count; ++at) {
      const Node& shown = at == 0 ? *folder : at == 1 ? tree[folder->parent] : tree[children[at - 2]];
      const char* name = at == 0 ? "." : at == 1 ? ".." : shown.name.data();
      const auto next = static_cast<off_t>(at + 1);
      const fuse_entry_param entry = entry_of(fs, shown);
      const std::size_t needed =
          plus ? fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &entry, next)
               : fuse_add_direntry(req, buffer.data() + used, size - used, name, &entry.attr, next);
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
    if (offset <= 0) fs.read_ahead(*folder);
  });
}

void do_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  list_folder(req, ino, size, offset, false);
}

void do_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  list_folder(req, ino, size, offset, true);
}

// Nothing is kept per open file or folder: "not implemented" tells the kernel
// to stop sending opens and releases and to keep the pages it has read.
void do_open(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, ENOSYS); }

void do_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  guarded(req, [&] {
    const Node* node = node_of(req, ino);
    if (node == nullptr || node->folder) return void(fuse_reply_err(req, EISDIR));
    thread_local std::vector<std::byte> scratch;
    ArchiveFileSystem::Answer answer;
    if (const int error = fs_of(req).read(*node, static_cast<std::uint64_t>(offset), size, scratch, answer)) {
      return void(fuse_reply_err(req, error));
    }
    if (answer.file == -1) {
      return void(fuse_reply_buf(req, reinterpret_cast<const char*>(answer.bytes.data()), answer.bytes.size()));
    }
    // libfuse splices the file's pages into the reply where it can, else reads them itself.
    fuse_bufvec from = FUSE_BUFVEC_INIT(answer.count);
    from.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    from.buf[0].fd = answer.file;
    from.buf[0].pos = offset;
    fuse_reply_data(req, &from, fuse_buf_copy_flags{});
  });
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
  ops.init = do_init;
  ops.lookup = do_lookup;
  ops.getattr = do_getattr;
  ops.readdir = do_readdir;
  ops.readdirplus = do_readdirplus;
  ops.opendir = do_open;
  ops.open = do_open;
  ops.read = do_read;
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
