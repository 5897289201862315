// MIDI ports: the ALSA sequencer client and the message recorder that tests listen to.
#include "sound/midi_port.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// The device name the recorder lists when its spec has no ";name=" part; midiportlistout then
// returns this name alone.
constexpr const char* kRecorderName = "Lumivane recorder";

// Bytes of a short message by its status: the channel messages and the system common ones.
int shortlength(int status) {
  // Example: 0x93 (note on, channel 4) gives 3 and 0xC5 gives 2. Any status not matched here, such
  // as a real-time byte from 0xF8 to 0xFF, counts as one byte, so decode copies only the status.
  if (status >= 0x80 && status <= 0xBF) return 3;
  if (status >= 0xC0 && status <= 0xDF) return 2;
  if (status >= 0xE0 && status <= 0xEF) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

// Turns a packed short message back into its bytes, restoring the status of running status as
// a device does. Empty when a running-status message comes before any status.
struct ShortDecoder {
  // -1 means no running status is in force, so a message that starts with a data byte decodes to
  // nothing.
  int running = -1;
  int decode(uint32_t packed, uint8_t out[3]) {
    // Byte 0 sits in the low 8 bits: packed 0x00403C90 gives b = {90, 3C, 40, 00}, a note on with
    // key 3C and velocity 40.
    uint8_t b[4] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                    static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24)};
    int status;
    const uint8_t* data;
    if (b[0] & 0x80) {
      status = b[0];
      data = b + 1;
      // Only channel messages set a running status; system messages cancel it.
      running = status < 0xF0 ? status : (status < 0xF8 ? -1 : running);
    } else {
      // Returns 0 and leaves out untouched; both ports treat 0 as nothing to send.
      if (running < 0) return 0;
      status = running;
      // Under running status byte 0 is already the first data byte. After a 0x90, packed
      // 0x00007F40 decodes to 90 40 7F.
      data = b;
    }
    // n is at most 3, so out and the reads from b stay in range.
    const int n = shortlength(status);
    out[0] = static_cast<uint8_t>(status);
    for (int i = 1; i < n; i++) out[i] = data[i - 1];
    return n;
  }
};

// The recorder: "record:FILE[;name=TEXT]" in LUMIVANE_MIDI_OUT.
struct RecorderSpec {
  bool on = false;
  std::string file;
  std::string name = kRecorderName;
};

RecorderSpec recorderspec() {
  RecorderSpec spec;
  const char* v = std::getenv("LUMIVANE_MIDI_OUT");
  if (v == nullptr) return spec;
  std::string_view s(v);
  // substr clamps to the string's length, so a value shorter than the prefix simply fails to
  // match.
  if (s.substr(0, 7) != "record:") return spec;
  s.remove_prefix(7);
  spec.on = true;
  // The value splits at the first ";name=" and everything after it is the name.
  // "record:out.txt;name=Test" gives file "out.txt" and name "Test".
  const size_t semi = s.find(";name=");
  if (semi != std::string_view::npos) {
    spec.name = std::string(s.substr(semi + 6));
    s = s.substr(0, semi);
  }
  spec.file = std::string(s);
  return spec;
}

class RecorderPort final : public MidiPort {
 public:
  // Timestamps count from this moment, when the port opens.
  explicit RecorderPort(FILE* f) : file_(f), start_(std::chrono::steady_clock::now()) {}
  ~RecorderPort() override { std::fclose(file_); }

  int sendshort(uint32_t packed) override {
    // The lock keeps each line whole and the decoder's running status consistent when more than
    // one thread sends.
    std::lock_guard<std::mutex> hold(lock_);
    uint8_t bytes[3];
    const int n = decoder_.decode(packed, bytes);
    if (n == 0) return 0;  // nothing a device could play
    return writeline(std::span<const uint8_t>(bytes, static_cast<size_t>(n)));
  }
  int sendlong(std::span<const uint8_t> bytes) override {
    std::lock_guard<std::mutex> hold(lock_);
    // As in decode, a message below 0xF8 cancels running status, while a real-time byte leaves it
    // in force.
    if (!bytes.empty() && bytes[0] < 0xF8) decoder_.running = -1;
    return writeline(bytes);
  }
  int reset() override {
    std::lock_guard<std::mutex> hold(lock_);
    decoder_.running = -1;
    // RESET gets a timestamp like any message, so a reader can place it among the notes.
    stamp();
    std::fputs("RESET\n", file_);
    return flush();
  }

