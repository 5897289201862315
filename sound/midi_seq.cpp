// MIDI sequencer: the song thread, its timing, markers, repeats, fades and volumes.
#include "sound/midi_seq.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"
#include "sound/gs_to_xg.h"
#include "sound/midi_out.h"
#include "sound/sound_flags.h"

SeqState g_seq;
LUMI_STATE_KEPT("g_seq", "the sequencer thread may still play; stopping it ends the song");

namespace {

// Waits longer than this are cut into slices, so that a stop is noticed within one slice; fade
// steps come at this interval too.
constexpr int32_t kSliceMs = 210;
// Meta-event data kept per event; the rest of a longer event is skipped.
constexpr int64_t kMetaKeep = 1022;
// Ticks beyond this are not counted further: no product of ticks and microseconds can overflow.
constexpr int64_t kTickLimit = int64_t{1} << 36;
// Scripts of this version and later are never converted to XG.
constexpr float kXgLastVersion = 2.56005f;

// A read past the end of a track ends the song.
struct TrackOverrun {
  int64_t pos;
  int track;
};

// An event the thread cannot go on from (a wrong length, a broken chain): the song ends.
struct SongBroken {};

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

bool smpte() { return g_midisong.MidiDivision < 0; }

// Ticks per second of an SMPTE division: frames per second times ticks per frame (the 29 of
// drop-frame time code runs at 29.97 frames).
double smpteticks() {
  const int d = g_midisong.MidiDivision;
  const int fps = -static_cast<int8_t>(static_cast<uint8_t>(d >> 8));
  const int tpf = d & 0xFF;
  return (fps == 29 ? 29.97 : fps) * tpf;
}

// Ticks of one beat, for the position values: an SMPTE song counts seconds as beats.
int64_t beatticks() {
  if (!smpte()) return std::max(1, g_midisong.MidiDivision);
  return std::max<int64_t>(1, static_cast<int64_t>(smpteticks() + 0.5));
}

void settempo(int tempo) {
  SeqState& s = g_seq;
  s.MidiTempo = tempo;
  if (smpte()) {
    const double tps = smpteticks();
    s.MidiUsPerTick = tps > 0 ? static_cast<int64_t>(1e6 / tps + 0.5) : 0;
  } else if (g_midisong.MidiDivision > 0) {
    s.MidiUsPerTick = (tempo + g_midisong.MidiDivision / 2) / g_midisong.MidiDivision;
  } else {
    s.MidiUsPerTick = 0;
  }
}

int64_t tracklimit(int t) {
  return std::min(g_midisong.TrackLength[t], midiseglength(g_seq.Tracks[t].block));
}

int readbyte(int t) {
  MidiTrackState& tr = g_seq.Tracks[t];
  if (tr.readPos >= tracklimit(t)) throw TrackOverrun{tr.readPos, t};
  return midisegget(tr.block, tr.readPos++);
}

// A variable-length quantity: 7 bits per byte, most significant first. first is a byte already
// read (under running status), or -1.
int64_t readvlq(int t, int first = -1) {
  int64_t v = 0;
  int c = first >= 0 ? first : readbyte(t);
  for (int n = 0;; n++) {
    // Longer quantities than a file can mean keep their low bits only.
    v = (v << 7 | (c & 0x7F)) & ((int64_t{1} << 35) - 1);
    if (!(c & 0x80)) return v;
    c = readbyte(t);
  }
}

// How far the song clock, read as clock, has run past the song time reached so far (negative:
// the clock is behind it). The two stay close, so the difference is right however long the song
// plays.
int64_t songlag(int32_t clock) {
  const SeqState& s = g_seq;
  return midiclockdiff(clock, midiclockadd(s.MidiStartMs, s.MidiSongMs));
}

void putendkey() {
  if (g_midiout.MidiEndKey && keypoll() == 0) keyput(32);
}

void copytoloop() {
  SeqState& s = g_seq;
  for (int i = 0; i < g_midisong.MidiTrackCount; i++) {
    s.Loop.tracks[i] = s.Tracks[i];
    s.Loop.nextTick[i] = g_tracknexttick[i];
    s.Loop.link[i] = g_trackchain.next[i];
  }
  for (int c = 0; c < 16; c++) s.Loop.volume[c] = s.Channels[c].volume;
}

void recordloopstart(int64_t eventtick, int track) {
  SeqState& s = g_seq;
  s.MidiLoopTick = eventtick;
  s.MidiLoopTrack = track;
  s.MidiLoopHead = midichainhead();
  copytoloop();
}

// Goes back to the loop start (or the song's start when none was recorded). Time runs on.
void restartloop(int64_t eventtick) {
  SeqState& s = g_seq;
  s.MidiTick.store(s.MidiTick.load() - (eventtick - s.MidiLoopTick));
  midichainsethead(s.MidiLoopHead);
  for (int i = 0; i < g_midisong.MidiTrackCount; i++) {
    s.Tracks[i] = s.Loop.tracks[i];
    g_tracknexttick[i] = s.Loop.nextTick[i];
    g_trackchain.next[i] = s.Loop.link[i];
  }
  for (int c = 0; c < 16; c++) {
    const int copy = s.Loop.volume[c];
    if (copy != s.Channels[c].volume && copy >= 0) {
      s.Channels[c].volume = copy;
      midisendvolume(c, copy);
    }
  }
  if (s.MidiLoopTick == 0) s.MidiXgMode = s.MidiXgModeInit;
  if (s.MidiLoopTrack >= 0) midichaininsert(s.MidiLoopTrack);
}

// The decimal number after a marker word (blanks skipped), limited to lo..hi; -1 without one.
int markernumber(const char* text, int lo, int hi) {
  while (*text == ' ' || *text == '\t') text++;
  if (*text < '0' || *text > '9') return -1;
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; text++) v = std::min<int64_t>(v * 10 + (*text - '0'), 1 << 30);
  return clampi(static_cast<int>(v), lo, hi);
}

