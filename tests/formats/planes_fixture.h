// Test fixture: four image planes in the slot layout (width x height + 16 bytes each).
#pragma once

#include <cstdint>
#include <vector>

struct TestPlanes {
  int w = 0, h = 0;
  std::vector<uint8_t> r, g, b, a;
  TestPlanes(int w_, int h_) : w(w_), h(h_) {
    const size_t n = size_t(w) * h + 16;
    r.assign(n, 0);
    g.assign(n, 0);
    b.assign(n, 0);
    a.assign(n, 255);
  }
  void set(int x, int y, int rr, int gg, int bb, int aa = 255) {
    const size_t i = size_t(y) * w + x;
    r[i] = uint8_t(rr);
    g[i] = uint8_t(gg);
    b[i] = uint8_t(bb);
    a[i] = uint8_t(aa);
  }
};