 private:
  void stamp() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_).count();
    // Microseconds are split into milliseconds and three decimals: 12345 µs prints "12.345 ".
    std::fprintf(file_, "%lld.%03lld ", static_cast<long long>(us / 1000),
                 static_cast<long long>(us % 1000));
  }
  int writeline(std::span<const uint8_t> bytes) {
    stamp();
    // Only the first byte has no leading blank, so 90 3C 40 prints "90 3C 40".
    for (size_t i = 0; i < bytes.size(); i++) std::fprintf(file_, i ? " %02X" : "%02X", bytes[i]);
    std::fputc('\n', file_);
    return flush();
  }
  // Each line goes out at once, so that a reader sees the messages while the song plays.
  int flush() { return std::fflush(file_) == 0 && !std::ferror(file_) ? 0 : -1; }

  // Owned by the port: the destructor closes it.
  FILE* file_;
  std::chrono::steady_clock::time_point start_;
  std::mutex lock_;
  ShortDecoder decoder_;
};

// ---- ALSA ----

void alsasilent(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own errors to stderr; the program reports failures in its own words.
snd_seq_t* alsaopen(int mode, int* err = nullptr) {
  static std::once_flag silenced;
  // The handler is installed once per process, before the first open, even when several threads
  // open at once.
  std::call_once(silenced, [] { snd_lib_error_set_handler(alsasilent); });
  snd_seq_t* seq = nullptr;
  // On failure ALSA returns a negative errno code, which is passed through err when the caller
  // asks for it.
  if (const int rc = snd_seq_open(&seq, "default", mode, 0); rc < 0) {
    if (err != nullptr) *err = rc;
    return nullptr;
  }
  return seq;
}

// A failed open, told by the system's error: busy, missing, or another reason.
MidiOpenFailure openfailure(int err, const std::string& what) {
  MidiOpenFailure f;
  // ALSA reports errors as negative errno values, so the comparisons use -EBUSY and the other
  // codes.
  f.kind = err == -EBUSY                      ? MidiOpenFailure::Busy
           : err == -ENOENT || err == -ENODEV ? MidiOpenFailure::NoDevice
                                              : MidiOpenFailure::Failed;
  f.text = what + ": " + snd_strerror(err);
  return f;
}

struct AlsaPortEntry {
  std::string name;
  int client = 0;
  int port = 0;
};

// The ports of other clients that can be written to (output devices) or read from (inputs).
std::vector<AlsaPortEntry> alsaports(snd_seq_t* seq, bool output) {
  std::vector<AlsaPortEntry> list;
  // A port counts only with both capabilities: READ without SUBS_READ, for example, excludes it.
  const unsigned need = output ? (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)
                               : (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  const int self = snd_seq_client_id(seq);
  // Client -1 makes query_next_client start from the first client; port -1 below restarts the port
  // scan for each client.
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq, cinfo) >= 0) {
    const int client = snd_seq_client_info_get_client(cinfo);
    // The system client and this program's own client are skipped, so the program never lists or
    // connects to its own port.
    if (client == SND_SEQ_CLIENT_SYSTEM || client == self) continue;
    snd_seq_port_info_set_client(pinfo, client);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq, pinfo) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(pinfo);
      if ((caps & need) != need || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      list.push_back({snd_seq_port_info_get_name(pinfo), client, snd_seq_port_info_get_port(pinfo)});
    }
  }
  return list;
}

std::vector<std::string> alsanames(bool output) {
  std::vector<std::string> names;
  // The handle is opened only to query ports and is then closed. A failed open yields an empty
  // list and no error.
  snd_seq_t* seq = alsaopen(SND_SEQ_OPEN_DUPLEX);
  if (seq == nullptr) return names;
  for (auto& e : alsaports(seq, output)) names.push_back(e.name);
  snd_seq_close(seq);
  return names;
}

class AlsaPort final : public MidiPort {
 public:
  // Takes ownership of seq and enc; the destructor drains output, then frees both.
  AlsaPort(snd_seq_t* seq, int port, snd_midi_event_t* enc) : seq_(seq), port_(port), enc_(enc) {}
  ~AlsaPort() override {
    snd_seq_drain_output(seq_);
    snd_midi_event_free(enc_);
    snd_seq_close(seq_);
  }

