// Movie decoding through FFmpeg (opened when the first movie opens) on a thread of its own.
#include "movie/movie_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
// The major versions, which name the libraries to open.
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dyn_lib.h"
#include "platform/state_reset.h"

namespace {

// The FFmpeg functions the decoder calls, with the types their headers declare. They are
// resolved when the first movie opens (before any decoder thread starts), so that the many runs
// that play no movie never load FFmpeg's libraries and the codecs behind them.
struct FfFns {
  decltype(::avformat_open_input)* avformat_open_input = nullptr;
  decltype(::avformat_find_stream_info)* avformat_find_stream_info = nullptr;
  decltype(::av_find_best_stream)* av_find_best_stream = nullptr;
  decltype(::av_read_frame)* av_read_frame = nullptr;
  decltype(::av_seek_frame)* av_seek_frame = nullptr;
  decltype(::avformat_close_input)* avformat_close_input = nullptr;
  decltype(::avcodec_find_decoder)* avcodec_find_decoder = nullptr;
  decltype(::avcodec_alloc_context3)* avcodec_alloc_context3 = nullptr;
  decltype(::avcodec_parameters_to_context)* avcodec_parameters_to_context = nullptr;
  decltype(::avcodec_open2)* avcodec_open2 = nullptr;
  decltype(::avcodec_free_context)* avcodec_free_context = nullptr;
  decltype(::avcodec_send_packet)* avcodec_send_packet = nullptr;
  decltype(::avcodec_receive_frame)* avcodec_receive_frame = nullptr;
  decltype(::avcodec_flush_buffers)* avcodec_flush_buffers = nullptr;
  decltype(::av_packet_alloc)* av_packet_alloc = nullptr;
  decltype(::av_packet_unref)* av_packet_unref = nullptr;
  decltype(::av_packet_free)* av_packet_free = nullptr;
  decltype(::sws_getCachedContext)* sws_getCachedContext = nullptr;
  decltype(::sws_scale)* sws_scale = nullptr;
  decltype(::sws_freeContext)* sws_freeContext = nullptr;
  decltype(::swr_get_out_samples)* swr_get_out_samples = nullptr;
  decltype(::swr_convert)* swr_convert = nullptr;
  decltype(::swr_alloc_set_opts2)* swr_alloc_set_opts2 = nullptr;
  decltype(::swr_init)* swr_init = nullptr;
  decltype(::swr_free)* swr_free = nullptr;
  decltype(::av_rescale_q)* av_rescale_q = nullptr;
  decltype(::av_rescale)* av_rescale = nullptr;
  decltype(::av_frame_alloc)* av_frame_alloc = nullptr;
  decltype(::av_frame_unref)* av_frame_unref = nullptr;
  decltype(::av_frame_free)* av_frame_free = nullptr;
  decltype(::av_log_set_level)* av_log_set_level = nullptr;
  decltype(::av_dict_set)* av_dict_set = nullptr;
  decltype(::av_dict_free)* av_dict_free = nullptr;
};
FfFns ff;

// Each library by the soname of the major version the headers were built with: another major
// version has another interface.
std::string soname(const char* stem, int major) { return std::string(stem) + ".so." + std::to_string(major); }

DynGroup g_fflibs{{
    {soname("libavformat", LIBAVFORMAT_VERSION_MAJOR),
     {DYNFN(ff, avformat_open_input), DYNFN(ff, avformat_find_stream_info), DYNFN(ff, av_find_best_stream),
      DYNFN(ff, av_read_frame), DYNFN(ff, av_seek_frame), DYNFN(ff, avformat_close_input)}},
    {soname("libavcodec", LIBAVCODEC_VERSION_MAJOR),
     {DYNFN(ff, avcodec_find_decoder), DYNFN(ff, avcodec_alloc_context3), DYNFN(ff, avcodec_parameters_to_context),
      DYNFN(ff, avcodec_open2), DYNFN(ff, avcodec_free_context), DYNFN(ff, avcodec_send_packet),
      DYNFN(ff, avcodec_receive_frame), DYNFN(ff, avcodec_flush_buffers), DYNFN(ff, av_packet_alloc),
      DYNFN(ff, av_packet_unref), DYNFN(ff, av_packet_free)}},
    {soname("libswscale", LIBSWSCALE_VERSION_MAJOR),
     {DYNFN(ff, sws_getCachedContext), DYNFN(ff, sws_scale), DYNFN(ff, sws_freeContext)}},
    {soname("libswresample", LIBSWRESAMPLE_VERSION_MAJOR),
     {DYNFN(ff, swr_get_out_samples), DYNFN(ff, swr_convert), DYNFN(ff, swr_alloc_set_opts2), DYNFN(ff, swr_init),
      DYNFN(ff, swr_free)}},
    {soname("libavutil", LIBAVUTIL_VERSION_MAJOR),
     {DYNFN(ff, av_rescale_q), DYNFN(ff, av_rescale), DYNFN(ff, av_frame_alloc), DYNFN(ff, av_frame_unref),
      DYNFN(ff, av_frame_free), DYNFN(ff, av_log_set_level), DYNFN(ff, av_dict_set), DYNFN(ff, av_dict_free)}},
}};

constexpr size_t kFramesAhead = 6;          // decoded pictures kept ahead of the clock
constexpr int32_t kSoundAheadSeconds = 2;   // decoded sound kept ahead of the feed
constexpr int kSoundRateMin = 1000;          // sample rates a movie's sound may have
constexpr int kSoundRateMax = 768000;
constexpr int64_t kLargestPicture = 1 << 26;  // pixels: a header claiming more is refused
constexpr size_t kScaleAlign = 64;  // row alignment and padding the scaler's vector code needs
// FFmpeg's demuxers for the files cued as movies (AVI, WMV, MOV and MP4, MPEG programs and
// streams).
constexpr const char* kMovieFormats = "avi,asf,mov,mpeg,mpegts,mpegvideo,m4v";

struct Picture {
  int64_t ms = 0;  // due time from the start of the play
  std::vector<uint8_t> rgb;
};

struct MovieDec {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int videoindex = -1, audioindex = -1;
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> scaled;  // the scaler's padded rows, before the tight copy into a picture
  SwrContext* resampler = nullptr;
  bool resampling = false;  // the movie's sound is played (fixed at the start of the play)
  // What the resampler reads: its planes follow the format and the channel count.
  int srcformat = -1, srcrate = 0, srcchannels = 0;
  int32_t width = 0, height = 0;
  int32_t rate = 44100;
  bool repeat = false;

