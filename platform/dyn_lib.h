// Shared libraries opened on first use: a group of libraries whose functions are resolved
// together, once per process, by whichever thread asks first.
//
// Large media libraries (movie decoding, the sound mixer, CD reading) would otherwise be loaded
// and relocated at every start, also by the many runs that only render or convert pictures. A
// group is all or nothing: either every library opens and every function resolves, or the
// group is unusable, its pointers stay empty and its error says why (the loader's own text).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A function of a library and the pointer that receives its address.
struct DynFn {
  const char* name;
  void** slot;
};

// The entry for a pointer of the function's own declared type, so that calls through the table
// keep the signature of the library's header.
template <typename F>
DynFn dynfn(const char* name, F*& slot) {
  return DynFn{name, reinterpret_cast<void**>(&slot)};
}
// The entry for table.f under the name f: the name cannot drift from the member it fills.
#define DYNFN(table, f) dynfn(#f, (table).f)

// One library of a group: its file name (the soname, never a bare development link) and the
// functions taken from it.
struct DynLib {
  std::string soname;
  std::vector<DynFn> fns;
};

// A group and the outcome of its one open.
struct DynGroup {
  explicit DynGroup(std::vector<DynLib> l) : libs(std::move(l)) {}
  std::vector<DynLib> libs;
  std::once_flag once;
  std::atomic<bool> ok{false};
  std::string error;  // written once, before ok could be seen; read after a failed dynopen
};

// Opens the group's libraries in order and resolves their functions on the first call; every
// later call, from any thread, waits for that one and gives its outcome: true when the group
// can be used, else false with g.error set.
bool dynopen(DynGroup& g);
// True once the group was opened successfully; never opens it (a clean-up that finds the group
// closed has nothing of its libraries to free).
bool dynready(const DynGroup& g);

// Gives the group's libraries other file names, in order (fewer names leave the rest as they
// are). Only before the group's first open, from the thread that will open it: a test names a
// library that does not exist to see how its users refuse.
void dynsetnames(DynGroup& g, const std::vector<std::string>& sonames);
