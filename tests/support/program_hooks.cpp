// Compiled into every test program: the tests start where the program's start-up leaves the
// format table, with the movie layer's reader and saver in the AVI row and the signal chain's
// handlers in place, and with a cache folder of their own, so that no test reads or writes the
// user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "movie/movie_formats.h"
#include "platform/signal_chain.h"

namespace {

class MovieRows : public testing::Environment {
 public:
  void SetUp() override {
    movieformatsregister();
    // As the program's start-up does before any thread: the signal chain's handlers in place.
    sigchainstart();
  }
};

[[maybe_unused]] testing::Environment* const g_movierows =
    testing::AddGlobalTestEnvironment(new MovieRows);

// The programs the tests start inherit the folder through the environment. A test program
// that a test starts again as its own child (which may end without tearing down) uses its
// parent's folder, so only the outermost one makes and removes it.
class OwnCacheFolder : public testing::Environment {
 public:
  void SetUp() override {
    if (const char* parents = std::getenv("LUMI_TEST_CACHE"); parents && *parents) {
      setenv("XDG_CACHE_HOME", parents, 1);
      return;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "lumicache-XXXXXX").string();
    if (!mkdtemp(templ.data())) GTEST_FAIL() << "no cache folder for the tests";
    folder_ = templ;
    setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    setenv("LUMI_TEST_CACHE", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
};

[[maybe_unused]] testing::Environment* const g_owncache =
    testing::AddGlobalTestEnvironment(new OwnCacheFolder);

}  // namespace
