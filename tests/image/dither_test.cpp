// Dithering and output gamma: quantisers, exact error propagation, row clearing, flat fields.
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <iterator>
#include <random>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using DitherTest = EngineTest;

TEST_F(DitherTest, QuantiserThresholds) {
  struct Case {
    float levels, step, bias;
    float v;
    int want;
  };
  const Case cases[] = {
      {32, 8, 0, 0.0f, 0},     {32, 8, 0, 11.9f, 0},    {32, 8, 0, 12.0f, 16},
      {32, 8, 0, 19.9f, 16},   {32, 8, 0, 20.0f, 24},   {32, 8, 0, 200.0f, 200},
      {32, 8, 0, 255.0f, 255}, {32, 8, 0, 8.0f, 0},     {32.01f, 256 / 32.01f, 0, 8.0f, 8},
      {32, 8, 0.5f, 4.0f, 0},  {32, 8, 0.5f, 12.0f, 12}, {0.01f, 8, 0, 100.7f, 101},
      {32, 8, 0, -40.0f, 0},   {32, 8, 0, 1e30f, 255},  {32, 8, 0, std::nanf(""), 0},
      {0.01f, 8, 0, std::nanf(""), 0},
  };
  for (const Case& c : cases) {
    // Indices 1 and 5 of QuantLevels and index 0 of QuantBias are red's levels, step and bias, the
    // same layout setquant uses. Each case sets all three, so no case depends on the one before.
    g_dither.QuantLevels[1] = c.levels;
    g_dither.QuantLevels[5] = c.step;
    g_dither.QuantBias[0] = c.bias;
    // The cases expect values below 0 and NaN to give 0, and values above 255 to give 255.
    EXPECT_EQ(ditherquantr(c.v), c.want) << c.levels << " " << c.bias << " " << c.v;
  }
  // Alpha has no bias; green has its own levels.
  g_dither.QuantBias[0] = 0.5f;
  // With bias 0.5, red turns 12.0 into 12 (an earlier case), but alpha still gives 16 because it
  // ignores QuantBias.
  EXPECT_EQ(ditherquanta(12.0f), 16);
  EXPECT_EQ(ditherquantg(13.0f), 12);
}

// One share of the spread error: the ring-row offset below the current row, the column offset, and
// the share's weight.
struct Tap {
  int row, dx, weight;
};

TEST_F(DitherTest, EachKernelSpreadsItsSharesExactly) {
  struct Kernel {
    int kind;
    float D;
    float mult;
    std::vector<Tap> taps;
  };
  // Each stored share is floor(weight * error * mult + 0.5). For kind 0, an error of 5.3 puts
  // floor(7 * 5.3 * 4 + 0.5) = 148 at x + 1. Kinds 0 and 7 are expected to spread the error in the
  // same way.
  const std::vector<Kernel> kernels = {
      {1, 48, 1, {{0, 1, 7}, {1, 0, 7}, {0, 2, 5}, {1, -1, 5}, {1, 1, 5}, {2, 0, 5}, {1, -2, 3},
                  {1, 2, 3}, {2, -1, 3}, {2, 1, 3}, {2, -2, 1}, {2, 2, 1}}},
      {2, 42, 1, {{0, 1, 8}, {1, 0, 8}, {0, 2, 4}, {1, -1, 4}, {1, 1, 4}, {2, 0, 4}, {1, -2, 2},
                  {1, 2, 2}, {2, -1, 2}, {2, 1, 2}, {2, -2, 1}, {2, 2, 1}}},
      {3, 64, 4, {{0, 1, 4}, {1, 0, 4}, {0, 2, 2}, {1, -1, 2}, {1, 1, 2}, {1, -2, 1}, {1, 2, 1}}},
      {0, 64, 4, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}},
      {7, 64, 4, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}},
  };
  for (const Kernel& k : kernels) {
    for (int x : {0, 1, 5}) {
      SCOPED_TRACE(testing::Message() << "kind " << k.kind << " x " << x);
      // Clears columns 0 through 42 of all four ring rows, since ditherclearrow clears up to to +
      // 2.
      for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, 40);
      dithersetkind(k.kind);
      const int y = 6;  // ring rows 2, 3, 0
      // 5.3 quantises to 0 and leaves an error of 5.3.
      EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, 5.3f, x, y), 0.0f);
      int expected[4][45] = {};
      for (const Tap& t : k.taps) {
        const int col = x + t.dx;
        // At x = 0 and x = 1, taps that fall left of column 0 are expected to be dropped and not
        // written anywhere.
        if (col < 0) continue;
        expected[(y + t.row) & 3][col] +=
            static_cast<int>(std::floor(t.weight * 5.3f * k.mult + 0.5f));
      }
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 45; ++c) {
          EXPECT_EQ(g_dither.DitherErrR[r][c], expected[r][c]) << "row " << r << " col " << c;
        }
      }
      // The carried error is read back in units of 1/D.
      const int carried = g_dither.DitherErrR[y & 3][x + 1];
      const float v = 8.0f;
      const float q = ditherdiffuse(ditherquantr, g_dither.DitherErrR, v, x + 1, y);
      EXPECT_EQ(q, static_cast<float>(ditherquantr(v + carried / k.D)));
      EXPECT_EQ(g_dither.DitherErrR[y & 3][x + 1], 0);  // consumed
    }
  }
}