  std::thread thread;
  std::mutex lock;
  std::condition_variable room;  // the decoder waits here while its queues are full
  std::deque<Picture> pictures;
  std::deque<int16_t> sound;     // interleaved stereo samples
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};       // the decoder reached the end (not repeating)
  std::atomic<bool> soundended{false};
  int64_t loopoffset = 0;              // ms added to times after each repeat
  int64_t lastms = 0;                  // the latest picture time decoded
  std::chrono::steady_clock::time_point start;
  bool started = false;
};
MovieDec g_dec;
LUMI_STATE_KEPT("g_dec g_fflibs ff",
                "the decoder thread of a playing movie and the libraries it runs on");

int64_t toms(int64_t pts, AVRational base) {
  if (pts == AV_NOPTS_VALUE) return -1;
  return ff.av_rescale_q(pts, base, AVRational{1, 1000});
}

// Opens the decoder of one stream.
AVCodecContext* opencodec(AVStream* s) {
  const AVCodec* codec = ff.avcodec_find_decoder(s->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = ff.avcodec_alloc_context3(codec);
  if (c == nullptr) return nullptr;
  if (ff.avcodec_parameters_to_context(c, s->codecpar) < 0 || ff.avcodec_open2(c, codec, nullptr) < 0) {
    ff.avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

void pushpicture(AVFrame* f) {
  MovieDec& d = g_dec;
  if (f->width != d.width || f->height != d.height) return;  // a size change mid-stream is not shown
  d.scaler = ff.sws_getCachedContext(d.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), d.width,
                                  d.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (d.scaler == nullptr) return;
  // The scaler's vector code stores whole blocks and can write past the end of a row and of
  // the picture; into a picture of exactly width x height x 3 bytes that wrote over the heap
  // beside it. It scales into rows aligned and padded for it, which are copied out tight.
  const size_t row = static_cast<size_t>(d.width) * 3;
  const size_t stride = (row + kScaleAlign - 1) / kScaleAlign * kScaleAlign;
  d.scaled.resize(stride * static_cast<size_t>(d.height) + 2 * kScaleAlign);
  uint8_t* base = d.scaled.data();
  base += (kScaleAlign - reinterpret_cast<uintptr_t>(base) % kScaleAlign) % kScaleAlign;
  uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  ff.sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides);
  Picture p;
  p.rgb.resize(row * static_cast<size_t>(d.height));
  for (int32_t y = 0; y < d.height; y++) {
    std::memcpy(p.rgb.data() + row * static_cast<size_t>(y), base + stride * static_cast<size_t>(y), row);
  }
  int64_t ms = toms(f->best_effort_timestamp, d.format->streams[d.videoindex]->time_base);
  if (ms < 0) ms = d.lastms;
  ms += d.loopoffset;
  d.lastms = std::max(d.lastms, ms);
  p.ms = ms;
  std::unique_lock<std::mutex> l(d.lock);
  d.room.wait(l, [&] { return d.stop.load() || d.pictures.size() < kFramesAhead; });
  if (d.stop) return;
  d.pictures.push_back(std::move(p));
}

// Sets the resampler up for sound of this layout, format and rate, to stereo 16-bit samples at
// the play's rate.
bool setupresampler(AVChannelLayout* layout, int format, int rate) {
  MovieDec& d = g_dec;
  ff.swr_free(&d.resampler);
  d.srcformat = format;
  d.srcrate = rate;
  d.srcchannels = layout->nb_channels;
  // A rate no sound is recorded at (a damaged header says 1.4 GHz) would have the resampler
  // work for minutes over a few bytes: such sound is left out and the pictures play alone.
  if (rate < kSoundRateMin || rate > kSoundRateMax) return false;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (ff.swr_alloc_set_opts2(&d.resampler, &stereo, AV_SAMPLE_FMT_S16, d.rate, layout,
                             static_cast<AVSampleFormat>(format), rate, 0, nullptr) < 0 ||
      ff.swr_init(d.resampler) < 0) {
    ff.swr_free(&d.resampler);
    return false;
  }
  return true;
}

void pushsound(AVFrame* f) {
  MovieDec& d = g_dec;
  if (!d.resampling) return;
  // A stream may change its channels, format or rate from one frame to the next (MPEG audio
  // may); a resampler set up for other sound would read planes the frame does not have.
  if (f->format != d.srcformat || f->sample_rate != d.srcrate || f->ch_layout.nb_channels != d.srcchannels) {
    setupresampler(&f->ch_layout, f->format, f->sample_rate);
  }
  if (d.resampler == nullptr) return;
  const int out = ff.swr_get_out_samples(d.resampler, f->nb_samples);
  if (out <= 0) return;
  std::vector<int16_t> buf(static_cast<size_t>(out) * 2);
  uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(buf.data())};
  const int got = ff.swr_convert(d.resampler, planes, out, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) return;
  const size_t limit = static_cast<size_t>(d.rate) * 2 * kSoundAheadSeconds;
  std::unique_lock<std::mutex> l(d.lock);
  d.room.wait(l, [&] { return d.stop.load() || d.sound.size() < limit; });
  if (d.stop) return;
  d.sound.insert(d.sound.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got) * 2);
}