// Serving one track ends here: the track was restarted (it is chained again) or removed.
enum class Served { Continue, Reinsert, Restarted, Removed };

Served textevent(const char* text, int t, int64_t eventtick) {
  SeqState& s = g_seq;
  if (midistrcmphead(text, "PCKEY") == 0) {
    const int n = markernumber(text + 5, 0, 32767);
    if (n >= 0) {
      keyput(n);
    } else if (int was = keyput(32); was != 0) {
      keyput(was);  // a key the user pressed stays the pending one
    }
  } else if (midistrcmphead(text, "REPEAT") == 0) {
    const int n = markernumber(text + 6, 1, 9999);
    s.MidiRepeatCount = n >= 0 ? n - 1 : 1;
    recordloopstart(eventtick, t);
  } else if (midistrcmphead(text, "MARK") == 0) {
    const int n = markernumber(text + 4, 0, 9999);
    s.MidiRepeatCount = n >= 0 ? n : 1;
    recordloopstart(eventtick, t);
  } else if (midistrcmphead(text, "JUMP") == 0) {
    s.MidiJumpSeen = 0xFF;
    if (s.MidiRepeatCount > 0) {
      s.MidiRepeatCount -= 1;
      restartloop(eventtick);
      return Served::Restarted;
    }
  }
  return Served::Continue;
}

// The len data bytes of an event into MidiEventData, of which the first keep are kept.
std::vector<uint8_t>& readdata(int t, int64_t len, int64_t keep) {
  std::vector<uint8_t>& d = g_seq.MidiEventData;
  d.clear();
  for (int64_t i = 0; i < len; i++) {
    const int c = readbyte(t);
    if (i < keep) d.push_back(static_cast<uint8_t>(c));
  }
  return d;
}