TEST_F(DitherTest, FloydSteinbergRowPropagatesAsWorkedOut) {
  for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, 10);
  // 10 quantises to 0. The error is 10, or 40 in quarter units: 7 * 40 = 280 goes right, 5 * 40 =
  // 200 below and 1 * 40 = 40 below-right, while the 3 share at column -1 is dropped.
  EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, 10.0f, 0, 0), 0.0f);
  EXPECT_EQ(g_dither.DitherErrR[0][1], 280);
  EXPECT_EQ(g_dither.DitherErrR[1][0], 200);
  EXPECT_EQ(g_dither.DitherErrR[1][1], 40);
  // 10 + 280/64 = 14.375 quantises to 16: error -1.625, times 4 is -6.5.
  EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, 10.0f, 1, 0), 16.0f);
  // The error of -6.5 units is rounded per share with floor(v + 0.5): 7 gives -45.5 then -45, 3
  // gives -19.5 then -19, 5 gives -32.5 then -32, and 1 gives -6.5 then -6.
  EXPECT_EQ(g_dither.DitherErrR[0][2], -45);
  EXPECT_EQ(g_dither.DitherErrR[1][0], 200 - 19);
  EXPECT_EQ(g_dither.DitherErrR[1][1], 40 - 32);
  EXPECT_EQ(g_dither.DitherErrR[1][2], -6);
}

TEST_F(DitherTest, RowsOfTheTallestPictureWrapLikeAnyOther) {
  // Row 2^31 - 1 uses the tables as row 3 does: the error goes to rows 0 and 1.
  for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, 10);
  // INT32_MAX & 3 is 3, so the current row is ring row 3, and the rows below it are expected in
  // ring rows 0 and 1.
  EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, 10.0f, 0, INT32_MAX), 0.0f);
  EXPECT_EQ(g_dither.DitherErrR[3][1], 280);
  EXPECT_EQ(g_dither.DitherErrR[0][0], 200);
  EXPECT_EQ(g_dither.DitherErrR[0][1], 40);
}

