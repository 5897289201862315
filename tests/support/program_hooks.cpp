// Compiled into every test program: the tests start where the program's start-up leaves the
// format table, with the movie layer's reader and saver in the AVI row.
#include <gtest/gtest.h>

#include "movie/movie_formats.h"

namespace {

class MovieRows : public testing::Environment {
 public:
  void SetUp() override { movieformatsregister(); }
};

[[maybe_unused]] testing::Environment* const g_movierows =
    testing::AddGlobalTestEnvironment(new MovieRows);

}  // namespace