Served metaevent(int t, int first, int64_t eventtick) {
  SeqState& s = g_seq;
  const int type = first >= 0 ? first : readbyte(t);
  const int64_t len = readvlq(t);
  std::vector<uint8_t>& d = readdata(t, len, kMetaKeep);
  d.push_back(0);
  d.push_back(0);
  auto need = [&](int64_t n, const char* message) {
    if (len == n) return;
    if (message) conprintf("%s", message);
    throw SongBroken{};
  };
  switch (type) {
    case 0x00: need(2, "For Thread Debug 4.\n"); break;
    case 0x01: return textevent(reinterpret_cast<const char*>(d.data()), t, eventtick);
    case 0x2F: {
      need(0, "For Thread Debug 5.\n");
      if (midichainhead() < 0) {
        if (s.MidiJumpSeen) {
          s.SeqPlaying = 0;
        } else if (s.MidiRepeatCount > 0) {
          s.MidiRepeatCount -= 1;
          restartloop(eventtick);
          return Served::Restarted;
        } else {
          s.SeqPlaying = 0;
        }
      }
      return Served::Removed;
    }
    case 0x51:
      need(3, nullptr);
      settempo(d[0] << 16 | d[1] << 8 | d[2]);
      break;
    case 0x54: need(5, nullptr); break;
    case 0x58: need(4, nullptr); break;
    case 0x59: need(2, nullptr); break;
    default: break;  // 0x02..0x07, 0x7F and unknown types are not played
  }
  return Served::Continue;
}

void sysexevent(int t, int first) {
  SeqState& s = g_seq;
  const int64_t len = readvlq(t, first);
  std::vector<uint8_t>& d = s.MidiEventData;
  d.clear();
  // The bytes up to and including F7; a count that differs from the length stops the song.
  for (;;) {
    const int c = readbyte(t);
    d.push_back(static_cast<uint8_t>(c));
    if (c == 0xF7) break;
    if (static_cast<int64_t>(d.size()) > len) throw SongBroken{};
  }
  if (static_cast<int64_t>(d.size()) != len) throw SongBroken{};
  if (s.MidiXgMode) {
    xgsysex(d);
  } else {
    midisendlong(0xF0, d);
  }
}

void escapeevent(int t, int first) {
  const int64_t len = readvlq(t, first);
  midisendlong(0xF7, readdata(t, len, len));
}

void channelevent(int t, int status, int first) {
  SeqState& s = g_seq;
  const int kind = status & 0xF0;
  const int c = status & 0x0F;
  const int count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
  uint8_t data[2] = {0, 0};
  data[0] = static_cast<uint8_t>(first >= 0 ? first : readbyte(t));
  if (count == 2) data[1] = static_cast<uint8_t>(readbyte(t));
  s.MidiEventStatus = status;
  MidiChannelState& ch = s.Channels[c];
  if (kind == 0x90 && !s.MidiFirstNoteSent) {
    // The first note re-aligns the song clock: set-up time before it is not song time.
    // Held back one millisecond more, the clock turns to the song time at the start of a
    // millisecond: the first note then sits on the same grid as the ends of later waits, and
    // the spacing of the notes is not off by part of a millisecond.
    const int64_t behind = songlag(midigetclock());
    if (behind > 10) {
      midiclockdelay(static_cast<int32_t>(behind + 1));
      midiwaituntil(midiclockadd(s.MidiStartMs, s.MidiSongMs));
    }
    s.MidiFirstNoteSent = 0xFF;
  }
  if (kind == 0xC0) {
    ch.program = data[0];
    if (s.MidiXgMode) {
      xgprogram(c, data[0]);
      return;
    }
  } else if (kind == 0xB0) {
    if (data[0] == 0) ch.bankMsb = data[1];
    if (data[0] == 32) ch.bankLsb = data[1];
    if (data[0] == 91 && s.MidiXgMode) data[1] = static_cast<uint8_t>(xgreverbsend(c, data[1]));
    if (data[0] == 7) {
      ch.volume = data[1];
      data[1] = static_cast<uint8_t>(clampi(ch.volume + s.MasterVolume, 0, 127));
    }
  } else if ((kind == 0x80 || kind == 0x90) && ch.drumPart && s.MidiXgMode) {
    data[1] = static_cast<uint8_t>(xgdrumvelocity(c, data[0], data[1]));
  }
  midisendlong(status, std::span<const uint8_t>(data, static_cast<size_t>(count)));
  if (kind == 0x80 || (kind == 0x90 && data[1] == 0)) {
    if (ch.noteCount[data[0] & 0x7F] > 0) ch.noteCount[data[0] & 0x7F] -= 1;
  } else if (kind == 0x90 && ch.noteCount[data[0] & 0x7F] < 127) {
    ch.noteCount[data[0] & 0x7F] += 1;
  }
}