TEST_F(DitherTest, InputIsClampedBeforeQuantisingAndGainScalesTheError) {
  struct Case {
    float v, gain;
    float q;
    int share;  // the 7/16 share at x + 1
  };
  const Case cases[] = {
      {300.0f, 0.0f, 255.0f, 14},   // 255.49: error 0.49 * 4 * 7 = 13.72
      {-5.0f, 0.0f, 0.0f, -14},     // -0.49
      {5.0f, 1.0f, 0.0f, 280},      // error doubled: 10 * 4 * 7
      {std::nanf(""), 0.0f, 0.0f, -14},
  };
  for (const Case& c : cases) {
    for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, 10);
    // The cases show the error scaled by 1 + gain: with gain 1, 5.0 quantises to 0 and the 7 share
    // becomes 5 * 2 * 4 * 7 = 280.
    g_dither.DiffusionGain = c.gain;
    EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, c.v, 3, 0), c.q) << c.v;
    EXPECT_EQ(g_dither.DitherErrR[0][4], c.share) << c.v;
  }
  // A column beyond the rows is quantised without touching them.
  EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, 100.0f, kDitherRowLength, 0), 104.0f);
  // Columns at or past kDitherRowLength and below 0 still return the quantised level, 104 for 100.
  EXPECT_EQ(ditherdiffuse(ditherquantr, g_dither.DitherErrR, 100.0f, -3, 0), 104.0f);
}

TEST_F(DitherTest, ClearRowZeroesFromToToPlusTwoInAllTables) {
  DitherRows* tables[4] = {&g_dither.DitherErrR, &g_dither.DitherErrG, &g_dither.DitherErrB,
                           &g_dither.DitherErrA};
  for (DitherRows* t : tables) {
    // Fills columns 0 to 29 of ring row 1 with 7 in every table, so that both cleared and
    // untouched cells can be seen.
    for (int c = 0; c < 30; ++c) (*t)[1][c] = 7;
  }
  // Row 5 is ring row 1 (5 & 3). Columns 10 through 22 must become 0, while 9 and 23 keep their 7.
  EXPECT_EQ(ditherclearrow(5, 10, 20), 0);
  for (DitherRows* t : tables) {
    EXPECT_EQ((*t)[1][9], 7);
    for (int c = 10; c <= 22; ++c) EXPECT_EQ((*t)[1][c], 0) << c;
    EXPECT_EQ((*t)[1][23], 7);
  }
  // Out-of-range columns are clipped, never written outside the rows.
  EXPECT_EQ(ditherclearrow(0, -100, kDitherRowLength + 100), 0);
  EXPECT_EQ(ditherclearrow(0, kDitherRowLength - 2, kDitherRowLength + 100), 0);
}

// Renders a flat field of evaluator outputs (value + 0.5) through the diffusion.
std::vector<int> flatfield(float value, bool eval, int width = 48, int height = 12) {
  std::vector<int> out;
  // Starts with empty ring rows, so that no error from an earlier test affects the field.
  for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float v = value + 0.5f;
      const float q = eval ? ditherdiffuseeval(ditherquantg, g_dither.DitherErrG, v, x, y)
                           : ditherdiffuse(ditherquantg, g_dither.DitherErrG, v, x, y);
      out.push_back(static_cast<int>(q));
    }
    // Once row y is done its ring slot is cleared, because the slot is reused for row y + 4, and
    // leftover error would otherwise be added there.
    ditherclearrow(y, 0, width);
  }
  return out;
}

TEST_F(DitherTest, FlatLevelsStayFlatWithEveryKernel) {
  for (int kind : {0, 1, 2, 3}) {
    dithersetkind(kind);
    for (float v : {0.0f, 128.0f, 255.0f}) {
      // Through the evaluator path, a flat field at 0, 128 or 255 must come out as exactly that
      // level with every kernel.
      for (int q : flatfield(v, true)) ASSERT_EQ(q, static_cast<int>(v)) << kind << " " << v;
    }
  }
  // The evaluator's half fed straight into the diffusion is what breaks a flat grey into specks.
  dithersetkind(0);
  int specks = 0;
  // The same value fed to plain ditherdiffuse is expected to give some pixels other than 128.
  for (int q : flatfield(128.0f, false)) specks += q != 128;
  EXPECT_GT(specks, 0);
}

