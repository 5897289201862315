// Display lists: the recorded list, the play list, the blocking and stepped players, the redraw.
#include "display/disp_list.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

#include "display/disp_sound.h"
#include "display/disp_step.h"
#include "display/win_blit.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_text.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"

// The one state shared by the recorder, both players and the clock hooks.
DisplayLists g_displists;

namespace {

// Set by dispsetflagsource; while it is null, dispflags returns all-zero flags.
DispRunFlags (*g_flagsource)() = nullptr;
LUMI_STATE_KEPT("g_displists g_flagsource",
                "the command side clears the recorded list; the clock and the flag source are "
                "hooks installed from outside");

constexpr int32_t kPollSliceMs = 20;  // the polling loop's longest sleep between key polls
constexpr int kNapMicros = 200;       // the polling loop's sleep in the step's last millisecond

// Both players read and sleep through the hooks in g_displists, so an installed test clock
// replaces both. clocksleep drops zero and negative lengths before they reach the hook.
uint32_t clocknow() { return g_displists.ClockNow(); }
void clocksleep(int32_t ms) {
  if (ms > 0) g_displists.ClockSleep(ms);
}

// Counts bytes up to the first NUL, capped at 255. A text that fills all 256 bytes without a NUL
// is never read past its array.
int32_t textlength(const DisplayEntry& e) {
  return static_cast<int32_t>(strnlen(e.text, sizeof e.text - 1));
}

// Accepts ASCII ! or ?, or the two-byte forms 0x8148 and 0x8149 when their second byte lies inside
// len. *bytes receives the mark's width.
bool isgroupmark(const char* t, int32_t pos, int32_t len, int32_t* bytes) {
  const unsigned char c = static_cast<unsigned char>(t[pos]);
  if (c == '!' || c == '?') {
    *bytes = 1;
    return true;
  }
  if (c == 0x81 && pos + 1 < len) {
    const unsigned char d = static_cast<unsigned char>(t[pos + 1]);
    if (d == 0x48 || d == 0x49) {  // full-width ? and !
      *bytes = 2;
      return true;
    }
  }
  return false;
}

// Takes one typewriter step of the text from *pos (a character, or a run of ! and ? marks
// taken together): advances *pos and returns the step's delay (that of its first character).
int32_t takestep(const DisplayEntry& e, int32_t len, int32_t* pos) {
  const char* t = e.text;
  const unsigned char c = static_cast<unsigned char>(t[*pos]);
  int32_t delay = 0;
  // A lead byte picks the two-byte delays. Codes 0x8140 to 0x8144 and 0x8146 to 0x8149 take
  // widePunctDelay; 0x8145 falls between the ranges and takes wideDelay.
  if (sjisislead(c) && *pos + 1 < len) {
    const unsigned code = c * 256u + static_cast<unsigned char>(t[*pos + 1]);
    const bool punct = (code >= 0x8140 && code <= 0x8144) || (code >= 0x8146 && code <= 0x8149);
    delay = punct ? e.widePunctDelay : e.wideDelay;
  } else {
    const bool punct = c == '.' || c == ',' || c == ':' || c == ';' || c == '?' || c == '!';
    delay = punct ? e.asciiPunctDelay : e.asciiDelay;
  }
  int32_t bytes = 0;
  // A run of marks is one step. From position 0 of "!?x", *pos becomes 2, and the delay is that of
  // '!' (asciiPunctDelay).
  if (isgroupmark(t, *pos, len, &bytes)) {
    *pos += bytes;
    while (*pos < len && isgroupmark(t, *pos, len, &bytes)) *pos += bytes;
  } else {
    *pos += (sjisislead(c) && *pos + 1 < len) ? 2 : 1;
  }
  return delay;
}

void drawtext(const DisplayEntry& e, const char* text) {
  wintext(e.mode, e.x1, e.y1, text, e.size, e.r, e.g, e.b, e.param, e.face, e.angle);
}

// The result of winputslot is handed back; the players store it as the key or as the break code.
int32_t drawimage(const DisplayEntry& e) {
  return winputslot(e.mode, e.x3, e.y3, e.slot, e.x1, e.y1, e.x2, e.y2, e.transparency, e.angle, e.reveal, e.r,
                    e.g, e.b);
}

// Shapes, repaints and raises: true when the entry was one of them (and was carried out).
bool drawplain(const DisplayEntry& e) {
  switch (e.kind) {
    case DISP_FRAMERECT: winframerect(e.mode, e.x1, e.y1, e.x2, e.y2, e.r, e.g, e.b); return true;
    case DISP_LINE: winline(e.mode, e.x1, e.y1, e.x2, e.y2, e.r, e.g, e.b); return true;
    case DISP_ROUNDRECT: winroundrect(e.mode, e.x1, e.y1, e.x2, e.y2, e.size, e.r, e.g, e.b); return true;
    case DISP_REPAINT: winrepaint(); return true;
    case DISP_RAISE: winraise(); return true;
    case DISP_FILLROUNDRECT: winfillroundrect(e.mode, e.x1, e.y1, e.x2, e.y2, e.size, e.r, e.g, e.b); return true;
    case DISP_FILLELLIPSE: winellipse(e.mode, e.x1, e.y1, e.x2, e.y2, e.r, e.g, e.b); return true;
    case DISP_FILLTRIANGLE: wintriangle(e.mode, e.x1, e.y1, e.x2, e.y2, e.x3, e.y3, e.r, e.g, e.b); return true;
    case DISP_FILLRECT: winfillrect(e.mode, e.x1, e.y1, e.x2, e.y2, e.r, e.g, e.b); return true;
    default: return false;
  }
}

// The window rectangle an image entry covers (a quarter turn swaps its sides).
void imagerect(const DisplayEntry& e, int32_t* right, int32_t* bottom) {
  // The angle is brought into 0..359 first, so -90 counts as 270. Example: a 100 x 40 source at x3
  // = 10, y3 = 20 turned 90 gives right 50 and bottom 120.
  int32_t a = e.angle % 360;
  if (a < 0) a += 360;
  const bool swap = a == 90 || a == 270;
  *right = e.x3 + (swap ? e.y2 - e.y1 : e.x2 - e.x1);
  *bottom = e.y3 + (swap ? e.x2 - e.x1 : e.y2 - e.y1);
}

// Runs f with the shown page as the draw page, then puts the draw page back: the stepper plays
// into what the user sees while the next picture may be rendering into the other page.
template <typename F>
void onshownpage(F f) {
  // The draw page is saved before f runs and set back after it, so the caller's target is
  // unchanged afterwards.
  const int32_t draw = wingetdrawpage();
  winsetdrawpage(wingetshowpage());
  f();
  winsetdrawpage(draw);
}

// Resetting DispCharPos means the next text starts at byte 0 and the next wait counts as not
// started.
void nextentry() {
  ++g_displists.DispPlayPos;
  g_displists.DispCharPos = 0;
}

// The window counts as gone only when its state is 0, the console is released and no close key is
// set. With WinCloseKey set, the players go on.
bool windowgone(const DispRunFlags& f) { return wingetstate() == 0 && conreleased() && f.WinCloseKey == 0; }

// Sleeps until the current step is due, in slices so that the window stays answered; the last
// millisecond in short naps, as a whole-millisecond sleep often wakes a millisecond late.
void sleepuntildue() {
  const int32_t remaining = dispgetremaining();
  if (remaining <= 0) return;
  // With more than 1 ms left it sleeps remaining - 1, at most 20 ms. For example, 35 ms left
  // sleeps 20, then 14, then naps of 200 µs until the step is due. A replaced sleep hook gets the
  // whole last millisecond instead, as a real micro-sleep would not move its time.
  if (remaining > 1 || g_displists.ClockSleep != dispsleepanswering) {
    clocksleep(std::min(remaining > 1 ? remaining - 1 : remaining, kPollSliceMs));
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(kNapMicros));
  }
}

