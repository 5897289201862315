// smf: the Standard MIDI File loader, then the loaded song played through the sequencer on a
// clock of its own (a sleep passes at once), with and without GS-to-XG conversion, into an
// output that only counts messages.
// fuzz-dict: smf
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/file_channels.h"
#include "sound/midi_out.h"
#include "sound/midi_seq.h"
#include "sound/smf_load.h"

namespace {

// A song that plays forever is a finding; one that plays very long only measures the machine:
// after this many messages, or this much song time (a loop of long silent waits sends nothing
// and only sleeps), it is stopped as a user would stop it.
constexpr int64_t kMessageLimit = 200000;
constexpr uint32_t kSongTimeLimitMs = 6u * 60 * 60 * 1000;

uint32_t g_virtualms = 0;
uint32_t g_virtualstart = 0;
uint32_t virtualnow() { return g_virtualms; }
void virtualsleep(int32_t ms) {
  if (ms > 0) g_virtualms += static_cast<uint32_t>(ms);
  if (g_virtualms - g_virtualstart > kSongTimeLimitMs) g_seq.SeqPlaying = 0;
}

class CountingPort final : public MidiPort {
 public:
  int sendshort(uint32_t) override { return count(); }
  int sendlong(std::span<const uint8_t>) override { return count(); }
  int reset() override { return 0; }

 private:
  int count() {
    if (++n_ > kMessageLimit) g_seq.SeqPlaying = 0;
    return 0;
  }
  int64_t n_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  g_midiout.SegAllocSleepMs = 0;
  g_virtualstart = g_virtualms;
  g_midiout.ClockNow = virtualnow;
  g_midiout.ClockSleep = virtualsleep;
  g_midiout.MidiOutHandle = std::make_unique<CountingPort>();
  g_midiout.MidiOutOpen = 0xFF;
  const std::string path = fuzzfile("in.mid", data, size);
  fuzzrun([&] {
    midiloadsmf(path.c_str());
    // The song as it was left, also after a failed load (as a cue plays it).
    if (midiseqinit((size & 1) ? 2 : 0) == 0) midiseqthread();
    midistop();
  });
  midifreetracks();
  channelsreset();
  return 0;
}
