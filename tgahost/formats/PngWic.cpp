// SPDX-License-Identifier: MIT
// PNG files through the Windows Imaging Component, the codecs Windows itself
// carries: the Windows build needs nothing beyond the system.
//
// WIC hands out its own pixel formats (blue-green-red order, 16-bit channels
// little-endian, bits packed below 8); rows are turned into the layouts the
// rest of tgatool uses here, and 16-bit channels are reduced by the shared
// pixel code, so that both builds round alike. The header is read by hand
// first: the size limits then hold before WIC allocates anything.
#include "OpenInput.h"
#include "PngWic.h"

#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Platform.h"

namespace tgahost {

bool pngSupported() { return true; }

namespace {

// Streams not yet destroyed. Every decoder, encoder and frame holds its
// stream, so one that is not released keeps this above zero.
std::atomic<long> streamsAlive{0};

// ---------------- COM

// COM is initialized once per thread that touches WIC, and left when that
// thread ends. A thread that its owner already put in a single-threaded
// apartment (RPC_E_CHANGED_MODE) can use WIC as it is.
struct ComApartment {
  HRESULT result;
  ComApartment() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

HRESULT enterCom() {
  thread_local ComApartment apartment;
  return apartment.result == RPC_E_CHANGED_MODE ? S_OK : apartment.result;
}

// Holds one reference and releases it on every path.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For the out-parameter of a call that hands out a reference.
  T** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }
  // Takes a reference of its own to `pointer`.
  void assign(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    reset();
    pointer_ = pointer;
  }

 private:
  T* pointer_ = nullptr;
};

// The system's words for an HRESULT, or the code in hex where it has none
// (as for most imaging codes).
std::string describeHresult(HRESULT code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = utf8FromWide(std::wstring(text, length));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(code));
    message = hex;
  }
  return message;
}

HRESULT createFactory(Com<IWICImagingFactory>& factory) {
  const HRESULT com = enterCom();
  if (FAILED(com)) return com;
  return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(factory.put()));
}

// ---------------- streams

// WIC reads and writes through an IStream. The reader's goes through the
// FILE that tgatool opened itself (UTF-8 names, the same reasons for a
// failed open as everywhere else); the writer's hands its bytes to the sink
// and keeps the sink's failure whole, so that the message says why. COM
// objects are deleted by their own Release, never through the interface,
// which has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class StreamBase : public IStream {
 public:
  StreamBase() { ++streamsAlive; }
  StreamBase(const StreamBase&) = delete;
  StreamBase& operator=(const StreamBase&) = delete;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 protected:
  virtual ~StreamBase() { --streamsAlive; }  // through Release only

 private:
  LONG references_ = 1;
};

class FileStream final : public StreamBase {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}

  // The errno of a failed read, or 0.
  int readError() const { return readError_; }

  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* done) override {
    const std::size_t got = std::fread(data, 1, size, file_);
    if (done != nullptr) *done = static_cast<ULONG>(got);
    if (got == size) return S_OK;
    if (std::ferror(file_) != 0) {
      if (readError_ == 0) readError_ = errno != 0 ? errno : EIO;
      return STG_E_READFAULT;
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    const int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (_fseeki64(file_, move.QuadPart, whence) != 0) return STG_E_SEEKERROR;
    if (position != nullptr) {
      const __int64 at = _ftelli64(file_);
      if (at < 0) return STG_E_SEEKERROR;
      position->QuadPart = static_cast<ULONGLONG>(at);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    const __int64 at = _ftelli64(file_);
    if (at < 0 || _fseeki64(file_, 0, SEEK_END) != 0) return STG_E_ACCESSDENIED;
    const __int64 end = _ftelli64(file_);
    if (_fseeki64(file_, at, SEEK_SET) != 0 || end < 0) return STG_E_ACCESSDENIED;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(end);
    return S_OK;
  }

 private:
  std::FILE* file_;
  int readError_ = 0;
};

// Forward only: an encoder that asks where it is, or to stay there, is
// answered; one that wants to go back is refused.
class SinkStream final : public StreamBase {
 public:
  explicit SinkStream(ByteSink& sink) : sink_(sink) {}

  // The sink's first failure; ok when it had none.
  const Status& failure() const { return failure_; }

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* done) override {
    if (done != nullptr) *done = 0;
    if (!failure_.ok()) return STG_E_WRITEFAULT;
    Status status;
    try {
      status = sink_.write(data, size);
    } catch (...) {
      status = Status::failure("write failed (out of memory)");
    }
    if (!status) {
      failure_ = std::move(status);
      return STG_E_WRITEFAULT;
    }
    position_ += size;
    if (done != nullptr) *done = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    const bool stays = (origin == STREAM_SEEK_CUR && move.QuadPart == 0) ||
                       ((origin == STREAM_SEEK_SET || origin == STREAM_SEEK_END) &&
                        move.QuadPart == static_cast<LONGLONG>(origin == STREAM_SEEK_SET ? position_ : 0) &&
                        (origin == STREAM_SEEK_SET || move.QuadPart == 0));
    if (!stays) return STG_E_INVALIDFUNCTION;
    if (position != nullptr) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = position_;
    return S_OK;
  }

 private:
  ByteSink& sink_;
  Status failure_;
  ULONGLONG position_ = 0;
};
#pragma GCC diagnostic pop

