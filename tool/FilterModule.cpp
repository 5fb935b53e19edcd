// Finds the filter module, loads it with dlopen and resolves its four entry
// points by name; plain words for its result codes and format codes.
#include "FilterModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/bmpkit.h"

namespace {

// The build names the module as installed (libbmpfilter.so.0) and the lib
// folder as seen from the bin folder.
#ifndef BMPFILTER_MODULE_NAME
#define BMPFILTER_MODULE_NAME "libbmpfilter.so"
#endif
#ifndef BMPTOOL_LIBDIR_FROM_BINDIR
#define BMPTOOL_LIBDIR_FROM_BINDIR "../lib"
#endif
const char kModuleName[] = BMPFILTER_MODULE_NAME;

std::string ExecutableFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  path[length] = '\0';
  std::string folder(path);
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

// The module beside bmptool, else the one in the install's lib folder.
std::string DefaultModulePath() {
  std::string folder = ExecutableFolder();
  if (folder.empty()) return kModuleName;
  std::string beside = folder + "/" + kModuleName;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  std::string installed = folder + "/" BMPTOOL_LIBDIR_FROM_BINDIR "/" + kModuleName;
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* reason = dlerror();
    *error = std::string("the module has no entry point ") + name +
             (reason != nullptr ? std::string(" (") + reason + ")" : std::string());
    return false;
  }
  *out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

bool LoadFilterModule(FilterModule* module, std::string* error) {
  std::string path;
  const char* fromEnvironment = std::getenv("BMPFILTER_MODULE");
  if (gFilterPathOption != nullptr && gFilterPathOption[0] != '\0') {
    path = gFilterPathOption;
  } else if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
    path = fromEnvironment;
  } else {
    path = DefaultModulePath();
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load the filter module " + path +
             (reason != nullptr ? std::string(": ") + reason : std::string());
    return false;
  }
  FilterModule loaded;
  loaded.Handle = handle;
  loaded.Path = path;
  if (!Resolve(handle, "fltInfo", &loaded.Info, error) ||
      !Resolve(handle, "fltLoad", &loaded.Load, error) ||
      !Resolve(handle, "fltSave", &loaded.Save, error) ||
      !Resolve(handle, "fltDeletePage", &loaded.DeletePage, error)) {
    *error += " in " + path;
    dlclose(handle);
    return false;
  }
  *module = loaded;
  // The kit's loads, saves and page edits go to this module too.
  BmpkitModule entryPoints = {loaded.Info, loaded.Load, loaded.Save, loaded.DeletePage};
  bmpkit_use_module(&entryPoints);
  return true;
}

const char* ResultCodeText(int32_t code) { return bmpkit_result_text(code); }

std::string ResultCodeLine(int32_t code) {
  return std::string(ResultCodeText(code)) + " (code " + std::to_string(code) + ")";
}

bool IsIconFormat(int32_t format) {
  return format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
}

const char* FormatName(int32_t format) { return bmpkit_format_name(format); }