// Serves the due events of track t (out of the chain).
Served servetrack(int t) {
  SeqState& s = g_seq;
  MidiTrackState& tr = s.Tracks[t];
  const int64_t eventtick = g_tracknexttick[t];
  while (g_tracknexttick[t] <= s.MidiTick) {
    if (!s.MidiFirstNoteSent) {
      // Set-up events before the first note go out 4 ms apart without using song time.
      midiclockdelay(4);
      midisleep(4);
    }
    if (tr.readPos >= tracklimit(t)) throw TrackOverrun{tr.readPos, t};
    if (!tr.deltaRead) {
      const int64_t delta = readvlq(t);
      tr.deltaRead = 0xFF;
      if (delta) {
        g_tracknexttick[t] = std::min(g_tracknexttick[t] + delta, kTickLimit);
        break;
      }
    }
    const int b = readbyte(t);
    tr.deltaRead = 0;
    int first = -1;
    if (b & 0x80) {
      tr.runningStatus = b;
    } else {
      first = b;
    }
    const int status = tr.runningStatus;
    Served r = Served::Continue;
    if (status == 0xF0) {
      sysexevent(t, first);
    } else if (status == 0xF7) {
      escapeevent(t, first);
    } else if (status == 0xFF) {
      r = metaevent(t, first, eventtick);
    } else if (status >= 0x80 && status <= 0xEF) {
      channelevent(t, status, first);
    }
    if (r != Served::Continue) return r;
    if (!s.SeqPlaying) break;
  }
  return Served::Reinsert;
}

void setposition(int64_t tick) {
  SeqState& s = g_seq;
  s.MidiTick = tick;
  const int64_t per = beatticks();
  const int64_t beats = tick / per;
  s.MidiBeats = static_cast<int>(beats);
  s.MidiTickInBeat = static_cast<int>(tick % per);
  s.MidiBar = static_cast<int>(beats / 4 + 1);
  s.MidiBeatInBar = static_cast<int>(beats % 4 + 1);
}

// The wait for the head track's next event: whether it moves the song on at all, the song time
// it adds and the tick it moves to, and, when anything is left to wait, the song clock reading
// it ends at.
struct NextWait {
  bool moves = false;
  int64_t ms = 0;
  int64_t tick = 0;
  bool pending = false;
  int32_t due = 0;
};

// Plans the wait for the head track's event, measured against the song clock so that a late
// wake-up shortens the next wait. The slices of a long wait are slept now (a stop ends it within
// one slice); what is left is the plan's pending part.
NextWait plannext() {
  SeqState& s = g_seq;
  const int64_t h = midichainheadtick();
  if (h <= s.MidiTick) return {};
  s.MidiUsRemainder += (h - s.MidiTick) * s.MidiUsPerTick;
  const int64_t ms = s.MidiUsRemainder / 1000;
  s.MidiUsRemainder -= ms * 1000;
  int32_t last = midigetclock();
  int64_t wait = ms - songlag(last);
  // A long wait sleeps slice by slice. The time passed is counted from one clock reading to
  // the next, a slice apart, so that a wait longer than the 32-bit clock can measure still
  // ends on time.
  while (wait >= kSliceMs && s.SeqPlaying) {
    midisleep(kSliceMs);
    const int32_t now = midigetclock();
    wait -= midiclockdiff(now, last);
    last = now;
  }
  NextWait w{true, ms, h};
  // The rest ends when the clock turns to the due millisecond. A sleep of whole milliseconds
  // from a reading taken partway into one would end up to a millisecond later.
  if (wait > 0 && s.SeqPlaying) {
    w.pending = true;
    w.due = midiclockadd(last, wait);
  }
  return w;
}