// ---------------- the header, read by hand

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
};

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

int channelsOf(int colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Deflate cannot expand data by more than 1032 to 1; allow a little for the
// chunk structure around it.
bool plausibleSize(const Header& header, std::int64_t fileBytes) {
  if (fileBytes < 0) return true;
  const std::uint64_t bits = std::uint64_t{header.width} * static_cast<std::uint64_t>(channelsOf(header.colorType)) *
                             static_cast<std::uint64_t>(header.bitDepth);
  const std::uint64_t stored = ((bits + 7) / 8 + 1) * header.height;
  return stored <= 1032 * static_cast<std::uint64_t>(fileBytes) + 65536;
}

// Whether the chunks of the file run past its end before IEND: what a
// failed decode most often means, and the system has no words for it.
bool endsEarly(std::FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(file);
  __int64 at = 8;
  unsigned char head[8];
  for (;;) {
    if (at + 8 > end) return true;
    if (_fseeki64(file, at, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, file) != sizeof head) return true;
    const __int64 next = at + 8 + static_cast<__int64>(bigEndian32(head)) + 4;  // data and CRC
    if (next > end) return true;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return false;
    at = next;
  }
}

// ---------------- rows out of WIC's formats

// How the rows of a decoded frame are turned into one of tgatool's layouts.
enum class Source {
  Gray,       // 1, 2, 4 or 8 bits of gray per pixel
  Gray16,     // 16-bit gray, little-endian
  Indexed,    // 1, 2, 4 or 8 bits of palette index per pixel
  Bgr,        // blue, green, red
  Bgra,       // blue, green, red, alpha
  Rgb48,      // red, green, blue: 16 bits each, little-endian
  Rgba64      // red, green, blue, alpha: 16 bits each, little-endian
};

struct FrameFormat {
  Source source = Source::Bgra;
  int bits = 32;  // per pixel
};

bool frameFormat(const GUID& format, FrameFormat& out) {
  struct Known {
    const GUID* guid;
    Source source;
    int bits;
  };
  static const Known known[] = {
      {&GUID_WICPixelFormatBlackWhite, Source::Gray, 1},     {&GUID_WICPixelFormat2bppGray, Source::Gray, 2},
      {&GUID_WICPixelFormat4bppGray, Source::Gray, 4},       {&GUID_WICPixelFormat8bppGray, Source::Gray, 8},
      {&GUID_WICPixelFormat16bppGray, Source::Gray16, 16},   {&GUID_WICPixelFormat1bppIndexed, Source::Indexed, 1},
      {&GUID_WICPixelFormat2bppIndexed, Source::Indexed, 2}, {&GUID_WICPixelFormat4bppIndexed, Source::Indexed, 4},
      {&GUID_WICPixelFormat8bppIndexed, Source::Indexed, 8}, {&GUID_WICPixelFormat24bppBGR, Source::Bgr, 24},
      {&GUID_WICPixelFormat32bppBGRA, Source::Bgra, 32},     {&GUID_WICPixelFormat48bppRGB, Source::Rgb48, 48},
      {&GUID_WICPixelFormat64bppRGBA, Source::Rgba64, 64},
  };
  for (const Known& k : known) {
    if (IsEqualGUID(format, *k.guid)) {
      out = FrameFormat{k.source, k.bits};
      return true;
    }
  }
  return false;
}

// Sample x of a row of `bits`-bit samples (1, 2, 4 or 8), most significant first.
unsigned packedSample(const std::uint8_t* row, std::size_t x, int bits) {
  if (bits == 8) return row[x];
  const std::size_t bit = x * static_cast<std::size_t>(bits);
  const unsigned shift = 8u - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1u);
}