TEST_F(DitherTest, GreyBetweenLevelsAveragesToItsValue) {
  for (int kind : {0, 1, 2, 3}) {
    dithersetkind(kind);
    const std::vector<int> f = flatfield(101.0f, true, 64, 16);
    double sum = 0;
    for (int q : f) {
      // 101 lies between green's levels 100 and 104, so only those two may appear, and the mean
      // must stay within 0.3 of 101.
      EXPECT_TRUE(q == 100 || q == 104) << q;
      sum += q;
    }
    EXPECT_NEAR(sum / f.size(), 101.0, 0.3) << kind;
  }
}

// Quantiser settings of R, G and B (levels, step, bias each) for the row ditherer's cases.
struct QuantSet {
  const char* name;
  // For each of R, G and B, the levels, step and bias, in that order.
  float q[3][3];
  bool usable;  // the tables can follow these quantisers
};

// The last three sets have a NaN step, a negative step and an infinite bias, and the row tables
// must report them as unusable.
const QuantSet kQuantSets[] = {
    {"defaults", {{32, 8, 0}, {64, 4, 0}, {32, 8, 0}}, true},
    {"no levels", {{0, 8, 0}, {0, 4, 0}, {0.05f, 8, 0}}, true},
    {"odd steps and biases", {{32.01f, 256 / 32.01f, 0.5f}, {6, 51.2f, -0.25f}, {200, 1.28f, 0.3f}},
     true},
    {"fine step", {{32, 8, 0}, {2560, 0.1f, 0.2f}, {32, 8, 0}}, true},
    {"step not a number", {{32, NAN, 0}, {32, 8, 0}, {32, 8, 0}}, false},
    {"step not positive", {{32, 8, 0}, {32, -8, 0}, {32, 8, 0}}, false},
    {"bias not finite", {{32, 8, 0}, {32, 8, 0}, {32, 8, INFINITY}}, false},
};

// Writes channel c's levels to QuantLevels[1 + c], its step to QuantLevels[5 + c] and its bias to
// QuantBias[c], for R, G and B.
void setquant(const QuantSet& set) {
  for (int c = 0; c < 3; ++c) {
    g_dither.QuantLevels[1 + c] = set.q[c][0];
    g_dither.QuantLevels[5 + c] = set.q[c][1];
    g_dither.QuantBias[c] = set.q[c][2];
  }
}

TEST_F(DitherTest, RowTablesQuantiseAsTheQuantisers) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-0.49f, 255.49f);
  const DitherQuantFunc quant[3] = {ditherquantr, ditherquantg, ditherquantb};
  for (const QuantSet& set : kQuantSets) {
    SCOPED_TRACE(set.name);
    setquant(set);
    // Built from the quantiser settings that setquant just wrote.
    const DitherRowTables& t = ditherrowtables();
    ASSERT_EQ(t.usable, set.usable);
    if (!t.usable) continue;
    for (int c = 0; c < 3; ++c) {
      // Adds both signed zeros and the two ends of the input range.
      std::vector<float> vs = {-0.49f, -0.0f, 0.0f, 255.49f};
      for (int i = 0; i < 20000; ++i) vs.push_back(any(rng));
      // Every level change and cell edge, and the floats either side of it.
      for (const DitherCell& cell : t.cell[c]) {
        // Cell i is looked up by (int)(v * 2), which truncates toward zero, so cell 0 covers -0.49
        // up to 0.5. The test probes each cell's threshold, its lower edge i / 2, and the floats
        // on either side of both.
        for (float v : {cell.thr, static_cast<float>(&cell - t.cell[c]) / 2.0f}) {
          if (!std::isfinite(v)) continue;
          vs.push_back(v);
          vs.push_back(std::nextafter(v, -1.0f));
          vs.push_back(std::nextafter(v, 300.0f));
        }
      }
      for (float v : vs) {
        // Drops values outside the range, and NaN too, because every comparison with NaN is false.
        if (!(v >= -0.49f && v <= 255.49f)) continue;
        const DitherCell& cell = t.cell[c][static_cast<int>(v * 2.0f)];
        // Within a cell, values below thr must give level[0] and values at or above thr level[1],
        // exactly as the scalar quantiser does.
        ASSERT_EQ(cell.level[v >= cell.thr ? 1 : 0], static_cast<float>(quant[c](v)))
            << "channel " << c << " v " << v;
      }
    }
  }
  // Changed quantisers are seen at once.
  setquant(kQuantSets[0]);
  // Cell 40 starts at 20.0. Changing the step must change its level without any call other than
  // ditherrowtables.
  const float before = ditherrowtables().cell[0][40].level[0];
  g_dither.QuantLevels[5] = 16.0f;
  EXPECT_EQ(ditherrowtables().cell[0][40].level[0], static_cast<float>(ditherquantr(20.0f)));
  EXPECT_NE(ditherrowtables().cell[0][40].level[0], before);
}