// The stepper starts at the play list's first entry, due at once.
void startplaying() {
  // -1 means playing; dispstepdue sets it to 0 at the end of the list or when the window is gone.
  g_displists.DispPlaying = -1;
  g_displists.DispPlayPos = 0;
  g_displists.DispCharPos = 0;
  g_displists.DispCallsLeft = 0;  // the first call looks at the clock
  // This resets the clock base to now with a zero wait, so the first entry is due on the first
  // look.
  dispsetwait(0);
}

}  // namespace

// Host events are pumped at least once, even for ms <= 0. Elapsed time is an unsigned tick
// difference, so it stays right across a tick wrap.
void dispsleepanswering(int32_t ms) {
  const uint32_t start = tickcount();
  for (;;) {
    hostpump();
    const int32_t left = ms - static_cast<int32_t>(tickcount() - start);
    if (left <= 0) return;
    sleepms(std::min(left, kPollSliceMs));
  }
}

void dispsetflagsource(DispRunFlags (*source)()) { g_flagsource = source; }
DispRunFlags dispflags() { return g_flagsource ? g_flagsource() : DispRunFlags{}; }

void dispsetclock(DispClock clock) {
  // Null members fall back to the real tick count and dispsleepanswering. sleepuntildue compares
  // ClockSleep with dispsleepanswering to choose its short naps.
  g_displists.ClockNow = clock.now ? clock.now : tickcount;
  g_displists.ClockSleep = clock.sleep ? clock.sleep : dispsleepanswering;
}