std::uint16_t little16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// A decoded frame read row by row into `layout`.
struct Frame {
  Com<IWICBitmapFrameDecode> decoded;
  Com<IWICBitmapSource> source;  // the frame, or a converter over it for formats not listed above
  FrameFormat format;
  Layout layout = Layout::Rgba8;
  Palette palette;
  std::uint32_t width = 0;
  std::vector<std::uint8_t> raw;  // one row in WIC's format
};

// The layout that keeps what libpng's side keeps of the same file: gray
// stays gray (with alpha when it has any), a palette with transparency and
// RGB with a transparency key become RGBA.
Layout layoutFor(const FrameFormat& format, bool paletteHasAlpha, int colorType) {
  const bool gray = colorType == 0 || colorType == 4;
  switch (format.source) {
    case Source::Gray:
    case Source::Gray16: return Layout::Gray8;
    case Source::Indexed:
      if (!paletteHasAlpha) return Layout::Index8;
      return gray ? Layout::GrayAlpha8 : Layout::Rgba8;
    case Source::Bgr:
    case Source::Rgb48: return gray ? Layout::Gray8 : Layout::Rgb8;
    default: return gray ? Layout::GrayAlpha8 : Layout::Rgba8;
  }
}

// One raw row to `layout`.
void convertFrameRow(const Frame& frame, std::uint8_t* out) {
  const std::uint8_t* in = frame.raw.data();
  const std::size_t width = frame.width;
  const int bits = frame.format.bits;
  const Layout layout = frame.layout;
  auto put = [&](std::size_t x, Rgba c) {
    switch (layout) {
      case Layout::Gray8: out[x] = c.r; break;
      case Layout::GrayAlpha8:
        out[2 * x] = c.r;
        out[2 * x + 1] = c.a;
        break;
      case Layout::Rgb8:
        out[3 * x] = c.r;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.b;
        break;
      default:
        out[4 * x] = c.r;
        out[4 * x + 1] = c.g;
        out[4 * x + 2] = c.b;
        out[4 * x + 3] = c.a;
        break;
    }
  };
  for (std::size_t x = 0; x < width; ++x) {
    switch (frame.format.source) {
      case Source::Gray: {
        const unsigned sample = packedSample(in, x, bits);
        const auto level = static_cast<std::uint8_t>(sample * 255u / ((1u << bits) - 1u));
        out[x] = level;
        break;
      }
      case Source::Gray16: out[x] = reduce16(little16(in + 2 * x)); break;
      case Source::Indexed: {
        const unsigned index = packedSample(in, x, bits);
        if (layout == Layout::Index8) {
          out[x] = static_cast<std::uint8_t>(index);
        } else {
          put(x, frame.palette.colors[index]);
        }
        break;
      }
      case Source::Bgr: put(x, Rgba{in[3 * x + 2], in[3 * x + 1], in[3 * x], 255}); break;
      case Source::Bgra: put(x, Rgba{in[4 * x + 2], in[4 * x + 1], in[4 * x], in[4 * x + 3]}); break;
      case Source::Rgb48: {
        const std::uint8_t* p = in + 6 * x;
        put(x, Rgba{reduce16(little16(p)), reduce16(little16(p + 2)), reduce16(little16(p + 4)), 255});
        break;
      }
      case Source::Rgba64: {
        const std::uint8_t* p = in + 8 * x;
        put(x, Rgba{reduce16(little16(p)), reduce16(little16(p + 2)), reduce16(little16(p + 4)),
                    reduce16(little16(p + 6))});
        break;
      }
    }
  }
}

}  // namespace

long wicStreamsAlive() { return streamsAlive.load(); }

// ---------------- reading

struct PngReader::State {
  std::FILE* file = nullptr;
  FileStream* stream = nullptr;  // one reference, released here
  Com<IWICImagingFactory> factory;
  Com<IWICBitmapDecoder> decoder;
  Frame frame;
  std::string path;
  std::uint32_t height = 0;
  std::uint32_t nextRow = 0;
  Palette palette;  // Index8: the entries, opaque
  bool failed = false;

  ~State() {
    // The frame and the decoder hold the stream: they go first.
    frame.source.reset();
    frame.decoded.reset();
    decoder.reset();
    factory.reset();
    if (stream != nullptr) stream->Release();
    if (file != nullptr) std::fclose(file);
  }

