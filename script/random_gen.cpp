// Random generators of the $rnd functions: eleven 32-bit states and their step formulas.
#include "script/random_gen.h"

#include <algorithm>
#include <iterator>

#include "platform/state_reset.h"

RandomGenState g_random;
LUMI_STATE_RESET("g_random", randomreset);

void randomreset() {
  g_random = RandomGenState{};
}

namespace {

// Shift of the multiplicative step of each generator 0 to 6.
constexpr int kMulShift[7] = {8, 6, 7, 9, 6, 8, 7};

// One step of the shift register that $rnd7 and $rnd9 share: the bit shifted out at the
// bottom, XORed with its neighbour, comes back in at the top.
uint32_t rndshiftstep(uint32_t s) {
  uint32_t b = (s ^ (s >> 1)) & 1u;
  return (s >> 1) | (b << 31);
}

float rnd16(uint32_t bits) { return static_cast<float>(bits & 0xFFFFu) / 65536.0f; }

}  // namespace

void rndsetstate(int n, uint32_t state) {
  if (n < 0 || n >= kRandomStates) return;
  g_random.RandomState[n] = state;
}

void rndrestore(const uint32_t (&states)[kRandomStates]) {
  std::copy(std::begin(states), std::end(states), g_random.RandomState);
}

void rndseed(int32_t tick) {
  int32_t t = tick;
  for (int i = 0; i < kRandomStates; ++i) {
    g_random.RandomState[i] += static_cast<uint32_t>(t);
    // The seed spreads by squaring the tick halved with its sign kept; the square wraps
    // like the 32-bit product it always was.
    uint32_t u = static_cast<uint32_t>(t >> 1);
    t = static_cast<int32_t>(u * u);
  }
}

float rndnext(int n, uint32_t tick) {
  if (n < 0 || n >= kRandomStates) return 0.0f;
  uint32_t& s = g_random.RandomState[n];
  if (n <= 6) {
    s += 9489u;
    if (n <= 3) s += tick * 256u;
    s >>= 1;
    s *= s >> kMulShift[n];
    return rnd16(s >> 8);
  }
  if (n == 7) {
    for (int i = 0; i < 7; ++i) s = rndshiftstep(s);
    return rnd16(s);
  }
  if (n == 8) {
    s = (5u * s + 13585u) & 0xFFFFu;
    return rnd16(s);
  }
  if (n == 9) {
    s = rndshiftstep(s);
    return rnd16(s);
  }
  // The plain generator: the tick count enters the value, not the state.
  s += 9489u;
  s >>= 1;
  s *= s >> 6;
  return rnd16(tick * 256u + (s >> 8));
}
