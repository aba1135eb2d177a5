// Where each extracted file is handed to the plug-in: the destination held
// open for the whole run, the folders a plan needs made below it, and each
// worker's way to the folder of a file. Trusts nothing found below the
// destination, then or later. One header, a POSIX and a Windows side.
#pragma once
#include <string>

namespace quarvel::tools {

// The destination the user chose, opened once (a link there is followed:
// the user named it).
class DestinationFolder {
 public:
  explicit DestinationFolder(std::string dest_path);  // the plug-in's DestPath, ending in a separator
  DestinationFolder(const DestinationFolder&) = delete;
  DestinationFolder& operator=(const DestinationFolder&) = delete;
  ~DestinationFolder();

  // Makes the folder at `relative` ('/'-separated; the folders above it made
  // or found already) unless a folder is there, never through a link. Empty
  // on success, `found` telling whether it was there; else the line for the
  // user ("cannot extract through symlink 'a/b'").
  std::string make_folder(const std::string& relative, bool& found) const;

 private:
  friend class FolderCursor;
  std::string dest_path_;
  int fd_ = -1;  // POSIX: the destination; -1 where paths are handed as they are
};

// One worker's current folder under the destination, held open between the
// files it takes (a worker's files come in listing order, folder by folder).
// On Linux the cursor gives its thread a working folder of its own and moves
// it into each file's folder, so that the plug-in gets a name no link can
// redirect and the system resolves it without a walk through /proc; the
// thread's working folder is put back when the cursor goes.
class FolderCursor {
 public:
  explicit FolderCursor(const DestinationFolder& destination);
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;
  ~FolderCursor();

  // Sets the plug-in's DestPath and DestName for the file at `relative`
  // (native separators, made safe by the planner; its folder made). Empty on
  // success, else the system's reason the file may not be written there.
  std::string place(const std::string& relative, std::string& path, std::string& name);

  // Whether nothing is at `name` in the folder of the last place().
  bool vacant(const std::string& path, const std::string& name) const;

  // A path to the file of the last place() that any thread can use while
  // the cursor stays there (place() gave `path` and `name`).
  std::string lasting_name(const std::string& path, const std::string& name) const;

 private:
  const DestinationFolder& destination_;
  std::string folder_;  // relative name of the folder held open
  int fd_ = -1;
  int placed_ = -1;  // POSIX: the folder of the last place(); -1: by path
  int home_ = -1;    // POSIX: the thread's working folder before, while it has its own; else -1
  int cwd_ = -1;     // POSIX: the held folder the thread works in now, or -1
};

}  // namespace quarvel::tools
