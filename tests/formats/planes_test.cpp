// Planes: a uniform plane reads as its value everywhere and gets storage, filled with that value,
// only when something asks for it.
#include "formats/planes.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(PlaneBufTest, UniformPlaneReadsItsValueAndMakesStorageOnlyWhenAsked) {
  PlaneBuf p;
  EXPECT_FALSE(p);
  p.setuniform(1000, 255);
  EXPECT_TRUE(p);
  EXPECT_TRUE(p.uniform());
  EXPECT_EQ(p.peek(), nullptr);
  EXPECT_EQ(p.at(0), 255);
  EXPECT_EQ(p.at(999), 255);
  EXPECT_TRUE(p.uniform()) << "reading made storage";

  // Moving carries the uniform value; the source is left empty.
  PlaneBuf q = std::move(p);
  EXPECT_FALSE(p);
  ASSERT_TRUE(q.uniform());
  EXPECT_EQ(q.value(), 255);

  // A write makes the storage: every other byte keeps the value.
  q[500] = 7;
  EXPECT_FALSE(q.uniform());
  ASSERT_NE(q.peek(), nullptr);
  for (int64_t i : {int64_t{0}, int64_t{499}, int64_t{501}, int64_t{999}}) EXPECT_EQ(q.at(i), 255) << i;
  EXPECT_EQ(q.at(500), 7);

  // Storage handed in replaces the uniform value; reset empties the plane.
  PlaneBuf r;
  r.setuniform(16, 3);
  r = planealloc(16);
  EXPECT_FALSE(r.uniform());
  r.reset();
  EXPECT_FALSE(r);
  r.setuniform(0, 9);
  EXPECT_FALSE(r) << "a uniform plane of no bytes is no plane";
}

}  // namespace
