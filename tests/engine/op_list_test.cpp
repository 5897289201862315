// The op list: limits, names, values, the run cursor and early stops.
#include <cstring>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "tests/engine/engine_fixture.h"

namespace {

int g_calls = 0;
int countop(PixelContext&) {
  ++g_calls;
  return 0;
}
int stopop(PixelContext&) { return -1; }

using OpListTest = EngineTest;

TEST_F(OpListTest, NamesAreCutToEightCharactersAndValuesNotGivenReadZero) {
  const float v[3] = {1.5f, 2.5f, 3.5f};
  ASSERT_EQ(oplistappend(countop, "ABCDEFGHIJ", 2, v), 0);
  ASSERT_EQ(oplistappend(countop, "", 0, nullptr), 0);
  EXPECT_EQ(oplistcount(), 2);
  EXPECT_STREQ(g_oplist.entry[0].name, "ABCDEFGH");
  EXPECT_EQ(g_oplist.entry[0].nameLength, 8);
  EXPECT_EQ(g_oplist.entry[0].valueCount, 2);
  EXPECT_EQ(g_oplist.entry[0].values[1], 2.5f);
  EXPECT_EQ(g_oplist.entry[0].values[2], 0.0f);  // the third value was not given
  EXPECT_EQ(g_oplist.entry[1].nameLength, 0);
  EXPECT_STREQ(g_oplist.entry[1].name, "");
}

TEST_F(OpListTest, FullListRefusesFurtherEntriesAndStillEnds) {
  for (int i = 0; i < OP_LIST_MAX; ++i) ASSERT_EQ(oplistappend(countop, "", 0, nullptr), 0);
  EXPECT_EQ(oplistappend(countop, "", 0, nullptr), -1);
  EXPECT_EQ(oplistcount(), OP_LIST_MAX);
  g_calls = 0;
  run();
  EXPECT_EQ(g_calls, OP_LIST_MAX);  // every entry once, then the run stops at the table's end
}

TEST_F(OpListTest, ChkLastTellsEmptyFromOtherFunction) {
  EXPECT_EQ(oplistchklast(opcommit), -1);
  add(countop);
  EXPECT_EQ(oplistchklast(opcommit), -2);
  add(opcommit);
  EXPECT_EQ(oplistchklast(opcommit), 0);
}

TEST_F(OpListTest, SetLastSwapsOnlyTheLastFunctionAndRefusesAnEmptyList) {
  EXPECT_EQ(oplistsetlast(opcommit), -1);
  EXPECT_EQ(g_oplist.entry[0].function, nullptr);  // nothing was stored
  const float v[2] = {0.25f, 0.75f};
  ASSERT_EQ(oplistappend(countop, "A", 0, nullptr), 0);
  ASSERT_EQ(oplistappend(countop, "TURN", 2, v), 0);
  EXPECT_EQ(oplistsetlast(opcommit), 0);
  EXPECT_EQ(g_oplist.entry[0].function, countop);
  EXPECT_EQ(g_oplist.entry[1].function, opcommit);
  EXPECT_STREQ(g_oplist.entry[1].name, "TURN");
  EXPECT_EQ(g_oplist.entry[1].values[1], 0.75f);
  EXPECT_EQ(oplistcount(), 2);
}

TEST_F(OpListTest, AStoppingOpEndsThisPixelOnlyAndAShorterProgramNeverRunsOldEntries) {
  add(countop);
  add(stopop);
  add(countop);
  add(nullptr);
  g_calls = 0;
  run();
  run();
  EXPECT_EQ(g_calls, 2);  // one call per pixel: the entry after the stop never runs
  // A second, shorter program without its closing entry must not run the first one's tail.
  oplistreset();
  add(countop);
  g_calls = 0;
  run();
  EXPECT_EQ(g_calls, 1);
}

TEST_F(OpListTest, DistributionNamesAreParsedWhenAppended) {
  add(oplightdist, {0.1f}, "g12rp");
  const LightShape& s = g_oplist.entry[0].shape;
  EXPECT_EQ(s.letter, 'G');
  EXPECT_EQ(s.steep, 12);
  EXPECT_EQ(s.direction, 'R');
  EXPECT_TRUE(s.periodic);
}

}  // namespace
