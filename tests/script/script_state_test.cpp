// Script variables: a snapshot put back restores every variable, and the counter wraps.
#include "script/script_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "script/var_snapshot.h"

// Both the script state and the variable snapshot are reset before and after each test, so no
// variable, counter or saved snapshot carries over into the next test.
class ScriptStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scriptstatereset();
    varsnapshotreset();
  }
  void TearDown() override {
    scriptstatereset();
    varsnapshotreset();
  }
};

// The first and last entries of the variable table and the last parameter are used so that both
// ends of each table the snapshot covers are checked.
TEST_F(ScriptStateTest, ASavedSnapshotPutsBackEveryVariable) {
  scrsetvar(0, 1.5f);
  scrsetvar(kVarCount - 1, -2.0f);
  scrsetparam(kParamCount - 1, 3.0f);
  scrsetcounter(41);
  varsave();
  scrsetvar(0, 0.0f);
  scrsetvar(kVarCount - 1, 0.0f);
  scrsetparam(kParamCount - 1, 0.0f);
  scrsetcounter(0);
  varrestore();
  EXPECT_EQ(g_script.VarStore[0], 1.5f);
  EXPECT_EQ(g_script.VarStore[kVarCount - 1], -2.0f);
  EXPECT_EQ(g_script.ParamVars[kParamCount - 1], 3.0f);
  EXPECT_EQ(g_script.CCounter, 41);
}

TEST_F(ScriptStateTest, TheCounterStepsAndWrapsAs32BitArithmetic) {
  const int32_t top = std::numeric_limits<int32_t>::max();
  scrsetcounter(top);
  // Stepping by 1 from INT32_MAX wraps to INT32_MIN, and stepping by -1 from there wraps back to
  // INT32_MAX.
  scrstepcounter(1);
  EXPECT_EQ(g_script.CCounter, std::numeric_limits<int32_t>::min());
  scrstepcounter(-1);
  EXPECT_EQ(g_script.CCounter, top);
  scrsetversion(2.5f);
  EXPECT_EQ(g_script.ScriptVersion, 2.5f);
}
