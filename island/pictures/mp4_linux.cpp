// The MP4 encoder on Linux: FFmpeg's libraries, libx264 for H.264, BGRA
// turned into 4:2:0 YUV by libswscale, the MP4 muxer of libavformat.
#include <cstdint>
#include <stdexcept>

#include "island/pictures/mp4.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace oskel::island::Mp4 {

namespace {

constexpr AVRational kTicks{1, 10000000};  // 100 ns
constexpr std::int64_t kBitRate = 2500000;

std::string Message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg reports failure as a negative number; 0 and above pass.
void Check(int code, const char* what) {
  if (code < 0) throw std::runtime_error(std::string(what) + ": " + Message(code));
}

// Owns every FFmpeg object of one encoding, so a throw at any step frees what exists so far; the
// free functions accept null for the rest. `Opened` is true while the output file is open, because
// freeing the format context does not close it.
struct Muxer {
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  SwsContext* Scale = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  bool Opened = false;
  ~Muxer() {
    av_packet_free(&Packet);
    av_frame_free(&Frame);
    sws_freeContext(Scale);
    avcodec_free_context(&Codec);
    if (Format) {
      if (Opened) avio_closep(&Format->pb);
      avformat_free_context(Format);
    }
  }
};

// Moves every packet the encoder has ready into the file.
void Drain(Muxer& m, AVStream* stream, long long ticks) {
  // The encoder may hold pictures back, so one sent frame can yield no packet or several. EAGAIN
  // means it wants another frame, EOF that the flush is complete.
  for (;;) {
    int r = avcodec_receive_packet(m.Codec, m.Packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    Check(r, "encoding failed");
    // Set before the rescaling below, which converts the duration along with the timestamps.
    if (m.Packet->duration == 0) m.Packet->duration = ticks;
    // The muxer may choose another time base for the stream when it writes the header.
    av_packet_rescale_ts(m.Packet, m.Codec->time_base, stream->time_base);
    m.Packet->stream_index = stream->index;
    // The call takes over the packet's data and leaves the packet blank, ready for the next round.
    Check(av_interleaved_write_frame(m.Format, m.Packet), "writing the MP4 file failed");
  }
}

}  // namespace

void EncodeFile(const std::string& file, const std::vector<Pixels>& frames, double fps,
                const std::string& encoder) {
  // Write has checked the pictures and the rate.
  av_log_set_level(AV_LOG_ERROR);
  const int width = frames.front().Width / 2 * 2, height = frames.front().Height / 2 * 2;
  const long long ticks = FrameTicks(fps);

  // The lookup finds audio encoders by name as well, hence the check of the type.
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
    throw std::runtime_error("Cannot transcode: CodecNotFound");

  Muxer m;
  Check(avformat_alloc_output_context2(&m.Format, nullptr, "mp4", file.c_str()), "no MP4 muxer");
  AVStream* stream = avformat_new_stream(m.Format, nullptr);
  m.Codec = avcodec_alloc_context3(codec);
  m.Frame = av_frame_alloc();
  m.Packet = av_packet_alloc();
  if (!stream || !m.Codec || !m.Frame || !m.Packet) throw std::bad_alloc();

  m.Codec->width = width;
  m.Codec->height = height;
  m.Codec->pix_fmt = AV_PIX_FMT_YUV420P;
  m.Codec->time_base = kTicks;
  // The nominal rate is whole and at least 1: 29.97 gives 30, and 0.4 rounds to 0 and becomes 1.
  // The pictures' timing comes from their timestamps instead.
  long long rate = std::llround(std::nearbyint(fps));
  m.Codec->framerate = AVRational{static_cast<int>(std::max(1LL, rate)), 1};
  m.Codec->bit_rate = kBitRate;
  // MP4 keeps the H.264 parameter sets in its header, not in the stream. The flag must be set
  // before the encoder is opened, and the parameters copied to the stream after that.
  if (m.Format->oformat->flags & AVFMT_GLOBALHEADER) m.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(m.Codec, codec, nullptr) < 0)
    throw std::runtime_error("Cannot transcode: InvalidProfile");
  Check(avcodec_parameters_from_context(stream->codecpar, m.Codec), "encoder settings");
  stream->time_base = kTicks;
  stream->avg_frame_rate = m.Codec->framerate;

  Check(avio_open(&m.Format->pb, file.c_str(), AVIO_FLAG_WRITE), "cannot create the MP4 file");
  m.Opened = true;
  Check(avformat_write_header(m.Format, nullptr), "writing the MP4 header failed");

  m.Scale = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m.Scale) throw std::runtime_error("no BGRA to YUV conversion");
  m.Frame->format = AV_PIX_FMT_YUV420P;
  m.Frame->width = width;
  m.Frame->height = height;
  Check(av_frame_get_buffer(m.Frame, 0), "no picture buffer");

  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The encoder may still hold the previous picture's buffer; this call then provides a new one,
    // so that the conversion does not overwrite it.
    Check(av_frame_make_writable(m.Frame), "no picture buffer");
    const Pixels& f = frames[i];
    // A 45 pixel wide picture has rows of 180 bytes, of which the conversion reads 176.
    const std::uint8_t* source[1] = {f.Bgra->data()};
    const int stride[1] = {f.Width *
                           4};  // the frame's own rows; only `width` pixels of each are read
    sws_scale(m.Scale, source, stride, 0, height, m.Frame->data, m.Frame->linesize);
    // Counted from the truncated ticks: at 30 a second, picture 3 starts at 999,999.
    m.Frame->pts = static_cast<std::int64_t>(i) * ticks;
    m.Frame->pkt_duration = ticks;
    Check(avcodec_send_frame(m.Codec, m.Frame), "encoding failed");
    Drain(m, stream, ticks);
  }
  // A null frame tells the encoder that no more pictures come, so the next `Drain` empties it down
  // to EOF.
  Check(avcodec_send_frame(m.Codec, nullptr), "encoding failed");
  Drain(m, stream, ticks);
  Check(av_write_trailer(m.Format), "finishing the MP4 file failed");
  // Closed here and not left to the destructor, so that a failure is reported and the file is
  // closed before `Write` renames it. The pointer is null afterwards even on failure, which makes
  // the destructor's second call harmless.
  Check(avio_closep(&m.Format->pb), "closing the MP4 file failed");
  m.Opened = false;
}

}  // namespace oskel::island::Mp4
