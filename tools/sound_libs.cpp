// SPDX-License-Identifier: Apache-2.0
#include "sound_libs.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "tool_common.h"

namespace nb57::tool {
namespace {

// One library opened by soname, its functions filled in by `bind`.
template <typename Api>
class Loaded {
 public:
  Loaded(const char* soname, const char* purpose) : soname_(soname), purpose_(purpose) {}

  template <typename Bind>
  const Api& get(Bind bind) {
    std::lock_guard<std::mutex> hold(lock_);
    if (ready_) return api_;
    // RTLD_NOW: every symbol the library itself needs is resolved here, not
    // at some later call. A soname without a slash is looked for where the
    // loader looks for the program's linked libraries (LD_LIBRARY_PATH, the
    // program's RUNPATH, the system's folders), never in the current folder.
    void* handle = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      fail_io(soname_, std::string("cannot be loaded (") + (why != nullptr ? why : "unknown reason") + "); it is needed " +
                           purpose_);
    }
    Api api{};
    std::string missing;
    auto find = [&](auto& slot, const char* name) {
      ::dlerror();
      void* address = ::dlsym(handle, name);
      if (address == nullptr) {
        missing += (missing.empty() ? "" : ", ") + std::string(name);
        return;
      }
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(api, find);
    if (!missing.empty()) {
      ::dlclose(handle);
      fail_io(soname_, "lacks " + missing + " (an older or different library?); it is needed " + purpose_);
    }
    api_ = api;
    ready_ = true;  // the handle stays open for the life of the process
    return api_;
  }

 private:
  const char* soname_;
  const char* purpose_;
  std::mutex lock_;
  bool ready_ = false;
  Api api_{};
};

}  // namespace

const SndfileApi& sndfile() {
  static Loaded<SndfileApi> lib(kSndfileSoname,
                                "to read audio files other than headerless 8000 Hz mono and to write formats "
                                "other than WAV and raw (install libsndfile1)");
  return lib.get([](SndfileApi& api, auto find) {
    find(api.open_fd, "sf_open_fd");
    find(api.open_virtual, "sf_open_virtual");
    find(api.close, "sf_close");
    find(api.command, "sf_command");
    find(api.error, "sf_error");
    find(api.strerror, "sf_strerror");
    find(api.error_number, "sf_error_number");
    find(api.format_check, "sf_format_check");
    find(api.readf_float, "sf_readf_float");
    find(api.write_short, "sf_write_short");
  });
}

const SoxrApi& soxr() {
  static Loaded<SoxrApi> lib(kSoxrSoname, "to resample audio to or from 8000 Hz (install libsoxr0)");
  return lib.get([](SoxrApi& api, auto find) {
    find(api.create, "soxr_create");
    find(api.destroy, "soxr_delete");
    find(api.process, "soxr_process");
    find(api.io_spec, "soxr_io_spec");
    find(api.quality_spec, "soxr_quality_spec");
  });
}

}  // namespace nb57::tool
