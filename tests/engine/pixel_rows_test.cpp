// Row evaluation: a row of samples gives the per-pixel evaluator's colours bit for bit, over a
// table of light and colour programs; programs it cannot run stay with the per-pixel evaluator; whole
// renders write the same bytes with and without it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "engine/pixel_rows.h"
#include "engine/render_loops.h"
#include "tests/engine/engine_fixture.h"

namespace {

struct Op {
  OpFunc f;
  std::vector<float> v;
  const char* name = "";
};

struct Program {
  const char* what;
  std::vector<Op> ops;
};

// A light of colour (r, g, b) at (x, y) with distribution name and values.
void light(std::vector<Op>& ops, float x, float y, float r, float g, float b, const char* name,
           std::vector<float> v, OpFunc dist = oplightdist) {
  ops.push_back({oplightsetpos, {x, y}});
  ops.push_back({opsetlightcolor, {r, g, b}});
  ops.push_back({dist, std::move(v), name});
}

std::vector<Program> programs() {
  std::vector<Program> t;
  {
    // The peer benchmark's kinds: G, M and H with no second width, F.
    std::vector<Op> o{{opsetbackground, {10, 14, 30}}};
    light(o, -0.3f, -0.2f, 255, 60, 140, "G2", {0.15f});
    light(o, 0.1f, -0.1f, 246, 69, 180, "M3", {0.16f});
    light(o, 0.3f, 0.1f, 237, 78, 220, "H2", {0.17f});
    light(o, -0.1f, 0.2f, 228, 87, 140, "F2", {0.18f});
    t.push_back({"benchmark kinds", o});
  }
  {
    std::vector<Op> o{{opsetbackground, {5, 5, 5}}};
    const char* names[] = {"G3", "E2", "M2", "H3", "F3", "L2", "I1", "I0", "I3", "R2", "Q2",
                           "P2", "P0", "P1", "B2", "S2", "C1", "G0", "G25", "F1", "M1", "H4"};
    float x = -0.45f;
    for (const char* n : names) {
      light(o, x, 0.03f * x, 120 + 100 * x, 90, 200 - 80 * x, n, {0.2f, 0.07f, 0.11f});
      x += 0.043f;
    }
    t.push_back({"every letter", o});
  }
  {
    std::vector<Op> o;
    const char* names[] = {"G2U", "G2T", "G2B", "G2L", "G2R", "G2H", "G2V", "G2S", "G2X",
                           "B3H", "E2C", "G2S", "F2CP", "M2CP", "G3CP", "Q3CP", "I2C"};
    float x = -0.4f;
    for (const char* n : names) {
      light(o, x, -0.05f, 200, 100 + 200 * x, 50, n, {0.13f, 0.09f, 0.05f, 0.0f});
      x += 0.05f;
    }
    t.push_back({"directions, ellipses and periods", o});
  }
  {
    std::vector<Op> o{{opsetbasecolor, {30, 40, 50}}};
    light(o, 0.0f, 0.0f, 250, 200, 10, "G2", {0.3f}, oplightdistinv);
    light(o, 0.1f, 0.05f, 20, 200, 250, "F3", {0.2f}, oplightdistover);
    o.push_back({opcommit, {}});
    o.push_back({opsetlightcolor, {90, 90, 90}});
    o.push_back({opsetlightcolor, {40, 10, 70}});
    light(o, -0.2f, 0.1f, 255, 255, 255, "M2", {0.1f, 0.05f}, oplightdistover);
    t.push_back({"inverse, over, commits and base colour", o});
  }
  {
    std::vector<Op> o{{opsetgamma, {2.2f}}, {opsetaccgamma, {1.4f}}, {opsetaspect, {0.6f}},
                      {opsetshear, {0.3f}}};
    light(o, 0.1f, -0.1f, 255, 128, 0, "G2", {0.2f});
    o.push_back({opsetaspectout, {}});
    light(o, -0.1f, 0.1f, 0, 128, 255, "E3", {0.25f, 0.1f});
    t.push_back({"gammas, aspect and shear", o});
  }
  {
    // Widths of 0 (NaN and infinite powers), a negative zero width (1 / -inf is -0), a
    // distribution before any light colour, a light at a sample's own place.
    std::vector<Op> o{{oplightdist, {0.1f}, "G2"}};
    light(o, 0.0f, 0.0f, 255, 0, 0, "G2", {0.0f});
    light(o, 0.1f, 0.0f, 0, 255, 0, "F3", {-0.0f});
    light(o, -0.1f, 0.0f, 0, 0, 255, "M2", {0.0f, 0.0f});
    light(o, 0.05f, 0.0f, 9, 9, 9, "H2", {0.1f, 0.0f});
    light(o, 0.02f, 0.0f, 9, 9, 9, "F2", {-0.3f});
    // Outside the disc the term is all zeros, and stays so under a distribution that is NaN
    // everywhere (the log of a negative number).
    light(o, 0.2f, 0.0f, 100, 100, 100, "M3", {0.1f, 0.0f});
    o.push_back({oplightdist, {-1.0f}, "L2"});
    t.push_back({"degenerate widths", o});
  }
  {
    // Lights exactly on sample (100, 18) of a 600 x 37 picture: distance 0 against widths of
    // 0, where only the comparisons with the width keep the value from 0 / 0.
    const float cx = 599.0f * 0.5f / 600.0f, cy = 36.0f * 0.5f / 600.0f;
    const float lx = 100.0f / 600.0f - cx, ly = 18.0f / 600.0f - cy;
    std::vector<Op> o;
    light(o, lx, ly, 200, 30, 30, "M2", {0.0f, 0.0f});
    light(o, lx, ly, 30, 200, 30, "H2", {0.0f, 0.0f});
    light(o, lx, ly, 30, 30, 200, "F2", {0.1f});
    t.push_back({"lights on a sample", o});
  }
  {
    // Each colour op after a term of each form: one colour, colour times values, arrays.
    std::vector<Op> o{{opsetbasecolor, {20, 30, 40}}};
    light(o, -0.2f, 0.0f, 255, 200, 80, "G2", {0.2f});
    o.push_back({opaddcolor, {3, -2, 1}});
    o.push_back({opsetlightcolor, {80, 140, 255}});
    o.push_back({oplimitupper, {230, 200, 255}});
    light(o, 0.1f, 0.05f, 180, 60, 250, "F2", {0.15f});
    o.push_back({oplightdist, {0.3f}, "M2"});
    o.push_back({opmulcolor, {255, 220, 200}});
    light(o, 0.0f, -0.05f, 90, 250, 30, "H2", {0.1f, 0.05f}, oplightdistover);
    o.push_back({opabsdiff, {128, 128, 128}});
    o.push_back({oplimitlower, {60, 10, 90}});
    o.push_back({opnegate, {}});
    o.push_back({opsetlightcolor, {-500, 10, 10}});
    o.push_back({oplimitupper, {100, 100, 100}});
    t.push_back({"colour arithmetic", o});
  }
  {
    // Levels inside levels, under a parent's shear and aspect, one closed through a gamma of
    // its own (pow per channel), one left open at the end.
    std::vector<Op> o{{opsetbackground, {0, 0, 0}}, {opsetshear, {0.2f}}, {opsetaspect, {0.7f}}};
    light(o, 0.0f, 0.0f, 60, 60, 90, "G2", {0.4f});
    o.push_back({oplevelpush, {}});
    light(o, -0.2f, 0.0f, 255, 160, 60, "G2", {0.2f});
    o.push_back({opsetaccgamma, {1.2f}});
    o.push_back({oplevelpush, {}});
    o.push_back({opsetshear, {-0.3f}});
    light(o, 0.1f, 0.02f, 60, 160, 255, "F2", {0.1f});
    o.push_back({opmulcolor, {200, 255, 220}});
    o.push_back({oplevelpop, {}});
    light(o, 0.15f, -0.05f, 30, 250, 60, "M2", {0.05f, 0.1f});
    o.push_back({oplevelpop, {}});
    o.push_back({opsetbasecolor, {10, 10, 10}});
    o.push_back({oplevelpush, {}});
    o.push_back({opsetgamma, {2.4f}});
    light(o, 0.3f, 0.05f, 250, 250, 250, "H2", {0.1f, 0.03f});
    o.push_back({oplevelpop, {}});
    o.push_back({oplevelpush, {}});
    light(o, -0.3f, 0.05f, 200, 40, 40, "E2", {0.1f});
    t.push_back({"levels", o});
  }
  {
    // Positions zoomed and mirrored about moved centres on level 0 and inside levels.
    std::vector<Op> o{{opmirrorx, {}}, {opsetscale, {900}}, {opsetcentre, {0.05f, -0.02f}}};
    light(o, -0.2f, 0.05f, 255, 120, 40, "G2", {0.15f});
    o.push_back({oplevelpush, {}});
    o.push_back({opsetcentre, {-0.1f, 0.03f}});
    o.push_back({opmagnify, {1.7f}});
    o.push_back({opmirrory, {}});
    light(o, 0.1f, -0.02f, 40, 200, 255, "F2", {0.1f});
    o.push_back({oplevelpush, {}});
    o.push_back({opsetscale, {300}});
    light(o, 0.05f, 0.01f, 200, 200, 40, "M2", {0.05f, 0.02f});
    o.push_back({oplevelpop, {}});
    o.push_back({oplevelpop, {}});
    light(o, 0.3f, 0.0f, 90, 90, 255, "H3", {0.1f, 0.05f});
    t.push_back({"zooms and mirrors", o});
  }
  {
    // Tiles: both axes, each axis alone, frames given the wrong way round.
    std::vector<Op> o{{opwrapxy, {-0.1f, -0.05f, 0.12f, 0.04f}}};
    light(o, 0.0f, 0.0f, 255, 120, 40, "G2", {0.05f});
    o.push_back({oplevelpush, {}});
    o.push_back({opwrapx, {0.07f, -0.02f}});
    light(o, 0.02f, 0.01f, 40, 200, 255, "F2", {0.03f});
    o.push_back({oplevelpop, {}});
    o.push_back({oplevelpush, {}});
    o.push_back({opwrapy, {0.03f, 0.01f}});
    light(o, 0.0f, 0.0f, 90, 255, 90, "M2", {0.02f, 0.01f});
    o.push_back({oplevelpop, {}});
    t.push_back({"tiles", o});
    // A frame of width 0 makes every position NaN.
    o.push_back({opwrapy, {0.03f, 0.03f}});
    light(o, 0.0f, 0.0f, 90, 255, 90, "M2", {0.02f, 0.01f});
    t.push_back({"tiles of width 0", o});
  }
  t.push_back({"empty", {}});
  return t;
}

void load(const std::vector<Op>& ops) {
  oplistreset();
  for (const Op& op : ops)
    ASSERT_EQ(oplistappend(op.f, op.name, static_cast<int>(op.v.size()), op.v.data()), 0);
}

// The state a pixel leaves in its context, byte for byte.
std::string leftstate(const PixelContext& c) {
  std::string s(reinterpret_cast<const char*>(c.Levels), sizeof c.Levels);
  s.append(reinterpret_cast<const char*>(c.LightTerm), sizeof c.LightTerm);
  s.append(reinterpret_cast<const char*>(c.Background), sizeof c.Background);
  s.append(reinterpret_cast<const char*>(&c.CurLevel), sizeof c.CurLevel);
  return s;
}

class PixelRowsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ctx.OutputSize = size;
  }
  const PictureSize size{600.0f, 37.0f};
};