// ---- Recording ----

void disprecclear() { g_displists.DispRecCount = 0; }

DisplayEntry* dispappend() {
  DisplayLists& d = g_displists;
  // Appends are refused at 1022 entries although the table holds 1024. Each returned entry is
  // reset, so fields left by an earlier run never carry over.
  if (d.DispRecCount >= kDispAppendLimit) return nullptr;
  DisplayEntry* e = &d.DisplayList[static_cast<size_t>(d.DispRecCount++)];
  *e = DisplayEntry{};
  return e;
}

int32_t dispreccount() { return g_displists.DispRecCount; }

// ---- The blocking player ----

int32_t dispplayall(int32_t* key, uint8_t* runflag, int32_t pages) {
  DisplayLists& d = g_displists;
  const DispRunFlags f = dispflags();
  // Waits after waits keep to a grid that starts here when no wait or text came first.
  d.DispTickBase = clocknow();
  // Plays the entries in recorded order. It returns DispRecCount when all of them were played, or
  // the index of a typewriter text from which the rest is left unplayed.
  for (int32_t i = 0; i < d.DispRecCount; ++i) {
    const DisplayEntry& e = d.DisplayList[static_cast<size_t>(i)];
    switch (e.kind) {
      case DISP_TEXT: {
        // A text is drawn whole at once only when no key is pending and both delays are zero.
        // Otherwise it takes the typewriter path, which drops its sleeps once a key is set.
        if (*key == 0 && e.asciiDelay == 0 && e.wideDelay == 0) {
          drawtext(e, e.text);
          break;
        }
        // Two pages: typewriter texts are stepped while the next picture renders.
        if (pages >= 2 && !f.PlayThrough) return i;
        const int32_t len = textlength(e);
        char prefix[256];
        int32_t pos = 0;
        while (pos < len) {
          const int32_t delay = takestep(e, len, &pos);
          // Each step redraws the whole prefix from the text's origin. "ab!?" is drawn as "a",
          // then "ab", then "ab!?".
          std::memcpy(prefix, e.text, static_cast<size_t>(pos));
          prefix[pos] = '\0';
          drawtext(e, prefix);
          // No sleep follows the last step.
          if (pos >= len) break;
          if (*key == 0 && delay != 0) clocksleep(delay);
          // A console key always ends the text. A window key ends it only when NoKeyStop is 0 and
          // the code is below KEY_MOUSEFIRST, but the key is stored either way, which stops the
          // later sleeps and images.
          if (keypoll() != 0) {
            *key = keytake();
            conprintf("MainWinProc %04X (%d)\n", static_cast<unsigned>(*key), static_cast<int>(*key));
            break;
          }
          if (wingetkey() != 0) {
            *key = wintakekey();
            conprintf("GraWinProc %04X (%d)\n", static_cast<unsigned>(*key), static_cast<int>(*key));
            if (!f.NoKeyStop && *key < KEY_MOUSEFIRST) break;
          }
          if (windowgone(f)) {
            *runflag = 0;
            *key = KEY_WINGONE;
            break;
          }
          if (!f.NoKeyStop && g_win.FilesDropped != 0) {
            *key = KEY_DROPPED;
            break;
          }
        }
        // The grid for later waits restarts at the text's end.
        d.DispTickBase = clocknow();
        break;
      }
      case DISP_WAIT:
        if (*key == 0 && e.param != 0) clocksleep(e.param);
        d.DispTickBase = clocknow();
        break;
      case DISP_WAITNEXT:
        if (e.param != 0) {
          // The arithmetic is 64-bit, and the elapsed time is an unsigned tick difference. With
          // param 500, a base of 1000 and now at 1200, it sleeps 300.
          const int64_t remaining = int64_t{e.param} - static_cast<int32_t>(clocknow() - d.DispTickBase);
          if (*key == 0 && remaining > 0) clocksleep(static_cast<int32_t>(remaining));
        }
        // The grid moves by param even when the sleep was skipped or ran late. Two 500 ms waits
        // after a base of 1000 are due at 1500 and 2000.
        d.DispTickBase += static_cast<uint32_t>(e.param);
        break;
      case DISP_IMAGE:
        // Once a key is set, later images are skipped; an image's own result may set the key.
        if (*key == 0) *key = drawimage(e);
        break;
      default:
        if (dispissoundcue(e.kind)) {
          dispsoundcue(e);
        } else {
          drawplain(e);
        }
        break;
    }
  }
  return d.DispRecCount;
}

