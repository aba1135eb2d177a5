// Loads a packer plug-in by path and resolves its eight exports into typed
// pointers with the host calling convention of this build. One header, a POSIX
// (dlopen) and a Windows (LoadLibraryA) implementation; CMake picks one.
#pragma once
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

// A loaded plug-in with every export resolved; the library stays loaded while
// this object lives.
class WcxPlugin {
 public:
  explicit WcxPlugin(const std::string& path);  // PluginLoadError

  OpenArchiveFn OpenArchive;
  ReadHeaderFn ReadHeader;
  ProcessFileFn ProcessFile;
  CloseArchiveFn CloseArchive;
  SetChangeVolProcFn SetChangeVolProc;
  SetProcessDataProcFn SetProcessDataProc;
  CanYouHandleThisFileFn CanYouHandleThisFile;
  GetPackerCapsFn GetPackerCaps;

 private:
  template <typename Fn>
  Fn resolve(const char* name) const;

  PluginLibrary library_;
};

}  // namespace quarvel::tools
