// Shared set-up of the pixel engine tests: a known module state and hand-built op lists.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "app/reset_all.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "script/script_state.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    g_pixeval.PixelGamma = 1.8f;
    g_gamma.OutGamma = 1.0f;
    g_dither.QuantBias[0] = g_dither.QuantBias[1] = g_dither.QuantBias[2] = 0.0f;
    g_dither.DiffusionGain = 0.0f;
    dithersetkind(0);
    const float q[9] = {32, 32, 64, 32, 32, 8, 4, 8, 8};
    for (int i = 0; i < 9; ++i) g_dither.QuantLevels[i] = q[i];
    for (int r = 0; r < 4; ++r) ditherclearrow(r, 0, kDitherRowLength);
    ctx = PixelContext{};
    ctx.Vars = g_script.VarStore;  // what PD samples, as a render hands them in
  }

  static void add(OpFunc f, std::initializer_list<float> values = {}, const char* name = "") {
    std::vector<float> v(values);
    ASSERT_EQ(oplistappend(f, name, static_cast<int>(v.size()), v.data()), 0);
  }

  // Runs the list for pixel (x, y) without the output stage, leaving the state to inspect.
  void run(float x = 0.0f, float y = 0.0f) {
    ctx.PixelInput.x = x;
    ctx.PixelInput.y = y;
    oppixelreset(ctx);
    oplistreset(ctx);
    while (oplistnext(ctx) == 0 && oprun(ctx) == 0) {
    }
  }

  RenderLevel& lv() { return ctx.Levels[ctx.CurLevel]; }

  PixelContext ctx;
};