TEST_F(PixelRowsTest, RowGivesThePerPixelColoursBitForBit) {
  struct Output {
    bool window;
    uint8_t alpha;
    float gamma;  // 1.8: an exponent other than 1, through pow
  } outputs[] = {{false, 0, 1.8f}, {true, 0, 1.8f}, {false, 255, 1.0f}, {false, 0, 1.0f}};
  for (const Program& prog : programs()) {
    SCOPED_TRACE(prog.what);
    load(prog.ops);
    const RowProgram rows = pixrowcompile(size);
    ASSERT_TRUE(rows.usable);
    for (const Output& o : outputs) {
      SCOPED_TRACE(o.window);
      g_pixeval.AlphaOutput = o.alpha;
      g_pixeval.PixelGamma = o.gamma;
      // More samples than a span holds, spaced 1 and 3 apart, on rows across the picture.
      struct Row {
        int y, step, n;
      } rowsof[] = {{0, 1, 600}, {18, 1, 300}, {18, 3, 200}, {36, 1, 257}, {-5, 1, 1}};
      for (const auto& [y, step, n] : rowsof) {
        SCOPED_TRACE(y);
        PixelContext one, many;
        one.OutputSize = many.OutputSize = size;
        std::vector<float> want(static_cast<size_t>(n) * 4, 7.0f), got(want);
        for (int j = 0; j < n; ++j) {
          const float x = static_cast<float>(j * step - 4);
          if (o.window) pixevaluatewin(one, x, static_cast<float>(y), &want[j * 4]);
          else pixevaluate(one, x, static_cast<float>(y), &want[j * 4]);
        }
        pixrowevaluate(rows, many, -4, step, y, n, got.data(), o.window, o.alpha != 0);
        EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0);
        EXPECT_EQ(leftstate(one), leftstate(many));
      }
    }
  }
}

