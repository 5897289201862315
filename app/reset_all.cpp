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

// The last component of a path.
std::string_view leafname(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

size_t layerof(const StateReset& e) {
  const std::string_view folder = statefolder(e.file);
  const auto* it = std::find(std::begin(kFolders), std::end(kFolders), folder);
  return static_cast<size_t>(it - std::begin(kFolders));
}

}  // namespace

// The nearest folder above the file that is a layer: a source in a sub-folder of a layer
// (formats/psd/) belongs to that layer.
std::string_view statefolder(std::string_view file) {
  size_t end = file.find_last_of('/');
  while (end != std::string_view::npos && end > 0) {
    const size_t slash = file.find_last_of('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view folder = file.substr(start, end - start);
    if (std::find(std::begin(kFolders), std::end(kFolders), folder) != std::end(kFolders))
      return folder;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return {};
}

std::vector<const StateReset*> resetorder(std::span<const StateReset> entries) {
  std::vector<const StateReset*> order;
  for (const StateReset& e : entries)
    if (e.reset != nullptr) order.push_back(&e);
  // Link order says nothing; layer, then file name, then the whole path, gives every run the
  // same order.
  std::stable_sort(order.begin(), order.end(), [](const StateReset* a, const StateReset* b) {
    const size_t la = layerof(*a), lb = layerof(*b);
    if (la != lb) return la < lb;
    const std::string_view na = leafname(a->file), nb = leafname(b->file);
    return na != nb ? na < nb : std::string_view(a->file) < std::string_view(b->file);
  });
  return order;
}

void resetprogramstate() {
  for (const StateReset* e : resetorder(stateentries())) e->reset();
}