// ---- The stepped player ----

int32_t dispload(int32_t start) {
  DisplayLists& d = g_displists;
  // A negative start counts as 0. A start at or past the end empties the play list without
  // touching DispPlaying; dispstepdue then sets it to 0 on its next call.
  if (start < 0) start = 0;
  if (start >= d.DispRecCount) {
    d.DispPlayCount = 0;
    return 0;
  }
  const int32_t count = d.DispRecCount - start;
  for (int32_t i = 0; i < count; ++i) {
    DisplayEntry& e = d.DisplayPlayList[static_cast<size_t>(i)];
    e = d.DisplayList[static_cast<size_t>(start + i)];
    // The text length is cached in each copied entry, so the stepper never rescans the text.
    e.textLength = textlength(e);
  }
  d.DispPlayCount = count;
  startplaying();
  return 0;
}

int32_t disprestart() {
  // It refuses without a window or while a list is still playing. Otherwise it plays the loaded
  // play list again from its start, without copying it again.
  if (wingetstate() == 0 || g_displists.DispPlaying != 0) return -1;
  startplaying();
  return 0;
}

int32_t dispstepdue() {
  DisplayLists& d = g_displists;
  // The loop runs through entries that finish without waiting in a single call. It returns 0 at a
  // pending step, a wait or a busy window, and -1 when the list ends, nothing plays or the window
  // is gone.
  for (;;) {
    if (d.DispPlayPos >= d.DispPlayCount) {
      d.DispPlaying = 0;
      return -1;
    }
    if (d.DispPlaying == 0) return -1;
    if (dispgetremaining() > 0) return 0;
    if (wingetstate() == 0) {
      d.DispPlaying = 0;
      return -1;
    }
    // While the window or a blit is busy, nothing is consumed; the same entry is tried on a later
    // call.
    if (wingetbusy() != 0 || wingetblitbusy() != 0) return 0;
    const DisplayEntry& e = d.DisplayPlayList[static_cast<size_t>(d.DispPlayPos)];
    switch (e.kind) {
      case DISP_TEXT: {
        if (d.DispCharPos >= e.textLength) {
          nextentry();
          continue;
        }
        // With a break code set, the rest of the text is drawn whole in one go.
        if (d.DispBreak != 0 || (e.asciiDelay == 0 && e.wideDelay == 0)) {
          onshownpage([&] { drawtext(e, e.text); });
          nextentry();
          continue;
        }
        const int32_t start = d.DispCharPos;
        int32_t delay = 0;
        // Zero-delay steps merge with the step after them. Delays 0, 0, 50 draw three characters
        // at once and then wait 50.
        do {
          delay = takestep(e, e.textLength, &d.DispCharPos);
        } while (delay == 0 && d.DispCharPos < e.textLength);
        std::memcpy(d.DispTextBuf, e.text, static_cast<size_t>(d.DispCharPos));
        d.DispTextBuf[d.DispCharPos] = '\0';
        onshownpage([&] { drawtext(e, d.DispTextBuf); });
        // The first character starts a new chain from now; the rest keep to it, so a late step
        // does not push the later ones back.
        if (start == 0) {
          dispsetwait(delay);
        } else {
          // With DispWait still holding the first delay, moving the base by this delay makes the
          // chain cumulative. With a base of 1000 and delays 50 then 30, the steps fall due at
          // 1050 and 1080.
          dispadvanceclock(delay);
        }
        return 0;
      }
      case DISP_WAIT:
      case DISP_WAITNEXT:
        // A wait is seen twice: the first visit sets DispCharPos to 1 and starts the timing, and
        // the second moves on. A break code, or a param of 0, makes the wait cost only one extra
        // call.
        if (d.DispBreak != 0 || d.DispCharPos >= 1) {
          nextentry();
          continue;
        }
        d.DispCharPos = 1;
        if (e.param != 0) {
          if (e.kind == DISP_WAIT) {
            // DISP_WAIT times from now, while DISP_WAITNEXT extends the existing chain so that it
            // falls due param after the previous due time.
            dispsetwait(e.param);
          } else {
            dispadvanceclock(e.param);
          }
        }
        return 0;
      case DISP_IMAGE:
        // The image's result becomes the break code, which makes the later waits, steps and images
        // skip.
        if (d.DispBreak == 0) onshownpage([&] { d.DispBreak = drawimage(e); });
        nextentry();
        continue;
      default:
        if (dispissoundcue(e.kind)) {
          dispsoundcue(e);
        } else {
          onshownpage([&] { drawplain(e); });
        }
        nextentry();
        continue;
    }
  }
}