TEST_F(PixelRowsTest, OpsOfOtherLevelsOrColoursKeepThePerPixelEvaluator) {
  const std::vector<Op> lights = {{oplightsetpos, {0, 0}}, {opsetlightcolor, {9, 9, 9}},
                                  {oplightdist, {0.1f}, "G2"}};
  struct Case {
    const char* what;
    Op op;
  } cases[] = {
      {"a level of old scripts", {oplevelpushold, {}}},
      {"a close of old scripts", {oplevelpopold, {}}},
      {"a close without an open", {oplevelpop, {}}},
      {"a threshold", {opthreshold, {1, 2, 3}}},
      {"a rotation", {oprotate, {0.8f, 0.6f}}},
      {"an angle table", {opangledistrib, {4, 0, 1}}},
      // Its message and exit come from the pixel that meets it.
      {"an unknown function letter", {oplightdist, {0.1f}, "Z2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Op> ops = lights;
    ops.push_back(c.op);
    ops.insert(ops.end(), lights.begin(), lights.end());
    load(ops);
    EXPECT_FALSE(pixrowcompile(size).usable);
  }
  // A background inside a level ends the run there.
  load({{oplevelpush, {}}, {opsetbackground, {1, 2, 3}}, {oplevelpop, {}}});
  EXPECT_FALSE(pixrowcompile(size).usable);
  load(lights);
  EXPECT_TRUE(pixrowcompile(size).usable);
}

// Collects the rows of a render.
class Collect : public RenderSink {
 public:
  std::string bytes;
  int32_t putrow(const RenderRow& row) override {
    bytes.append(std::to_string(row.y)).append(":");
    bytes.append(reinterpret_cast<const char*>(row.rgba), static_cast<size_t>(row.count) * 4);
    return 0;
  }
};

TEST_F(PixelRowsTest, RendersWriteTheSameBytesWithAndWithoutRows) {
  const char* old = std::getenv("LUMIVANE_THREADS");
  const std::string saved = old ? old : "";
  struct Job {
    const char* what;
    bool dither;
    int32_t step, block;
    RenderForm form;
  } jobs[] = {{"dithered, upwards", true, 1, 0, RenderForm::File},
              {"dithered, downwards", true, -1, 0, RenderForm::File},
              {"plain window", false, 1, 0, RenderForm::Window},
              {"coarse blocks", true, 1, 3, RenderForm::Window}};
  load(programs()[1].ops);
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.what);
    if (!j.dither) g_dither.QuantLevels[0] = 0.0f;
    std::string first;
    for (int threads : {1, 8}) {
      setenv("LUMIVANE_THREADS", std::to_string(threads).c_str(), 1);
      for (uint8_t off : {1, 0}) {
        g_render.NoRowEval = off;
        for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, kDitherRowLength);
        RenderJob job;
        job.rect = {-2, 0, 598, 36};
        job.step = j.step;
        job.block = j.block;
        job.form = j.form;
        job.size = size;
        Collect sink;
        ASSERT_EQ(renderrows(job, sink), 0);
        if (first.empty()) first = sink.bytes;
        else EXPECT_TRUE(sink.bytes == first) << threads << " threads, rows " << (off == 0);
      }
    }
  }
  g_render.NoRowEval = 0;
  if (old) setenv("LUMIVANE_THREADS", saved.c_str(), 1);
  else unsetenv("LUMIVANE_THREADS");
}

