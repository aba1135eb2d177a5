// Loads a packer plug-in by path and resolves its eight exports into typed
// pointers with the host calling convention of this build. One header, a POSIX
// (dlopen) and a Windows (LoadLibraryA) implementation; CMake picks one.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "plugin/host_records.h"

namespace quarvel::tools {

// A plug-in that cannot be loaded, or lacks one of the exports.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one reference to a loaded shared library.
class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);  // PluginLoadError
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  // The address of an exported symbol, or null.
  void* find(const char* name) const noexcept;

 private:
  void* handle_ = nullptr;
};

// The folder holding the running executable, with a trailing separator; empty
// when it cannot be told.
std::string executable_folder();

using OpenArchiveFn = HANDLE_WCX(WCX_API*)(tOpenArchiveData*);
using ReadHeaderFn = int(WCX_API*)(HANDLE_WCX, tHeaderData*);
using ProcessFileFn = int(WCX_API*)(HANDLE_WCX, int, char*, char*);
using CloseArchiveFn = int(WCX_API*)(HANDLE_WCX);
using SetChangeVolProcFn = void(WCX_API*)(HANDLE_WCX, tChangeVolProc);
using SetProcessDataProcFn = void(WCX_API*)(HANDLE_WCX, tProcessDataProc);
using CanYouHandleThisFileFn = int(WCX_API*)(char*);
using GetPackerCapsFn = int(WCX_API*)();

// The eight exports with the host calling convention of this build.
struct WcxExports {
  OpenArchiveFn OpenArchive = nullptr;
  ReadHeaderFn ReadHeader = nullptr;
  ProcessFileFn ProcessFile = nullptr;
  CloseArchiveFn CloseArchive = nullptr;
  SetChangeVolProcFn SetChangeVolProc = nullptr;
  SetProcessDataProcFn SetProcessDataProc = nullptr;
  CanYouHandleThisFileFn CanYouHandleThisFile = nullptr;
  GetPackerCapsFn GetPackerCaps = nullptr;
};

// The one way every host in the tree calls a plug-in: one loaded from a file,
// which stays loaded while this object lives, or one compiled into the
// program (its exports' own addresses, so that a sanitizer sees its accesses).
class WcxPlugin : public WcxExports {
 public:
  explicit WcxPlugin(const std::string& path);  // PluginLoadError
  explicit WcxPlugin(const WcxExports& linked) noexcept : WcxExports(linked) {}

  // Opens an archive in mode (PK_OM_LIST or PK_OM_EXTRACT): the handle, or
  // null with the plug-in's OpenResult in *open_result when one is given.
  HANDLE_WCX open(const std::string& archive, int mode, int* open_result = nullptr) const;

 private:
  template <typename Fn>
  Fn resolve(const char* name) const;

  std::unique_ptr<PluginLibrary> library_;  // null for a plug-in compiled in
};

// An archive handle, closed when this goes.
class OpenedArchive {
 public:
  OpenedArchive(const WcxPlugin& plugin, HANDLE_WCX handle) noexcept : plugin_(plugin), handle_(handle) {}
  // Opens archive in mode; false when the plug-in refused it.
  OpenedArchive(const WcxPlugin& plugin, const std::string& archive, int mode)
      : OpenedArchive(plugin, plugin.open(archive, mode)) {}
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;
  ~OpenedArchive() {
    if (handle_ != nullptr) plugin_.CloseArchive(handle_);
  }

  HANDLE_WCX get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  const WcxPlugin& plugin_;
  HANDLE_WCX handle_;
};

}  // namespace quarvel::tools