int32_t dispredraw() {
  DisplayLists& d = g_displists;
  // Every play list entry is redrawn, including those the stepper has not reached yet. Waits and
  // sound cues fall to drawplain, which ignores them, so a redraw never waits and never plays
  // sound again.
  for (int32_t i = 0; i < d.DispPlayCount; ++i) {
    const DisplayEntry& e = d.DisplayPlayList[static_cast<size_t>(i)];
    if (e.kind == DISP_TEXT) {
      drawtext(e, e.text);
    } else if (e.kind == DISP_IMAGE) {
      int32_t right = 0, bottom = 0;
      imagerect(e, &right, &bottom);
      // An image that a later opaque entry fully covers is not drawn. No image is drawn at all
      // once a break code is set.
      if (dispchkcovered(i, e.x3, e.y3, right, bottom) == 0 && d.DispBreak == 0) d.DispBreak = drawimage(e);
    } else {
      drawplain(e);
    }
  }
  return 0;
}

int32_t dispchkcovered(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const DisplayLists& d = g_displists;
  // The bounds are inclusive and compared in 64 bits, so the inset arithmetic cannot overflow.
  auto covers = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return left >= x1 && top >= y1 && right <= x2 && bottom <= y2;
  };
  for (int32_t j = index + 1; j < d.DispPlayCount; ++j) {
    const DisplayEntry& e = d.DisplayPlayList[static_cast<size_t>(j)];
    if (e.kind == DISP_FILLRECT && covers(e.x1, e.y1, e.x2, e.y2)) return -1;
    if (e.kind == DISP_FILLROUNDRECT) {
      // Only the rectangle inside the corners counts. A corner size of 20 on 0,0..100,100 covers
      // 10,10..90,90.
      const int64_t inset = e.size / 2;
      if (covers(e.x1 + inset, e.y1 + inset, e.x2 - inset, e.y2 - inset)) return -1;
    }
    // Only transparency 0 or -1 counts as covering; images with other values never hide an earlier
    // one.
    if (e.kind == DISP_IMAGE && (e.transparency == 0 || e.transparency == -1)) {
      int32_t r = 0, b = 0;
      imagerect(e, &r, &b);
      if (covers(e.x3, e.y3, r, b)) return -1;
    }
  }
  return 0;
}