  Status fail(const std::string& what) {
    failed = true;
    return fileFailure(path, what);
  }

  // A failed WIC call, in the tool's words.
  Status fail(HRESULT code) {
    if (code == E_OUTOFMEMORY) return fail("out of memory");
    if (stream != nullptr && stream->readError() != 0) return fail("read failed (" + systemMessage(stream->readError()) + ")");
    if (endsEarly(file)) return fail("file ends early");
    return fail("cannot read the PNG (" + describeHresult(code) + ")");
  }
};

PngReader::PngReader() : state_(std::make_unique<State>()) {}
PngReader::~PngReader() = default;

std::uint32_t PngReader::width() const { return state_->frame.width; }
std::uint32_t PngReader::height() const { return state_->height; }
Layout PngReader::layout() const { return state_->frame.layout; }
const Palette& PngReader::palette() const { return state_->palette; }

// WIC decodes an interlaced image whole by itself, so no scratch file is needed.
Status PngReader::open(const std::string& path, std::uint32_t largestSide, const std::string& /*scratchFolder*/) {
  state_ = std::make_unique<State>();
  State* s = state_.get();
  s->path = path;
  s->file = openInputFile(path);
  if (s->file == nullptr) {
    const int error = errno;
    const std::string reason = openFailureReason(path);
    return s->fail("cannot open (" + (reason.empty() ? systemMessage(error) : reason) + ")");
  }
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  unsigned char start[33] = {};
  const std::size_t got = std::fread(start, 1, sizeof start, s->file);
  if (got < 8 || std::memcmp(start, kSignature, 8) != 0) return s->fail("not a PNG file");
  if (got < sizeof start) return s->fail("file ends early");
  if (bigEndian32(start + 8) != 13 || std::memcmp(start + 12, "IHDR", 4) != 0) {
    return s->fail("bad PNG header (no IHDR chunk first)");
  }
  Header header;
  header.width = bigEndian32(start + 16);
  header.height = bigEndian32(start + 20);
  header.bitDepth = start[24];
  header.colorType = start[25];
  if (header.width == 0 || header.height == 0 || channelsOf(header.colorType) == 0) return s->fail("bad PNG header");
  facts_ = PngFacts{};
  facts_.bitDepth = header.bitDepth;
  facts_.colorType = header.colorType;
  facts_.interlaced = start[28] != 0;
  // Before WIC sees the file: it allocates the whole image when it opens the frame.
  if (header.width > largestSide || header.height > largestSide) {
    return s->fail(std::to_string(header.width) + " x " + std::to_string(header.height) +
                   " pixels is too large (at most " + std::to_string(largestSide) + " x " +
                   std::to_string(largestSide) + ")");
  }
  if (!plausibleSize(header, inputSize(path))) {
    return s->fail("the header claims " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                   " pixels, more than the file can hold");
  }
  if (_fseeki64(s->file, 0, SEEK_SET) != 0) return s->fail("read failed (" + systemMessage(errno) + ")");

  HRESULT code = createFactory(s->factory);
  if (FAILED(code)) return s->fail("cannot start the system's imaging component (" + describeHresult(code) + ")");
  s->stream = new (std::nothrow) FileStream(s->file);
  if (s->stream == nullptr) return s->fail("out of memory");
  code = s->factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, s->decoder.put());
  if (SUCCEEDED(code)) code = s->decoder->Initialize(s->stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(code)) code = s->decoder->GetFrame(0, s->frame.decoded.put());
  Frame& frame = s->frame;
  UINT width = 0;
  UINT height = 0;
  GUID format{};
  if (SUCCEEDED(code)) code = frame.decoded->GetSize(&width, &height);
  if (SUCCEEDED(code)) code = frame.decoded->GetPixelFormat(&format);
  if (FAILED(code)) return s->fail(code);
  if (width != header.width || height != header.height) return s->fail("bad PNG header");

  frame.source.assign(frame.decoded.get());
  if (!frameFormat(format, frame.format)) {
    // A format not listed above: WIC converts it to one that is.
    Com<IWICBitmapSource> converted;
    code = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.decoded.get(), converted.put());
    if (FAILED(code)) return s->fail(code);
    frame.source.assign(converted.get());
    frame.format = FrameFormat{Source::Bgra, 32};
  }
  bool paletteHasAlpha = false;
  if (frame.format.source == Source::Indexed) {
    Com<IWICPalette> palette;
    WICColor colors[256] = {};
    UINT count = 0;
    code = s->factory->CreatePalette(palette.put());
    if (SUCCEEDED(code)) code = frame.decoded->CopyPalette(palette.get());
    if (SUCCEEDED(code)) code = palette->GetColors(256, colors, &count);
    if (FAILED(code)) return s->fail(code);
    frame.palette.count = static_cast<int>(count);
    for (UINT i = 0; i < count; ++i) {
      const WICColor c = colors[i];
      frame.palette.colors[i] = Rgba{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                     static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)};
      if ((c >> 24) != 255) paletteHasAlpha = true;
    }
  }
  frame.layout = layoutFor(frame.format, paletteHasAlpha, header.colorType);
  facts_.transparency = hasAlpha(frame.layout) && header.colorType != 4 && header.colorType != 6;
  frame.width = width;
  s->height = height;
  if (frame.layout == Layout::Index8) {
    s->palette = frame.palette;
    for (int i = 0; i < s->palette.count; ++i) s->palette.colors[static_cast<std::size_t>(i)].a = 255;
  }
  try {
    frame.raw.assign((std::size_t{width} * static_cast<std::size_t>(frame.format.bits) + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    return s->fail("out of memory");
  }
  return Status();
}

Status PngReader::readRow(std::uint8_t* row) {
  State* s = state_.get();
  if (s->failed || !s->frame.source) return fileFailure(s->path, "cannot read the PNG");
  if (s->nextRow >= s->height) return fileFailure(s->path, "no more rows");
  Frame& frame = s->frame;
  const WICRect rect{0, static_cast<INT>(s->nextRow), static_cast<INT>(frame.width), 1};
  const UINT bytes = static_cast<UINT>(frame.raw.size());
  const HRESULT code = frame.source->CopyPixels(&rect, bytes, bytes, frame.raw.data());
  if (FAILED(code)) return s->fail(code);
  convertFrameRow(frame, row);
  ++s->nextRow;
  // As on the libpng side, the end of the file belongs to the last row: a
  // file cut after its image data is still damaged. WIC needs nothing more of
  // the file by now, and finds it where it left it.
  if (s->nextRow == s->height) {
    const __int64 at = _ftelli64(s->file);
    const bool cut = endsEarly(s->file);
    if (at >= 0) _fseeki64(s->file, at, SEEK_SET);
    if (cut) return s->fail("file ends early");
  }
  return Status();
}

// ---------------- writing

struct PngWriter::State {
  SinkStream* stream = nullptr;  // one reference, released here
  Com<IWICImagingFactory> factory;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  ByteSink* sink = nullptr;
  std::string name;
  Layout layout = Layout::Rgba8;
  std::uint32_t width = 0;
  std::vector<std::uint8_t> row;  // one row in WIC's format
  bool failed = false;

  // Every WIC object goes, the stream last: the encoder holds it.
  void release() {
    options.reset();
    frame.reset();
    encoder.reset();
    factory.reset();
    if (stream != nullptr) stream->Release();
    stream = nullptr;
  }

  Status fail(const std::string& what) {
    failed = true;
    return fileFailure(name, what);
  }

  // A failed WIC call: the sink's own reason when a write failed under it.
  Status fail(HRESULT code, const char* doing) {
    if (stream != nullptr && !stream->failure().ok()) return fail(stream->failure().what());
    if (code == E_OUTOFMEMORY) return fail("out of memory");
    return fail(std::string(doing) + " (" + describeHresult(code) + ")");
  }
};

PngWriter::PngWriter() : state_(std::make_unique<State>()) {}
PngWriter::~PngWriter() { state_->release(); }

namespace {

// WIC's format for each layout. It has no 8-bit gray+alpha: those rows are written as BGRA.
const GUID& wicFormatOf(Layout layout) {
  switch (layout) {
    case Layout::Gray8: return GUID_WICPixelFormat8bppGray;
    case Layout::Index8: return GUID_WICPixelFormat8bppIndexed;
    case Layout::Rgb8: return GUID_WICPixelFormat24bppBGR;
    default: return GUID_WICPixelFormat32bppBGRA;
  }
}

int wicBytesOf(Layout layout) {
  switch (layout) {
    case Layout::Gray8:
    case Layout::Index8: return 1;
    case Layout::Rgb8: return 3;
    default: return 4;
  }
}

}  // namespace

// WIC writes no sBIT chunk, so `fiveBitChannels` is not recorded.
Status PngWriter::open(ByteSink& sink, const std::string& name, std::uint32_t width, std::uint32_t height,
                       Layout layout, const Palette& palette, bool /*fiveBitChannels*/) {
  State* s = state_.get();
  s->name = name;
  s->sink = &sink;
  s->layout = layout;
  s->width = width;
  if (layout == Layout::Index8 && (palette.count < 1 || palette.count > 256)) return s->fail("bad palette");
  try {
    s->row.assign(std::size_t{width} * static_cast<std::size_t>(wicBytesOf(layout)), 0);
  } catch (const std::bad_alloc&) {
    return s->fail("out of memory");
  }
  HRESULT code = createFactory(s->factory);
  if (FAILED(code)) return s->fail(code, "cannot start the system's imaging component");
  s->stream = new (std::nothrow) SinkStream(sink);
  if (s->stream == nullptr) return s->fail("out of memory");
  code = s->factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, s->encoder.put());
  if (SUCCEEDED(code)) code = s->encoder->Initialize(s->stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(code)) code = s->encoder->CreateNewFrame(s->frame.put(), s->options.put());
  if (SUCCEEDED(code)) code = s->frame->Initialize(s->options.get());
  if (SUCCEEDED(code)) code = s->frame->SetSize(width, height);
  GUID format = wicFormatOf(layout);
  if (SUCCEEDED(code)) code = s->frame->SetPixelFormat(&format);
  if (FAILED(code)) return s->fail(code, "cannot start the PNG");
  // The encoder answers with the nearest format it has; anything but the one asked would misread the rows.
  if (!IsEqualGUID(format, wicFormatOf(layout))) {
    return s->fail(std::string("the system's PNG encoder does not take ") + layoutName(layout) + " rows");
  }
  if (layout == Layout::Index8) {
    // tRNS comes from the alpha of the entries.
    Com<IWICPalette> wicPalette;
    WICColor colors[256] = {};
    for (int i = 0; i < palette.count; ++i) {
      const Rgba& c = palette.colors[static_cast<std::size_t>(i)];
      colors[i] = (WICColor{c.a} << 24) | (WICColor{c.r} << 16) | (WICColor{c.g} << 8) | WICColor{c.b};
    }
    code = s->factory->CreatePalette(wicPalette.put());
    if (SUCCEEDED(code)) code = wicPalette->InitializeCustom(colors, static_cast<UINT>(palette.count));
    if (SUCCEEDED(code)) code = s->frame->SetPalette(wicPalette.get());
    if (FAILED(code)) return s->fail(code, "cannot write the palette");
  }
  return Status();
}