TEST_F(DitherTest, RowDithererGivesThePixelDitherersLevelsAndErrors) {
  struct Case {
    int kind;
    float gain;
    int32_t x0;
  };
  const Case cases[] = {
      {0, 0.0f, 0},  {1, 0.0f, -3}, {2, 0.0f, 1},     {3, 0.0f, 5},
      {0, 0.3f, 2},  {1, -0.6f, 0}, {2, 1e30f, 0},    {0, 0.0f, kDitherRowLength - 40},
      {1, 0.0f, kDitherRowLength - 3}, {0, INFINITY, 0},
  };
  constexpr int kN = 64;
  const DitherQuantFunc quant[3] = {ditherquantr, ditherquantg, ditherquantb};
  for (const QuantSet& set : kQuantSets) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << set.name << " kind " << k.kind << " gain " << k.gain
                                      << " x0 " << k.x0);
      setquant(set);
      dithersetkind(k.kind);
      g_dither.DiffusionGain = k.gain;
      // Each case uses its own fixed seed, so a failure can be repeated.
      std::mt19937 rng(static_cast<unsigned>(k.x0 * 31 + k.kind));
      std::uniform_real_distribution<float> level(-20.0f, 280.0f);
      std::uniform_int_distribution<int32_t> error(-3000, 3000);
      std::vector<float> colours(kN * 4);
      for (int j = 0; j < kN; ++j) {
        for (int c = 0; c < 4; ++c) {
          const float v = level(rng);
          // Whole levels (as a copied image gives them), stray values and a NaN among them.
          colours[j * 4 + c] = j % 5 == 0 ? std::floor(v) + 0.5f : (j == 7 ? NAN : v);
        }
      }
      DitherRows* shared[3] = {&g_dither.DitherErrR, &g_dither.DitherErrG, &g_dither.DitherErrB};
      for (DitherRows* rows : shared) {
        for (auto& row : *rows) {
          for (int32_t& e : row) e = 0;
          // Random errors go only into columns near the run, and the range is clipped to 0 through
          // kDitherRowLength.
          for (int x = std::max(0, k.x0 - 4); x < std::min(kDitherRowLength, k.x0 + kN + 4); ++x)
            row[x] = error(rng);
        }
      }
      // The pixel ditherer on a copy of the rows.
      // Copies of the whole state are large: on the heap.
      const auto start = std::make_unique<DitherState>(g_dither);
      std::vector<uint8_t> want(kN * 4, 0);
      for (int j = 0; j < kN; ++j) {
        for (int c = 0; c < 3; ++c) {
          // Row 9 is ring row 1 (9 & 3). The alpha bytes of want stay 0.
          const float q = ditherdiffuseeval(quant[c], *shared[c], colours[j * 4 + c], k.x0 + j, 9);
          want[j * 4 + c] = static_cast<uint8_t>(std::clamp(q, 0.0f, 255.0f));
        }
      }
      // Keeps the state that the pixel path produced, then restores the starting state so the row
      // ditherer sees the same rows and settings.
      const auto pixel = std::make_unique<DitherState>(g_dither);
      g_dither = *start;
      std::vector<uint8_t> got(kN * 4, 0);
      const DitherLines r = ditherlinesof(g_dither.DitherErrR, 9),
                        g = ditherlinesof(g_dither.DitherErrG, 9),
                        b = ditherlinesof(g_dither.DitherErrB, 9);
      const bool done = ditherrowlevels(ditherrowtables(), colours.data(), kN, k.x0, r, g, b,
                                        got.data());
      // The row ditherer must refuse unusable quantisers and a gain for which 1 + gain is not
      // finite. When it refuses, the rows must match the starting state; when it does not, they
      // must match the pixel path.
      ASSERT_EQ(done, set.usable && std::isfinite(1.0f + k.gain));
      const DitherState& expect = done ? *pixel : *start;
      if (done) {
        EXPECT_EQ(got, want);
      }
      for (int c = 0; c < 3; ++c) {
        const DitherRows* a[3] = {&expect.DitherErrR, &expect.DitherErrG, &expect.DitherErrB};
        // Compares each channel's rows as raw bytes, so every cell must be equal.
        EXPECT_EQ(std::memcmp(*a[c], *shared[c], sizeof(DitherRows)), 0) << "channel " << c;
      }
    }
  }
}