// The song after a wait: its time and position moved on.
void endwait(const NextWait& w) {
  if (!w.moves) return;
  g_seq.MidiSongMs += w.ms;
  setposition(w.tick);
}

void waitnext() {
  const NextWait w = plannext();
  if (w.pending) midiwaituntil(w.due);
  endwait(w);
}

// The song has ended (by itself, by a stop, or because it cannot go on).
void songended() {
  g_soundflags.MidiSongEnded = 0xFF;
  putendkey();
}

void raisethread() {
  // Only this thread is raised, never the process; without the right to it, it runs as is.
  sched_param p{};
  p.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 40);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

// What follows a wait: the fade step and the volumes, then every event due at the song's tick.
// False when the song has ended.
bool servedue() {
  SeqState& s = g_seq;
  midiupdatevolume();
  if (midichainhead() < 0) {
    conprintf("For Thread Debug 1.\n");
    throw SongBroken{};
  }
  for (;;) {
    if (!s.SeqPlaying) {
      songended();
      return false;
    }
    const int t = midichainhead();
    if (t >= g_midisong.MidiTrackCount) {
      conprintf("Assert Fail: illegal TrkNo.\n");
      throw SongBroken{};
    }
    if (t < 0) {
      conprintf("For Thread Debug TRKNO.\n");
      throw SongBroken{};
    }
    if (g_tracknexttick[t] > s.MidiTick) return true;
    midichainpop();
    const Served r = servetrack(t);
    if (r == Served::Reinsert && midichaininsert(t) == MIDI_CHAIN_BROKEN) throw SongBroken{};
  }
}

// How long after the moment the stand-in wakes: a song thread on time has played the events
// and let go of the song by then, so the two never contend for it.
constexpr int64_t kStandInLagNs = 300000;

// The song played by two threads. On a virtual machine a processor that sleeps may wake many
// milliseconds late (it waits for the host), each processor on its own: so a stand-in thread,
// kept on other processors than the song thread, sleeps to the same moment, and whichever of the
// two gets there first plays what is due. The song's state belongs to the one holding the mutex.
struct SongTurns {
  std::mutex m;
  NextWait wait;      // pending: both threads are waiting for it to end
  int64_t duens = 0;  // when it ends (ticknanos)
  bool over = false;  // the song has ended; both threads leave
};

// The head of the song's loop: false, with the end reported, when the song no longer plays.
bool turnstart() {
  if (g_seq.SeqPlaying) return true;
  conprintf("Exit at last\n");
  songended();
  return false;
}

// Runs body; an event the song cannot go on from ends the song.
template <class Body>
void playguarded(Body body) {
  try {
    body();
    return;
  } catch (const TrackOverrun& o) {
    conprintf("Assert fail : trkptr overrun. : %ld (%d)\n", static_cast<long>(o.pos), o.track);
  } catch (const SongBroken&) {
  }
  // Every early end is an end: the flag clears, the script learns of it, the end key comes.
  g_seq.SeqPlaying = 0;
  songended();
}

