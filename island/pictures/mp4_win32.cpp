// The MP4 encoder on Windows: Media Foundation's sink writer, which finds
// the system's H.264 encoder for 32-bit RGB pictures and writes the MP4
// container. A system without that encoder (Wine may have none) reports it
// with the system's own error.
#include <windows.h>
// After windows.h; initguid.h first, so that the Media Foundation GUIDs this
// file uses are defined here.
#include <initguid.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/wide_text.h"
#include "island/pictures/mp4.h"

namespace oskel::island::Mp4 {
namespace {

constexpr UINT32 kBitRate = 2500000;

// A COM pointer of our own: released once, however the encoding ends.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
};

// The system's text for an error, as "<text> (0x<code>)".
std::string SystemText(HRESULT hr) {
  wchar_t* text = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (!length) {
    // Media Foundation's own errors live in its library's message table.
    if (HMODULE mf = ::GetModuleHandleW(L"mfplat.dll"))
      length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                mf, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                nullptr);
  }
  std::string said = length ? base::narrowText(std::wstring_view(text, length)) : "";
  if (text) ::LocalFree(text);
  while (!said.empty() &&
         (said.back() == '\n' || said.back() == '\r' || said.back() == '.' || said.back() == ' '))
    said.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return (said.empty() ? std::string("error") : said) + " (" + code + ")";
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw std::runtime_error(std::string(what) + ": " + SystemText(hr));
}

// Setting up the sink writer and its stream: a refusal there means the
// system cannot encode these pictures, named as a transcoder names it (no
// encoder, settings it refuses, or another reason), with the system's error.
void CheckEncoder(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  const char* reason = "Unknown";
  if (hr == MF_E_TOPO_CODEC_NOT_FOUND || hr == E_NOTIMPL || hr == MF_E_NOT_FOUND ||
      hr == REGDB_E_CLASSNOTREG || hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
    reason = "CodecNotFound";
  else if (hr == MF_E_INVALIDMEDIATYPE || hr == MF_E_INVALIDTYPE || hr == MF_E_UNSUPPORTED_RATE ||
           hr == MF_E_INVALIDREQUEST)
    reason = "InvalidProfile";
  throw std::runtime_error(std::string("Cannot transcode: ") + reason + " (" + SystemText(hr) +
                           ")");
}

// Media Foundation for the length of one encoding (COM first: either model
// the thread already chose will do).
struct Session {
  bool com = false, started = false;
  Session() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    com = SUCCEEDED(hr);
    HRESULT mf = ::MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
    if (FAILED(mf))
      throw std::runtime_error(
          "Cannot transcode: CodecNotFound (Media Foundation: " + SystemText(mf) + ")");
    started = true;
  }
  ~Session() {
    if (started) ::MFShutdown();
    if (com) ::CoUninitialize();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

void VideoType(IMFMediaType* type, const GUID& subtype, int width, int height, UINT32 rate) {
  Check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), "media type");
  Check(type->SetGUID(MF_MT_SUBTYPE, subtype), "media type");
  Check(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive), "media type");
  Check(MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<UINT32>(width),
                           static_cast<UINT32>(height)),
        "media type");
  Check(MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rate, 1), "media type");
  Check(MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1), "media type");
}

}  // namespace

void EncodeFile(const std::string& file, const std::vector<Pixels>& frames, double fps,
                const std::string& encoder) {
  // Write has checked the pictures and the rate. The system chooses its own
  // H.264 encoder: any other name is one this system does not have.
  if (encoder != "libx264") throw std::runtime_error("Cannot transcode: CodecNotFound");
  const int width = frames.front().Width / 2 * 2, height = frames.front().Height / 2 * 2;
  const long long ticks = FrameTicks(fps);
  const auto rate = static_cast<UINT32>(std::max(1.0, std::nearbyint(fps)));
  auto path = base::widePath(file);
  if (!path) throw std::runtime_error("cannot create the MP4 file: the path is not valid text");

  Session session;
  Com<IMFAttributes> attributes;
  Check(::MFCreateAttributes(&attributes, 2), "sink writer settings");
  Check(attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE),
        "sink writer settings");
  // Written to a byte stream, not a file name: the container is named.
  Check(attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4),
        "sink writer settings");
  // The file first, so that a file that cannot be made says so.
  Com<IMFByteStream> bytes;
  Check(::MFCreateFile(MF_ACCESSMODE_WRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                       path->c_str(), &bytes),
        "cannot create the MP4 file");
  Com<IMFSinkWriter> writer;
  CheckEncoder(::MFCreateSinkWriterFromURL(path->c_str(), bytes.p, attributes.p, &writer));
  Com<IMFMediaType> out;
  Check(::MFCreateMediaType(&out), "media type");
  VideoType(out.p, MFVideoFormat_H264, width, height, rate);
  Check(out->SetUINT32(MF_MT_AVG_BITRATE, kBitRate), "media type");
  DWORD stream = 0;
  CheckEncoder(writer->AddStream(out.p, &stream));
  Com<IMFMediaType> in;
  Check(::MFCreateMediaType(&in), "media type");
  // 32-bit RGB is the pictures' own B, G, R, A bytes, rows bottom up.
  VideoType(in.p, MFVideoFormat_RGB32, width, height, rate);
  CheckEncoder(writer->SetInputMediaType(stream, in.p, nullptr));
  Check(writer->BeginWriting(), "writing the MP4 header failed");

  const DWORD row = static_cast<DWORD>(width) * 4, size = row * static_cast<DWORD>(height);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Pixels& f = frames[i];
    Com<IMFMediaBuffer> buffer;
    Check(::MFCreateMemoryBuffer(size, &buffer), "no picture buffer");
    BYTE* pixels = nullptr;
    Check(buffer->Lock(&pixels, nullptr, nullptr), "no picture buffer");
    // The frame's own rows (only `width` pixels of each), bottom row first.
    for (int r = 0; r < height; ++r)
      std::memcpy(pixels + static_cast<std::size_t>(height - 1 - r) * row,
                  f.Bgra->data() + static_cast<std::size_t>(r) * f.Width * 4, row);
    buffer->Unlock();
    Check(buffer->SetCurrentLength(size), "no picture buffer");
    Com<IMFSample> sample;
    Check(::MFCreateSample(&sample), "no sample");
    Check(sample->AddBuffer(buffer.p), "no sample");
    Check(sample->SetSampleTime(static_cast<LONGLONG>(i) * ticks), "no sample");
    Check(sample->SetSampleDuration(ticks), "no sample");
    Check(writer->WriteSample(stream, sample.p), "encoding failed");
  }
  Check(writer->Finalize(), "finishing the MP4 file failed");
}

}  // namespace oskel::island::Mp4