void drain(AVCodecContext* c, AVFrame* f, bool video) {
  while (!g_dec.stop && ff.avcodec_receive_frame(c, f) == 0) {
    if (video) {
      pushpicture(f);
    } else {
      pushsound(f);
    }
    ff.av_frame_unref(f);
  }
}

// At the end of the file: what the decoder still holds, then a fresh start for the next round.
void flush(AVCodecContext* c, AVFrame* f, bool video) {
  if (c == nullptr) return;
  ff.avcodec_send_packet(c, nullptr);
  drain(c, f, video);
  ff.avcodec_flush_buffers(c);
}

// The decoder thread: packets to pictures and sound until the end, the stop, or an error.
void decodeloop() {
  MovieDec& d = g_dec;
  AVPacket* pkt = ff.av_packet_alloc();
  AVFrame* f = ff.av_frame_alloc();
  if (pkt == nullptr || f == nullptr) {
    d.done = true;
  }
  while (!d.stop && !d.done) {
    const int rc = ff.av_read_frame(d.format, pkt);
    if (rc < 0) {
      // The end: what the decoders still hold, then the next round or the end.
      flush(d.video, f, true);
      flush(d.audio, f, false);
      if (!d.repeat || d.stop || ff.av_seek_frame(d.format, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) {
        d.done = true;
        break;
      }
      // One frame's time after the last picture, the movie starts over.
      const AVStream* s = d.format->streams[d.videoindex];
      int64_t step = 40;
      if (s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0) {
        step = ff.av_rescale(1000, s->avg_frame_rate.den, s->avg_frame_rate.num);
      }
      d.loopoffset = d.lastms + step;
      continue;
    }
    if (pkt->stream_index == d.videoindex && ff.avcodec_send_packet(d.video, pkt) == 0) {
      drain(d.video, f, true);
    } else if (pkt->stream_index == d.audioindex && d.audio != nullptr && ff.avcodec_send_packet(d.audio, pkt) == 0) {
      drain(d.audio, f, false);
    }
    ff.av_packet_unref(pkt);
  }
  ff.av_frame_free(&f);
  ff.av_packet_free(&pkt);
}

int64_t elapsedms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_dec.start)
      .count();
}

}  // namespace