// One of the two threads' share of the song. The song thread spins the last part of each wait;
// the stand-in only sleeps to a little after the moment, so it costs a wake-up per wait and
// plays only when the song thread is late.
void playturns(SongTurns& t, bool standin) {
  std::unique_lock lk(t.m);
  playguarded([&] {
    while (!t.over) {
      if (t.wait.pending) {
        if (const int64_t at = t.duens; ticknanos() < at) {
          lk.unlock();
          if (standin) {
            waituntilnanos(at + kStandInLagNs, 0);
          } else if (g_seq.SongThreadWait != nullptr) {
            g_seq.SongThreadWait(at);
          } else {
            waituntilnanos(at, kMidiSpinNs);
          }
          lk.lock();
          continue;
        }
        t.wait.pending = false;
      } else {
        if (!turnstart()) break;
        t.wait = plannext();
        if (t.wait.pending) {
          t.duens = mididuenanos(t.wait.due);
          continue;
        }
      }
      endwait(t.wait);
      if (!servedue()) break;
    }
  });
  t.over = true;
}

// The processors this thread may run on, split in two: alternate ones for the song thread and
// for its stand-in, so that their timers never wait for the same processor. False with fewer
// than two.
bool splitprocessors(cpu_set_t& song, cpu_set_t& standin) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return false;
  CPU_ZERO(&song);
  CPU_ZERO(&standin);
  int k = 0;
  for (int c = 0; c < CPU_SETSIZE; c++) {
    if (CPU_ISSET(c, &all)) CPU_SET(c, (k++ & 1) ? &standin : &song);
  }
  return true;
}

// The song thread's start: false, with the thread's state back to stopped, when the song was
// stopped before it began.
bool threadbegins() {
  SeqState& s = g_seq;
  if (!s.SeqPlaying) {
    s.SeqThreadState = 0;
    return false;
  }
  s.SeqThreadState = 2;
  return true;
}

void threadstart() {
  raisethread();
  cpu_set_t song, other;
  // Another clock (the tests') has no late wake-ups to cover; one processor has no other.
  if (g_midiout.ClockSleep != nullptr || !splitprocessors(song, other)) {
    midiseqthread();
    return;
  }
  if (!threadbegins()) return;
  SongTurns turns;
  std::thread standin;
  try {
    standin = std::thread([&] {
      raisethread();
      pthread_setaffinity_np(pthread_self(), sizeof other, &other);
      playturns(turns, true);
    });
  } catch (const std::system_error&) {
    // Without a stand-in the song thread takes every turn itself.
  }
  pthread_setaffinity_np(pthread_self(), sizeof song, &song);
  playturns(turns, false);
  if (standin.joinable()) standin.join();
}

}  // namespace

void midisendvolume(int c, int volume) {
  const int v = clampi((volume < 0 ? 100 : volume) + g_seq.MasterVolume, 0, 127);
  midisendshort(0xB0 + c, 7, v);
}

int midiupdatevolume() {
  SeqState& s = g_seq;
  if (!s.MidiFading) {
    s.MidiFadeStarted = 0;
  } else {
    // The first step of a fade comes at once, the next ones on a grid of slices that a step
    // leaves only when it came a whole slice late.
    const int32_t now = midigetclock();
    bool due = !s.MidiFadeStarted;
    if (due) {
      s.MidiFadeStarted = 0xFF;
      s.MidiFadeClock = now;
    } else if (const int32_t late = midiclockdiff(now, s.MidiFadeClock); late > kSliceMs) {
      due = true;
      s.MidiFadeClock = late - kSliceMs < kSliceMs ? midiclockadd(s.MidiFadeClock, kSliceMs) : now;
    }
    if (due) {
      s.MasterVolume -= 3;
      s.MidiFadeOffset -= 3;
      if (s.MasterVolume < -130) {
        s.SeqPlaying = 0;
        s.SeqThreadState = 0;
        midiallnotesoff();
        midisendgmon();
        s.MidiRepeatCount = 0;
      } else {
        s.MidiVolumeDirty = 0xFF;
      }
    }
  }
  if (s.MidiVolumeDirty) {
    s.MidiVolumeDirty = 0;
    for (int c = 0; c < 16; c++) midisendvolume(c, s.Channels[c].volume);
  }
  return 0;
}