// The vector exponential gives the library's exp rounded to float, bit for bit: a sample of
// every float exponent in -32 .. 0, its ends and the values near the cut-offs, and exponents
// outside the range (which go to the library).
TEST_F(PixelRowsTest, ExponentialIsTheLibrarysBitForBit) {
  std::vector<float> e;
  for (uint32_t bits = 0x80000000u; bits <= 0xC2000000u; bits += 1009) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    e.push_back(v);
  }
  for (float v : {0.0f, -0.0f, -32.0f, -24.0f, -27.0f, std::nextafter(-24.0f, 0.0f),
                  std::nextafter(-32.0f, -33.0f), -1e-45f, -0.5f, -0.693147182f, 1e-30f, 0.5f,
                  88.0f, 89.0f, -100.0f, -1e30f, -INFINITY, INFINITY, NAN})
    e.push_back(v);
  // A length that leaves a part span at the end.
  e.resize(e.size() / 256 * 256 + 77, -3.25f);
  std::vector<float> got(e.size());
  pixrowexp(e.data(), got.data(), static_cast<int64_t>(e.size()));
  int64_t wrong = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    const float want = static_cast<float>(std::exp(static_cast<double>(e[i])));
    if (std::memcmp(&want, &got[i], sizeof want) != 0 && wrong++ < 5)
      ADD_FAILURE() << std::hexfloat << "exp(" << e[i] << ") gave " << got[i] << ", not " << want;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
