// Shared libraries opened on first use, all of a group or none.
#include "platform/dyn_lib.h"

#include <dlfcn.h>

namespace {

std::string lasterror(const std::string& what) {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : what;
}

void openall(DynGroup& g) {
  std::vector<void*> handles;
  std::string error;
  for (const DynLib& lib : g.libs) {
    // Local binding: the group's symbols serve its own table and never take the place of the
    // program's names.
    void* h = dlopen(lib.soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      error = lasterror(lib.soname + ": cannot open shared object file");
      break;
    }
    handles.push_back(h);
    for (const DynFn& fn : lib.fns) {
      dlerror();
      *fn.slot = dlsym(h, fn.name);
      if (*fn.slot == nullptr) {
        error = lasterror(lib.soname + ": undefined symbol: " + fn.name);
        break;
      }
    }
    if (!error.empty()) break;
  }
  if (error.empty()) {
    g.ok = true;
    return;
  }
  // A half-resolved table must not be called through: every pointer is cleared and the
  // libraries that did open are let go.
  for (const DynLib& lib : g.libs) {
    for (const DynFn& fn : lib.fns) *fn.slot = nullptr;
  }
  for (void* h : handles) dlclose(h);
  g.error = error;
}

}  // namespace

bool dynopen(DynGroup& g) {
  std::call_once(g.once, openall, g);
  return g.ok.load();
}

bool dynready(const DynGroup& g) { return g.ok.load(); }

void dynsetnames(DynGroup& g, const std::vector<std::string>& sonames) {
  for (size_t i = 0; i < sonames.size() && i < g.libs.size(); ++i) g.libs[i].soname = sonames[i];
}