void midiseqthread() {
  if (!threadbegins()) return;
  playguarded([] {
    while (turnstart()) {
      waitnext();
      if (!servedue()) return;
    }
  });
}

int midiseqinit(int devflags) {
  SeqState& s = g_seq;
  s.MidiXgModeInit = devflags == 2 ? 2 : 0;
  for (auto& ch : s.Channels) std::memset(ch.noteCount, 0, sizeof ch.noteCount);
  if (g_midisong.MidiTrackCount == 0) return -1;
  s.MidiEventStatus = 0;
  s.MidiFirstNoteSent = 0;
  s.MidiJumpSeen = 0;
  s.MidiFadeOffset = 0;
  midiresetvolume();
  s.MidiFading = 0;
  s.MidiFadeStarted = 0;
  s.MidiGsMasterOffset = 0;
  s.MidiUsRemainder = 0;
  s.MidiSongMs = 0;
  settempo(500000);
  for (int i = 0; i < g_midisong.MidiTrackCount; i++) {
    g_tracknexttick[i] = 0;
    s.Tracks[i] = MidiTrackState{g_midisong.TrackBlock[i], 0, 0, 0};
  }
  for (auto& ch : s.Channels) {
    ch.volume = -1;
    ch.program = 0;
    ch.drumPart = 0;
    ch.bankMsb = 0;
    ch.bankLsb = 0;
  }
  s.Channels[9].drumPart = 1;
  midichainbuild();
  s.MidiLoopHead = midichainhead();
  s.MidiLoopTrack = -1;
  s.MidiLoopTick = 0;
  copytoloop();
  s.SeqThreadState = 1;
  setposition(0);
  s.MidiStartMs = midiclockadd(midigetclock(), -100);
  s.MidiXgMode = s.MidiXgModeInit;
  s.SeqPlaying = 0xFF;
  return 0;
}

namespace {

// Why the output device did not open, in the user's language: "already used" only when another
// program holds it; a machine without a device or a device that fails says so, with the
// system's reason.
void midiopenrefused(const MidiOpenFailure& why) {
  const bool ja = hostlanguage() == kLangJapanese;
  switch (why.kind) {
    case MidiOpenFailure::Busy:
      conprintf(ja ? "MIDI \x82\xCD\x91\xBC\x82\xCC\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56"
                     "\x83\x87\x83\x93\x82\xAA\x8E\x67\x97\x70\x92\x86\x82\xC5\x82\xB7.\n"
                   : "MIDI Device is Already Used by another application.\n");
      return;
    case MidiOpenFailure::NoDevice:
      conprintf("%s (%s).\n",
                ja ? "MIDI \x8Fo\x97\xCD\x83" "f\x83o\x83" "C\x83X\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
                   : "No MIDI output device",
                why.text.c_str());
      return;
    default:
      conprintf("%s (%s).\n",
                ja ? "MIDI \x8Fo\x97\xCD\x83" "f\x83o\x83" "C\x83X\x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1"
                   : "The MIDI output device cannot be opened",
                why.text.c_str());
  }
}

}  // namespace

int midiinit(float scriptversion) {
  SeqState& s = g_seq;
  s.MidiScriptVersion = scriptversion;
  if (s.MidiReady) return 1;
  s.MidiDevFlags = midiprobeoutdev();
  if (s.MidiDevFlags & 1) conprintf("(GS)");
  if (s.MidiDevFlags & 2) conprintf("(XG)");
  conprintf("\n");
  conprintf("Initializing MIDI System ... \n");
  if (midiopen(-1) != 0) {
    midiopenrefused(g_midiout.MidiOpenWhy);
    return -1;
  }
  static bool registered = false;
  if (!registered) {
    // A program that ends without midishutdown still joins the song thread first.
    registered = true;
    std::atexit([] {
      g_seq.SeqPlaying = 0;
      if (g_seq.MidiThread.joinable()) g_seq.MidiThread.join();
    });
  }
  midisleep(100);
  conprintf("OK.\n");
  s.MidiFading = 0;
  s.MidiRepeatCount = 0;
  s.MidiReady = 0xFF;
  return 0;
}