int32_t dispclear() {
  g_displists.DispPlayCount = 0;
  return 0;
}
int32_t dispgetcount() { return g_displists.DispPlayCount; }
int32_t dispgetplaying() { return g_displists.DispPlaying; }
int32_t dispsetbreak(int32_t code) {
  g_displists.DispBreak = code;
  return 0;
}
int32_t dispgetbreak() { return g_displists.DispBreak; }

uint32_t dispresetclock() {
  g_displists.DispClockBase = clocknow();
  return g_displists.DispClockBase;
}
// dispshiftclock and dispadvanceclock both move the base forward by ms.
void dispshiftclock(int32_t ms) { g_displists.DispClockBase += static_cast<uint32_t>(ms); }
void dispadvanceclock(int32_t ms) { g_displists.DispClockBase += static_cast<uint32_t>(ms); }
// Elapsed time is an unsigned difference taken as signed, so it stays right across a tick wrap.
int32_t dispgetclock() { return static_cast<int32_t>(clocknow() - g_displists.DispClockBase); }
void dispsetwait(int32_t ms) {
  g_displists.DispWait = ms;
  dispresetclock();
}
// With DispWait 50, a base of 1000 and now at 1030, 20 ms remain; a negative result means the step
// is overdue.
int32_t dispgetremaining() { return g_displists.DispWait - dispgetclock(); }

int32_t dispplaytoend() {
  const DispRunFlags f = dispflags();
  while (dispgetplaying() != 0) {
    // Any console key becomes the break code, but a window key does so only below KEY_MOUSEFIRST.
    if (keypoll() != 0) {
      const int32_t k = keytake();
      conprintf("MainWinProc %04X (%d)\n", static_cast<unsigned>(k), static_cast<int>(k));
      dispsetbreak(k);
    }
    if (wingetkey() != 0) {
      const int32_t k = wintakekey();
      conprintf("GraWinProc %04X (%d)\n", static_cast<unsigned>(k), static_cast<int>(k));
      if (k < KEY_MOUSEFIRST) dispsetbreak(k);
    }
    // It returns at once and leaves DispPlaying as it is.
    if (windowgone(f)) return KEY_WINGONE;
    if (g_win.FilesDropped != 0) dispsetbreak(KEY_DROPPED);
    // Sleeping first means dispstepdue usually finds the step due when it is called.
    sleepuntildue();
    dispstepdue();
  }
  return 0;
}
