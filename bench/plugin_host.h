// The built plug-in, loaded with dlopen exactly as a host loads it, with the
// exports the benchmarks call. Trusts the plug-in to export the host's names.
#pragma once
#include <string>

#include "plugin/host_records.h"

namespace quarvel::bench {

struct PluginHost {
  explicit PluginHost(const std::string& path);  // std::runtime_error when it cannot be loaded
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;
  ~PluginHost();

  HANDLE_WCX(WCX_API* open_archive)(tOpenArchiveData*) = nullptr;
  int(WCX_API* read_header)(HANDLE_WCX, tHeaderData*) = nullptr;
  int(WCX_API* process_file)(HANDLE_WCX, int, char*, char*) = nullptr;
  int(WCX_API* close_archive)(HANDLE_WCX) = nullptr;
  void(WCX_API* set_process_data_proc)(HANDLE_WCX, tProcessDataProc) = nullptr;

  // Opens for extraction; throws when the plug-in refuses the archive.
  HANDLE_WCX open(const std::string& archive) const;

 private:
  void* library_ = nullptr;
};

}  // namespace quarvel::bench