int midishutdown() {
  SeqState& s = g_seq;
  if (!s.MidiReady) return 0;
  midistop();
  midisleep(75);
  midifreetracks();
  midisetvolume(0);
  s.MidiReady = 0;
  return 0;
}

int midiplay(const char* file, int /*unused*/, int flags) {
  SeqState& s = g_seq;
  if (!s.MidiReady) return -1;
  if (s.SeqThreadState != 0) {
    s.MidiFading = 0xFF;
    if (file == nullptr || *file == 0) return 0;
  }
  midistop();
  midisleep(75);
  midifreetracks();
  midisetvolume(0);
  if (file == nullptr || *file == 0) return 0;
  g_soundflags.MidiSongEnded = 0;
  conprintf("Reading MIDI file : %s \n", file);
  s.MidiRepeatCount = (flags & kMidiPlayRepeat) ? kMidiRepeatForever : 0;
  s.MidiFading = 0;
  midiloadsmf(file);
  const int code = midiseqinit(s.MidiScriptVersion < kXgLastVersion ? s.MidiDevFlags : 0);
  if (code != 0) conprintf("MIDI Initailize Result Code = %d\n", code);
  midisleep(100);
  midisetvolume(0);
  midisleep(50);
  s.MidiThread = std::thread(threadstart);
  conprintf("MIDI play started.\n");
  return 0;
}

int midistop() {
  SeqState& s = g_seq;
  s.SeqPlaying = 0;
  s.SeqThreadState = 0;
  if (s.MidiThread.joinable()) s.MidiThread.join();
  // Without an open output (key G in a script without MIDI) there is nothing to silence, and
  // nothing to complain about.
  if (!g_midiout.MidiOutOpen) return 0;
  midiallnotesoff();
  midisendgmon();
  return 0;
}

int midistopplay() {
  midiclearendkey();
  return midistop();
}

int midifadeout() {
  g_seq.MidiFading = 0xFF;
  return 0;
}

int midisetrepeat(int count) {
  g_seq.MidiRepeatCount = count;
  return 0;
}

int midisetvolume(int offset) {
  SeqState& s = g_seq;
  s.MidiUserVolume = offset;
  s.MasterVolume = clampi(offset + s.MidiFadeOffset - s.MidiGsMasterOffset, -256, 255);
  s.MidiVolumeDirty = 0xFF;
  return 0;
}

int midiresetvolume() {
  SeqState& s = g_seq;
  s.MidiFading = 0;
  s.MidiFadeOffset = 0;
  s.MasterVolume = clampi(s.MidiUserVolume - s.MidiGsMasterOffset, -256, 255);
  s.MidiVolumeDirty = 0xFF;
  return 0;
}

int midiallnotesoff() {
  for (int c = 0; c < 16; c++) {
    for (int n = 0; n < 128; n++) {
      for (int k = g_seq.Channels[c].noteCount[n]; k > 0; k--) {
        midisendshort(0x90 + c, n, 0);
        midisleep(3);
      }
    }
  }
  midisleep(50);
  midireset();
  return 0;
}

int midigetthreadstate() { return g_seq.SeqThreadState; }
int midigettickinbeat() { return g_seq.MidiTickInBeat; }
int midigetbeatinbar() { return g_seq.MidiBeatInBar; }
int midigetbar() { return g_seq.MidiBar; }
int midigetplaying() { return g_seq.SeqPlaying ? -1 : 0; }
int midigettick() { return static_cast<int>(g_seq.MidiTick.load()); }
int midigetbeats() { return g_seq.MidiBeats; }
int midigetsongms() { return static_cast<int>(g_seq.MidiSongMs.load()); }

int midigetelapsed() {
  if (!g_seq.SeqPlaying) return 0;
  return midiclockdiff(midigetclock(), g_seq.MidiStartMs);
}