int moviedecopen(const char* ospath, int32_t* width, int32_t* height) {
  moviedecclose();
  // Without the decoder's libraries no movie can be played, as when its codec is missing.
  if (!dynopen(g_fflibs)) return -2;
  MovieDec& d = g_dec;
  ff.av_log_set_level(AV_LOG_QUIET);
  // Only the containers of movie files, read from the local file alone: a file named as a
  // movie must not turn out to be a playlist or a script that makes FFmpeg open other files or
  // network addresses.
  AVDictionary* options = nullptr;
  ff.av_dict_set(&options, "format_whitelist", kMovieFormats, 0);
  ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The name is always a file's, whatever it begins with ("rtsp:x.avi" is a file too).
  const std::string url = std::string("file:") + ospath;
  const int opened = ff.avformat_open_input(&d.format, url.c_str(), nullptr, &options);
  ff.av_dict_free(&options);
  if (opened != 0) return -1;
  if (ff.avformat_find_stream_info(d.format, nullptr) < 0) {
    moviedecclose();
    return -1;
  }
  d.videoindex = ff.av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (d.videoindex < 0) {
    moviedecclose();
    return -1;
  }
  const AVCodecParameters* vp = d.format->streams[d.videoindex]->codecpar;
  if (vp->width < 0 || vp->height < 0 || int64_t{vp->width} * vp->height > kLargestPicture) {
    moviedecclose();
    return -1;
  }
  d.width = vp->width;
  d.height = vp->height;
  *width = d.width;
  *height = d.height;
  d.video = opencodec(d.format->streams[d.videoindex]);
  if (d.video == nullptr) {
    moviedecclose();
    return -2;
  }
  d.audioindex = ff.av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, d.videoindex, nullptr, 0);
  if (d.audioindex >= 0) {
    d.audio = opencodec(d.format->streams[d.audioindex]);
    if (d.audio == nullptr) d.audioindex = -1;  // a picture without its sound still plays
  }
  return 0;
}

