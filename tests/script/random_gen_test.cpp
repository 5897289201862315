// Random generators: the exact 32-bit step of each of the eleven, and the seeding.
#include "script/random_gen.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The multiplicative step written out independently: s += 9489 (+ tick * 256); s >>= 1;
// s *= s >> k.
uint32_t mulstep(uint32_t s, int k, uint32_t addtick) {
  s = s + 9489u + addtick * 256u;
  s = s >> 1;
  return s * (s >> k);
}

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { randomreset(); }
};

TEST_F(RandomTest, LinearCongruential) {
  g_random.RandomState[8] = 0;
  EXPECT_EQ(rndnext(8, 0), 13585.0f / 65536.0f);
  EXPECT_EQ(rndnext(8, 0), 15974.0f / 65536.0f);
  EXPECT_EQ(g_random.RandomState[8], 15974u);
}

TEST_F(RandomTest, ShiftRegister) {
  g_random.RandomState[9] = 3;
  EXPECT_EQ(rndnext(9, 0), 1.0f / 65536.0f);
  EXPECT_EQ(g_random.RandomState[9], 1u);
  EXPECT_EQ(rndnext(9, 0), 0.0f);
  EXPECT_EQ(g_random.RandomState[9], 0x80000000u);
  // $rnd7 takes seven of these steps per call.
  g_random.RandomState[7] = 3;
  g_random.RandomState[9] = 3;
  for (int i = 0; i < 7; ++i) rndnext(9, 0);
  rndnext(7, 0);
  EXPECT_EQ(g_random.RandomState[7], g_random.RandomState[9]);
}

TEST_F(RandomTest, MultiplicativeGenerators) {
  const int shifts[7] = {8, 6, 7, 9, 6, 8, 7};
  const uint32_t tick = 123456789u;
  for (int n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    uint32_t s = 0xDEADBEEFu + static_cast<uint32_t>(n);
    g_random.RandomState[n] = s;
    for (int step = 0; step < 3; ++step) {
      // Only $rnd0 to $rnd3 mix the tick count into the state.
      s = mulstep(s, shifts[n], n <= 3 ? tick : 0u);
      float v = rndnext(n, tick);
      EXPECT_EQ(g_random.RandomState[n], s);
      EXPECT_EQ(v, static_cast<float>((s >> 8) & 0xFFFFu) / 65536.0f);
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, 1.0f);
    }
  }
}

TEST_F(RandomTest, PlainGeneratorMixesTheTickIntoTheValueOnly) {
  g_random.RandomState[kRandomPlain] = 1000;
  uint32_t s = mulstep(1000, 6, 0);
  float v = rndnext(kRandomPlain, 7);
  EXPECT_EQ(g_random.RandomState[kRandomPlain], s);
  EXPECT_EQ(v, static_cast<float>((7u * 256u + (s >> 8)) & 0xFFFFu) / 65536.0f);
  EXPECT_EQ(rndnext(11, 0), 0.0f);
  EXPECT_EQ(rndnext(-1, 0), 0.0f);
}

TEST_F(RandomTest, Seeding) {
  g_random.RandomState[0] = 5;
  rndseed(-10);
  // t: -10, then (-5)^2 = 25, then 12^2 = 144, then 72^2 = 5184 ...
  EXPECT_EQ(g_random.RandomState[0], 5u + static_cast<uint32_t>(-10));
  EXPECT_EQ(g_random.RandomState[1], 25u);
  EXPECT_EQ(g_random.RandomState[2], 144u);
  EXPECT_EQ(g_random.RandomState[3], 5184u);
  // The squares wrap in 32 bits: 2592^2, 3359232^2 mod 2^32, ...
  uint32_t t = 5184;
  for (int i = 4; i < kRandomStates; ++i) {
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(t) >> 1);
    t = u * u;
    EXPECT_EQ(g_random.RandomState[i], t) << i;
  }
}

TEST_F(RandomTest, SetAndRestoreTouchOnlyTheirGenerators) {
  rndsetstate(4, 7u);
  rndsetstate(kRandomPlain, 9u);
  rndsetstate(-1, 1u);  // no generator: nothing changes, nothing outside the table is written
  rndsetstate(kRandomStates, 1u);
  for (int i = 0; i < kRandomStates; ++i) {
    const uint32_t want = i == 4 ? 7u : i == kRandomPlain ? 9u : 0u;
    EXPECT_EQ(g_random.RandomState[i], want) << i;
  }
  uint32_t saved[kRandomStates];
  for (int i = 0; i < kRandomStates; ++i) saved[i] = g_random.RandomState[i];
  for (int i = 0; i < kRandomStates; ++i) rndnext(i, 123u);
  rndrestore(saved);
  for (int i = 0; i < kRandomStates; ++i) EXPECT_EQ(g_random.RandomState[i], saved[i]) << i;
}

}  // namespace