  int sendshort(uint32_t packed) override {
    uint8_t bytes[3];
    const int n = decoder_.decode(packed, bytes);
    if (n == 0) return 0;
    return encode(std::span<const uint8_t>(bytes, static_cast<size_t>(n)));
  }
  int sendlong(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) return 0;
    // Same rule as the recorder: a long message that is not real-time cancels running status.
    if (bytes[0] < 0xF8) decoder_.running = -1;
    if (bytes[0] == 0xF0) {
      // System exclusive goes out whole as one variable-length event.
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      // The event only points at the caller's bytes, and it is sent within this call while the
      // span is still valid.
      snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), const_cast<uint8_t*>(bytes.data()));
      return output(ev);
    }
    return encode(bytes);
  }
  int reset() override {
    decoder_.running = -1;
    // Drops any message half parsed by the encoder, so bytes sent later start fresh.
    snd_midi_event_reset_encode(enc_);
    int rc = 0;
    for (int ch = 0; ch < 16; ch++) {
      // Controller 123 is All Notes Off and 121 is Reset All Controllers: 32 events in all. A
      // failure makes the result -1, but every event is still tried.
      for (int cc : {123, 121}) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_controller(&ev, ch, cc, 0);
        if (output(ev) != 0) rc = -1;
      }
    }
    return rc;
  }

 private:
  // Any other byte sequence goes through ALSA's MIDI byte parser, event by event.
  int encode(std::span<const uint8_t> bytes) {
    int rc = 0;
    for (uint8_t b : bytes) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      // encode_byte returns 1 only once an event is complete, so for 90 3C 40 only the third byte
      // sends.
      if (snd_midi_event_encode_byte(enc_, b, &ev) == 1 && output(ev) != 0) rc = -1;
    }
    return rc;
  }
  int output(snd_seq_event_t& ev) {
    // The event leaves from this program's port, goes to its subscribers (the connected device)
    // and bypasses any queue.
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev) < 0 ? -1 : 0;
  }

  snd_seq_t* seq_;
  int port_;
  snd_midi_event_t* enc_;
  ShortDecoder decoder_;
};

std::unique_ptr<MidiPort> alsaportopen(MidiOpenFailure& why) {
  int err = 0;
  snd_seq_t* seq = alsaopen(SND_SEQ_OPEN_DUPLEX, &err);
  if (seq == nullptr) {
    why = openfailure(err, "the ALSA sequencer cannot be opened");
    return nullptr;
  }
  snd_seq_addr_t dest{};
  bool found = false;
  const char* v = std::getenv("LUMIVANE_MIDI_OUT");
  // With an "alsa:" value the rest is parsed by ALSA as the address, such as "20:0".
  const bool named = v != nullptr && std::strncmp(v, "alsa:", 5) == 0;
  if (named) {
    found = snd_seq_parse_address(seq, &dest, v + 5) >= 0;
  } else {
    for (auto& e : alsaports(seq, true)) {
      // The first writable port in client and port order that is not a "Midi Through" port is
      // used.
      if (e.name.rfind("Midi Through", 0) == 0) continue;
      dest.client = static_cast<unsigned char>(e.client);
      dest.port = static_cast<unsigned char>(e.port);
      found = true;
      break;
    }
  }
  if (!found) {
    why.kind = MidiOpenFailure::NoDevice;
    why.text = named ? std::string("no ALSA port ") + (v + 5) : "no ALSA port takes MIDI output";
    snd_seq_close(seq);
    return nullptr;
  }
  snd_midi_event_t* enc = nullptr;
  snd_seq_set_client_name(seq, "Lumivane");
  int rc = snd_seq_create_simple_port(seq, "Lumivane out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  // Each step runs only if the previous one succeeded, so rc ends as the first failure's code.
  const int port = rc;
  if (rc >= 0) rc = snd_seq_connect_to(seq, port, dest.client, dest.port);
  if (rc >= 0) rc = snd_midi_event_new(256, &enc);
  if (rc < 0) {
    char where[64];
    std::snprintf(where, sizeof where, "ALSA port %d:%d cannot be connected", dest.client, dest.port);
    why = openfailure(rc, where);
    snd_seq_close(seq);
    return nullptr;
  }
  return std::make_unique<AlsaPort>(seq, port, enc);
}

}  // namespace

std::vector<std::string> midiportlistout() {
  RecorderSpec spec = recorderspec();
  if (spec.on) return {spec.name};
  return alsanames(true);
}

std::vector<std::string> midiportlistin() {
  // The recorder stands alone: no input devices beside it.
  if (recorderspec().on) return {};
  return alsanames(false);
}

std::unique_ptr<MidiPort> midiportopen(MidiOpenFailure& why) {
  // Clearing why first leaves kind as None after a successful open.
  why = {};
  RecorderSpec spec = recorderspec();
  if (spec.on) {
    FILE* f = std::fopen(spec.file.c_str(), "w");
    if (f == nullptr) {
      // The recorder's file could not be made: the device is there, its file is not.
      const int err = errno;
      why = openfailure(-err, spec.file + " cannot be made");
      // Kind is forced to Failed even when errno means busy or missing, since the recorder itself
      // is there.
      why.kind = MidiOpenFailure::Failed;
      return nullptr;
    }
    return std::make_unique<RecorderPort>(f);
  }
  return alsaportopen(why);
}