void moviedecsize(int32_t* width, int32_t* height) {
  *width = g_dec.width;
  *height = g_dec.height;
}

bool moviedechassound() { return g_dec.audio != nullptr; }

int moviedecstart(bool repeat, int32_t rate) {
  MovieDec& d = g_dec;
  if (d.format == nullptr || d.started) return -1;
  d.repeat = repeat;
  d.rate = rate;
  // A rate of 0: no sound device, the pictures alone keep the time.
  d.resampling = d.audio != nullptr && rate > 0 &&
                 setupresampler(&d.audio->ch_layout, d.audio->sample_fmt, d.audio->sample_rate);
  d.stop = false;
  d.done = false;
  d.soundended = !d.resampling;
  d.start = std::chrono::steady_clock::now();
  d.started = true;
  d.thread = std::thread(decodeloop);
  return 0;
}

bool moviedectakeframe(std::vector<uint8_t>& rgb) {
  MovieDec& d = g_dec;
  if (!d.started) return false;
  const int64_t now = elapsedms();
  bool got = false;
  {
    std::lock_guard<std::mutex> l(d.lock);
    // The latest picture that is due; earlier ones that were missed are dropped.
    while (!d.pictures.empty() && d.pictures.front().ms <= now) {
      rgb = std::move(d.pictures.front().rgb);
      d.pictures.pop_front();
      got = true;
    }
  }
  if (got) d.room.notify_all();
  return got;
}

int32_t moviedecpullsound(int16_t* out, int32_t frames) {
  MovieDec& d = g_dec;
  size_t want = static_cast<size_t>(frames) * 2;
  size_t given = 0;
  {
    std::lock_guard<std::mutex> l(d.lock);
    given = std::min(want, d.sound.size());
    std::copy(d.sound.begin(), d.sound.begin() + static_cast<ptrdiff_t>(given), out);
    d.sound.erase(d.sound.begin(), d.sound.begin() + static_cast<ptrdiff_t>(given));
    if (given < want && d.done) {
      d.soundended = true;
      d.room.notify_all();
      return static_cast<int32_t>(given / 2);
    }
  }
  d.room.notify_all();
  std::fill(out + given, out + want, int16_t{0});
  return frames;
}

bool moviedecended() {
  MovieDec& d = g_dec;
  if (!d.started || !d.done) return false;
  std::lock_guard<std::mutex> l(d.lock);
  return d.pictures.empty() && (d.soundended.load() || !d.resampling);
}

void moviedecclose() {
  MovieDec& d = g_dec;
  if (d.thread.joinable()) {
    // Set under the lock: set between the decoder's look at its queues and its wait, the stop
    // and its wake-up would both be missed, and the join would wait for ever.
    {
      std::lock_guard<std::mutex> l(d.lock);
      d.stop = true;
    }
    d.room.notify_all();
    d.thread.join();
  }
  d.pictures.clear();
  d.sound.clear();
  d.scaled = {};
  // Nothing of FFmpeg's was made unless its libraries are open; closing never opens them.
  if (dynready(g_fflibs)) {
    ff.sws_freeContext(d.scaler);
    d.scaler = nullptr;
    ff.swr_free(&d.resampler);
    ff.avcodec_free_context(&d.video);
    ff.avcodec_free_context(&d.audio);
    if (d.format != nullptr) ff.avformat_close_input(&d.format);
  }
  d.videoindex = d.audioindex = -1;
  d.resampling = false;
  d.srcformat = -1;
  d.srcrate = d.srcchannels = 0;
  d.width = d.height = 0;
  d.loopoffset = d.lastms = 0;
  d.started = false;
  d.stop = false;
  d.done = false;
}

const char* moviedecerror() { return g_fflibs.error.c_str(); }

void moviedecsetlibs(const std::vector<std::string>& sonames) { dynsetnames(g_fflibs, sonames); }