// The run start and the reset put the state back in place: neither builds a whole state (the
// error rows are megabytes) on the stack of the thread that calls them, which may be small.
TEST_F(DitherTest, RunStartAndResetWorkOnASmallStack) {
  // Changes the settings and one error cell so that the effect of each call can be seen.
  g_dither.QuantLevels[2] = 3.0f;
  g_dither.DiffusionGain = 0.5f;
  g_dither.DitherErrG[1][7] = 12;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB, which is far smaller than a whole DitherState with its error rows.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void*) -> void* {
              ditherrunstart();
              return nullptr;
            }, nullptr), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  // The run start is expected to restore kStartLevels and set the gain to 0, leaving the error
  // rows as they were.
  EXPECT_TRUE(std::equal(std::begin(kStartLevels), std::end(kStartLevels), g_dither.QuantLevels));
  EXPECT_EQ(g_dither.DiffusionGain, 0.0f);
  EXPECT_EQ(g_dither.DitherErrG[1][7], 12);  // the run start leaves the error rows
  ASSERT_EQ(pthread_create(&thread, &attr, [](void*) -> void* {
              ditherreset();
              return nullptr;
            }, nullptr), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  // The reset also clears the error rows and marks the row tables as not built.
  EXPECT_EQ(g_dither.DitherErrG[1][7], 0);
  EXPECT_TRUE(std::equal(std::begin(kStartLevels), std::end(kStartLevels), g_dither.QuantLevels));
  EXPECT_FALSE(g_dither.RowTables.built);
}

TEST_F(DitherTest, GammaTable) {
  struct Case {
    float gamma;
    int at1, at64, at128, at254;
  };
  // The expected values agree with 255 * (i / 255)^(1 / gamma) rounded; for example, with gamma
  // 2.2, entry 64 gives about 136.07, so 136.
  const Case cases[] = {{2.2f, 21, 136, 186, 255}, {0.5f, 0, 16, 64, 253}, {1.0f, 1, 64, 128, 254}};
  for (const Case& c : cases) {
    g_gamma.OutGamma = c.gamma;
    EXPECT_EQ(gammabuildtbl(), 0);
    EXPECT_EQ(g_gamma.OutGammaTable[1], c.at1) << c.gamma;
    EXPECT_EQ(g_gamma.OutGammaTable[64], c.at64) << c.gamma;
    EXPECT_EQ(g_gamma.OutGammaTable[128], c.at128) << c.gamma;
    EXPECT_EQ(g_gamma.OutGammaTable[254], c.at254) << c.gamma;
    EXPECT_EQ(g_gamma.OutGammaTable[0], 0);
    EXPECT_EQ(g_gamma.OutGammaTable[255], 255);
  }
  g_gamma.OutGamma = std::nanf("");
  gammabuildtbl();  // no undefined conversion
  // With a NaN gamma the build must not convert NaN to an integer, and entry 10 is expected to be
  // 0.
  EXPECT_EQ(g_gamma.OutGammaTable[10], 0);
}

}  // namespace
