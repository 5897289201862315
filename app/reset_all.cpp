// The reset of every module's state: the registered resets, walked from the bottom layer up.
#include "app/reset_all.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/state_reset.h"

namespace {

// The folders bottom to top: the resets run in this order, the lowest layers first, so that a
// reset may use the modules below it as a fresh program finds them.
constexpr std::string_view kFolders[] = {"platform", "text",    "formats",  "sound",
                                         "movie",    "image",   "engine",   "display",
                                         "script",   "executor", "app",     "front"};

// The folder and file of a source as the compiler named it ("/.../image/slot_table.cpp").
std::string_view tail(std::string_view path, int parts) {
  size_t at = path.size();
  for (int i = 0; i < parts && at != std::string_view::npos && at > 0; ++i)
    at = path.find_last_of('/', at - 1);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

size_t layerof(const StateReset& e) {
  const std::string_view where = tail(e.file, 2);
  const std::string_view folder = where.substr(0, where.find('/'));
  const auto* it = std::find(std::begin(kFolders), std::end(kFolders), folder);
  return static_cast<size_t>(it - std::begin(kFolders));
}

}  // namespace

void resetprogramstate() {
  std::vector<const StateReset*> order;
  for (const StateReset& e : stateentries())
    if (e.reset != nullptr) order.push_back(&e);
  // Link order says nothing; layer, then file, gives every run the same order.
  std::stable_sort(order.begin(), order.end(), [](const StateReset* a, const StateReset* b) {
    const size_t la = layerof(*a), lb = layerof(*b);
    return la != lb ? la < lb : tail(a->file, 2) < tail(b->file, 2);
  });
  for (const StateReset* e : order) e->reset();
}
