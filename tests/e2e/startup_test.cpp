// The four programs start and identify themselves.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"

namespace {

struct BannerCase {
  const char* program;
  const char* banner;  // empty: the build prints nothing
};

TEST(Startup, ConsoleBuildsPrintTheirBannerWindowedBuildsPrintNothing) {
  const BannerCase cases[] = {
      {"lumivane", "Lumivane V2.64a17v  "},
      {"clumview", "Lumivane V2.64a17v  "},
      {"lumview", ""},
      {"lumprev", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    RunResult r = e2erun(e2eprogram(c.program), {}, {.cwd = dir.path()});
    ASSERT_FALSE(r.timedout);
    if (*c.banner) {
      EXPECT_EQ(r.out.rfind(c.banner, 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
