// Quantisation, dither and display settings commands.
#include "executor/cmd_quant.h"

#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "image/dither.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/param_read.h"
#include "script/script_state.h"

namespace {

// QLR, QLG, QLB, QLT: channel 0..3 is R, G, B, alpha.
int levelchannel(const char* echo, int channel) {
  cmdmsg(echo);
  const float n = cmdreadnumpct(1.0f);
  conprintf("%g ", static_cast<double>(n));
  dithersetlevels(channel, n);
  return 0;
}

int bias(const char* echo, int from, int to) {
  cmdmsg(echo);
  const float b = cmdreadnum();
  conprintf("%g%% ", static_cast<double>(b) * 100.0);
  dithersetbias(from, to, b);
  return 0;
}

int drawtarget(int8_t target) {
  cmdmsg("D ");
  g_runframe.DrawTarget = target;
  return 0;
}

}  // namespace

int cmdql() {
  cmdmsg("L ");
  const float n = cmdreadnumpct(1.0f);
  conprintf("%g ", static_cast<double>(n));
  // Older scripts only ever raised the largest count, and did not compare the alpha count.
  dithersetlevelsall(n, static_cast<double>(g_script.ScriptVersion) < 2.57);
  return 0;
}

int cmdqlr() { return levelchannel("LR ", 0); }
int cmdqlg() { return levelchannel("LG ", 1); }
int cmdqlb() { return levelchannel("LB ", 2); }
int cmdqlt() { return levelchannel("LT ", 3); }

int cmdqd() { return bias("D ", 0, 2); }
int cmdqdr() { return bias("DR ", 0, 0); }
int cmdqdg() { return bias("DG ", 1, 1); }
int cmdqdb() { return bias("DB ", 2, 2); }

int cmdqft() {
  cmdmsg("FT ");
  const int32_t kind = floattocount(cmdreadnumpct(1.0f));
  dithersetkind(kind);
  conprintf("%d ", static_cast<int>(kind));
  return 0;
}

int cmdom() {
  cmdmsg("M ");
  const float g = cmdreadnum();
  conprintf(" %g ", static_cast<double>(g));
  dithersetgain(g);
  return 0;
}

int cmdao() {
  cmdmsg("O ");
  float r = 0.0f;
  cmdneed(scrreadnumpct(&r, runlevel().Scale));
  conprintf("%g ", static_cast<double>(r));
  g_runframe.RoundAreaRadius = (r == 0.0f) ? 0 : floattocount(r);
  return 0;
}

int cmdbd() { return drawtarget(-1); }
int cmdfd() { return drawtarget(1); }

int cmdcw() {
  cmdmsg("W ");
  const float s = cmdreadnum();
  conprintf("%g ", static_cast<double>(s));
  // The settings file stores the wait as written; the script adds a tenth of a second.
  g_runframe.FrameWaitSeconds = g_runframe.InSettings ? s : s + 0.1f;
  g_runframe.WinCloseKey = -1;
  return 0;
}

int cmddr() {
  cmdmsg("R ");
  g_runframe.RedrawOnDrag = 255;
  return 0;
}

int cmdfps() {
  cmdmsg("PS ");
  float f = 0.0f;
  cmdneed(scrreadnumrel(&f, g_runfacts.AviFps));
  conprintf("%g ", static_cast<double>(f));
  factssetfps(f);
  return 0;
}

int cmdri() {
  cmdmsg("I ");
  // Slot numbers round away from zero by a tenth: -1 stays -1 and names no slot.
  const float v = cmdreadnum();
  const int32_t n = floattosignedcount(v);
  conprintf(" %d ", static_cast<int>(n));
  if (n >= 0) g_runframe.CurrentSlot = n;
  return 0;
}