Status PngWriter::writeRow(const std::uint8_t* row) {
  State* s = state_.get();
  if (s->failed || !s->frame) return fileFailure(s->name, "write failed");
  std::uint8_t* out = s->row.data();
  const std::size_t width = s->width;
  switch (s->layout) {
    case Layout::Gray8:
    case Layout::Index8: std::memcpy(out, row, width); break;
    case Layout::GrayAlpha8:
      for (std::size_t x = 0; x < width; ++x) {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = row[2 * x];
        out[4 * x + 3] = row[2 * x + 1];
      }
      break;
    case Layout::Rgb8:
      for (std::size_t x = 0; x < width; ++x) {
        out[3 * x] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x];
      }
      break;
    default:
      for (std::size_t x = 0; x < width; ++x) {
        out[4 * x] = row[4 * x + 2];
        out[4 * x + 1] = row[4 * x + 1];
        out[4 * x + 2] = row[4 * x];
        out[4 * x + 3] = row[4 * x + 3];
      }
      break;
  }
  const UINT bytes = static_cast<UINT>(s->row.size());
  const HRESULT code = s->frame->WritePixels(1, bytes, bytes, out);
  if (FAILED(code)) return s->fail(code, "write failed");
  return Status();
}

Status PngWriter::finish() {
  State* s = state_.get();
  if (s->failed || !s->frame) return fileFailure(s->name, "write failed");
  HRESULT code = s->frame->Commit();
  if (SUCCEEDED(code)) code = s->encoder->Commit();
  if (FAILED(code)) return s->fail(code, "write failed");
  if (!s->stream->failure().ok()) return s->fail(s->stream->failure().what());
  s->release();
  Status status = s->sink->flush();
  if (!status) return s->fail(status.what());
  return Status();
}

}  // namespace tgahost
