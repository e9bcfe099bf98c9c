// SPDX-License-Identifier: MIT
// libpixbufloader-tgafilter.so: a gdk-pixbuf 2.x loader module that reads and
// writes TGA files through libtgahost, so every program that opens images with
// gdk-pixbuf gets every kind of TGA the module reads, and saving.
//
// gdk-pixbuf hands a loader its bytes in pieces (whole files too: the loader
// has no load function of its own, so gdk-pixbuf feeds it the file). They go
// to the library's stream reader as they come, and a thread reads the rows
// from it into the pixbuf; nothing of the file's format is known here beyond
// what the library describes.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tgahost.h"

#include <dlfcn.h>

extern "C" G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

namespace {

// libtgahost is opened by this loader itself rather than named as a needed
// library: the dynamic linker takes $ORIGIN as the folder the loader was
// found in, so a link to it from another loader folder would lose it. The
// loader's own file is resolved (dladdr, then realpath) and, when its real
// folder is the one it was installed to, the library taken from the install's
// library folder; failing that, from beside it (the build tree), then by the
// usual search (the run path, LD_LIBRARY_PATH, the system's folders).
#define TGA_PIXBUF_FUNCTIONS(X)                                                                              \
  X(tgahostReaderOpenStream) X(tgahostReaderOpenMemory) X(tgahostReaderAppend) X(tgahostReaderEndInput)       \
  X(tgahostReaderDescribe) X(tgahostReaderDecideAlpha) X(tgahostReaderForEachRow) X(tgahostReaderReadImage)   \
  X(tgahostReaderClose) X(tgahostWriterOpenCallbacks) X(tgahostWriterSave) X(tgahostWriterClose)

struct Library {
#define TGA_PIXBUF_POINTER(name) decltype(&::name) name = nullptr;
  TGA_PIXBUF_FUNCTIONS(TGA_PIXBUF_POINTER)
#undef TGA_PIXBUF_POINTER
  std::string failure;  // why it could not be opened; empty when it was

  Library() {
    std::string tried;
    void* handle = nullptr;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&fill_info), &self) != 0 && self.dli_fname != nullptr) {
      if (char* real = realpath(self.dli_fname, nullptr)) {
        std::string path = real;
        std::free(real);
        path.erase(path.rfind('/'));
        const std::string tail = "/" TGA_PIXBUF_INSTALLED_FOLDER_TAIL;
        if (tail == "/" || (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)) {
          const std::string installed = path + "/" TGA_PIXBUF_LIBRARY_FROM_LOADER "/" TGA_PIXBUF_LIBRARY_NAME;
          handle = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
          if (handle == nullptr) tried = installed + ", ";
        }
        if (handle == nullptr) {
          // Beside it, as in the build tree.
          const std::string beside = path + "/" TGA_PIXBUF_LIBRARY_NAME;
          handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
          if (handle == nullptr) tried += beside + ", ";
        }
      }
    }
    if (handle == nullptr) handle = dlopen(TGA_PIXBUF_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      failure = "the loader cannot open " TGA_PIXBUF_LIBRARY_NAME " (" +
                (tried.empty() ? std::string("on the library search path") : "at " + tried + "then on the library search path") +
                "): " + (why != nullptr ? why : "no reason given");
      return;
    }
#define TGA_PIXBUF_RESOLVE(name)                                                          \
    name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                    \
    if (name == nullptr && failure.empty())                                               \
      failure = TGA_PIXBUF_LIBRARY_NAME " lacks " #name " (a libtgahost older than the loader)";
    TGA_PIXBUF_FUNCTIONS(TGA_PIXBUF_RESOLVE)
#undef TGA_PIXBUF_RESOLVE
    // Kept open for the life of the process, as gdk-pixbuf keeps its loaders.
  }
};

const Library& library() {
  static const Library* opened = new Library;  // once, by the first load or save
  return *opened;
}

// Whether libtgahost is there; says why not.
bool haveLibrary(GError** error, const char* what) {
  const std::string& failure = library().failure;
  if (failure.empty()) return true;
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot %s the TGA image: %s", what, failure.c_str());
  return false;
}

constexpr int kHeaderBytes = 18;
// The longest image ID and color map a header can declare (255 bytes, then
// 65535 entries of at most 4 bytes).
constexpr std::size_t kLongestIdAndMap = 255 + 65535 * 4;
// Bytes beyond those received within which a declared image counts as
// plausible: what a short file with a large header can make the loader
// allocate (at most 16 MiB of pixbuf).
constexpr guint64 kPlausibleSlack = 64 * 1024;
// The most rows one "updated" notification names.
constexpr std::size_t kBandRows = 16;

GdkPixbufError pixbufErrorOf(int status) {
  switch (status) {
    case TGAHOST_ERROR_NO_MEMORY: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case TGAHOST_ERROR_UNSUPPORTED: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case TGAHOST_ERROR_DAMAGED: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default: return GDK_PIXBUF_ERROR_FAILED;
  }
}

// The library's reason, without a file name (ours would be "stream").
const char* reasonOf(const TgaHostError& failure) {
  return failure.reason[0] != '\0' ? failure.reason : "the library gave no reason";
}

void setLoadError(GError** error, const TgaHostError& failure, int status) {
  g_set_error(error, GDK_PIXBUF_ERROR, pixbufErrorOf(status), "Cannot read the TGA image: %s", reasonOf(failure));
}

// The pixbuf's layout follows the file: a fourth channel wherever the file
// can carry alpha (16 and 32 bits, gray + alpha, a color map with alpha),
// none for 24-bit, 8-bit gray and color maps without alpha.
bool pixbufHasAlpha(const TgaHostImageInfo& info) {
  switch (info.kind) {
    case TGAHOST_KIND_GRAY: return info.hasAlpha != 0;
    case TGAHOST_KIND_GRAY_ALPHA: return true;
    case TGAHOST_KIND_COLOR_MAPPED: return info.hasAlpha != 0 || info.colorMapEntryBits == 32;
    default: return info.hasAlpha != 0 || info.bitsPerPixel == 16 || info.bitsPerPixel == 32;
  }
}

// The fewest bytes a file can hold the described pixels in: the header, ID
// and map, then raw pixels at their size, or RLE packets of at most 128
// pixels for 1 + pixel-size bytes.
guint64 leastBytes(const TgaHostImageInfo& info, bool packed) {
  const guint64 perPixel = (static_cast<guint64>(info.bitsPerPixel) + 7) / 8;
  guint64 before = kHeaderBytes + static_cast<guint64>(info.imageIdLength);
  if (info.colorMapType == 1)
    before += static_cast<guint64>(info.colorMapLength) * ((static_cast<guint64>(info.colorMapEntryBits) + 7) / 8);
  const guint64 pixels = static_cast<guint64>(info.width) * static_cast<guint64>(info.height);
  return before + (packed ? (pixels + 127) / 128 * (1 + perPixel) : pixels * perPixel);
}

struct Notify {
  GdkPixbufModuleSizeFunc size = nullptr;
  GdkPixbufModulePreparedFunc prepared = nullptr;
  GdkPixbufModuleUpdatedFunc updated = nullptr;
  gpointer user = nullptr;
};

// One load. gdk-pixbuf hands the bytes to load_increment on its thread; they
// go to the library's progressive stream reader, which holds them (in memory,
// or past its limit in a scratch file no name reaches). A thread of ours
// reads the rows from that reader into the pixbuf, waiting for bytes as they
// come; each load_increment tells gdk-pixbuf of the rows decoded since the
// last, on its own thread, so a viewer paints the image as it arrives: a
// top-down file from the top, a bottom-up one from the bottom.
struct Load {
  Notify notify;
  TgaHostReader* reader = nullptr;  // progressive: described from the header, rows as their bytes come
  // The same bytes for the ruling of alpha by the whole file, where it can change
  // the pixels (a pixbuf with alpha): the progressive reader knows the header's
  // ruling only, and the library holds what it is given once per reader.
  TgaHostReader* byEnd = nullptr;
  guint64 received = 0;
  guint8 header[kHeaderBytes] = {};
  bool described = false;  // the header is known (`early`)
  TgaHostImageInfo early{};
  bool ended = false;      // the reader was told the input is over
  bool sizeOnly = false;   // the caller asked for the size alone
  bool failed = false;
  GError* failure = nullptr;  // a refusal made before stop_load, told again there

  GdkPixbuf* pixbuf = nullptr;
  guint8* pixels = nullptr;
  std::size_t stride = 0;
  bool alpha = false;

  // Shared with the decoding thread, under `lock`.
  std::thread decoder;
  std::mutex lock;
  std::vector<std::int32_t> decoded;  // rows in the order they were put in the pixbuf
  std::size_t told = 0;               // of `decoded`, those gdk-pixbuf was told of
  bool wholeAgain = false;            // the end's alpha ruling rewrote every row
  bool finished = false;              // the decoding is over (readStatus says how)
  int readStatus = TGAHOST_OK;
  TgaHostError readFailure{};

  ~Load() {
    if (!ended) end(true);
    if (decoder.joinable()) decoder.join();
    library().tgahostReaderClose(reader);
    library().tgahostReaderClose(byEnd);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    g_clear_error(&failure);
  }

  // Tells gdk-pixbuf of the rows decoded since the last call, in the order
  // they came: each run of neighbouring rows as areas of at most 16 rows.
  void tellRows() {
    std::vector<std::int32_t> fresh;
    bool whole = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      fresh.assign(decoded.begin() + static_cast<std::ptrdiff_t>(told), decoded.end());
      told = decoded.size();
      whole = wholeAgain;
      wholeAgain = false;
    }
    if (notify.updated == nullptr || pixbuf == nullptr) return;
    const int width = gdk_pixbuf_get_width(pixbuf);
    for (std::size_t i = 0; i < fresh.size();) {
      std::size_t j = i + 1;
      const int step = j < fresh.size() ? fresh[j] - fresh[i] : 1;
      if (step == 1 || step == -1)
        while (j < fresh.size() && fresh[j] - fresh[j - 1] == step) ++j;
      // In bands, so that rows that came at once still paint in the file's order.
      for (std::size_t k = i; k < j; k += kBandRows) {
        const std::size_t end = std::min(j, k + kBandRows);
        const int first = step == 1 ? fresh[k] : fresh[end - 1];
        notify.updated(pixbuf, 0, first, width, static_cast<int>(end - k), notify.user);
      }
      i = j;
    }
    if (whole) notify.updated(pixbuf, 0, 0, width, gdk_pixbuf_get_height(pixbuf), notify.user);
  }

  void end(bool broken) {
    if (reader != nullptr) library().tgahostReaderEndInput(reader, broken ? 1 : 0);
    if (byEnd != nullptr) library().tgahostReaderEndInput(byEnd, broken ? 1 : 0);
    ended = true;
  }
  // Hands bytes to the readers; the first failure's status.
  int append(TgaHostReader* to, const guint8* bytes, std::size_t count, TgaHostError* why) {
    return to == nullptr || count == 0 ? TGAHOST_OK : library().tgahostReaderAppend(to, bytes, count, why);
  }

  void decode();
  bool learnHeader(GError** error);
  bool prepare(bool complete, GError** error);
};

// Where one read's rows go: the read's row `row` is the image's `first + row`.
// Rows of a band read from the bottom are told once the band is complete, in
// the file's order (bottom first).
struct Band {
  Load* load;
  int first = 0;
  bool whole = true;  // the read is the whole image, top down: each row is told as it comes
  std::vector<std::int32_t> rows;
};

int onRow(void* user, int32_t row, const uint8_t* rowPixels, size_t bytes) {
  auto* band = static_cast<Band*>(user);
  Load* load = band->load;
  const int y = band->first + row;
  if (row < 0 || y >= gdk_pixbuf_get_height(load->pixbuf)) return 1;
  const std::size_t rowBytes = static_cast<std::size_t>(gdk_pixbuf_get_width(load->pixbuf)) * (load->alpha ? 4u : 3u);
  std::memcpy(load->pixels + static_cast<std::size_t>(y) * load->stride, rowPixels, bytes < rowBytes ? bytes : rowBytes);
  if (!band->whole) {
    band->rows.push_back(y);
    return 0;
  }
  std::lock_guard<std::mutex> hold(load->lock);
  load->decoded.push_back(y);
  return 0;
}

// On the decoding thread: the rows by the header's alpha ruling as they come
// (the stored alpha kept, or none); then, where the end of the file rules
// otherwise (its extension area, or every alpha being 0), every row again by
// that ruling, before close returns.
void Load::decode() {
  const Library& host = library();
  TgaHostReadOptions options{};
  TGAHOST_INIT(options);
  options.layout = alpha ? TGAHOST_LAYOUT_RGBA8 : TGAHOST_LAYOUT_RGB8;
  options.alpha = early.alphaKind != TGAHOST_ALPHA_NONE ? TGAHOST_ALPHA_KEEP : TGAHOST_ALPHA_IGNORE;
  const std::int32_t shown = options.alpha == TGAHOST_ALPHA_KEEP ? TGAHOST_ALPHA_STRAIGHT : TGAHOST_ALPHA_NONE;
  TgaHostError error;
  TGAHOST_INIT(error);
  int status = TGAHOST_OK;
  const int rowsInAll = gdk_pixbuf_get_height(pixbuf);
  if (early.topDown != 0 || rowsInAll <= static_cast<int>(kBandRows)) {
    Band band{this, 0, true, {}};
    status = host.tgahostReaderForEachRow(reader, &options, onRow, &band, &error);
  } else {
    // The reader hands rows top first, and a bottom-up file stores its top row
    // last: bands of rows from the bottom up, each read as its bytes arrive.
    // An RLE band decodes from the first pixel, so RLE bands double.
    int rows = static_cast<int>(kBandRows);
    for (int end = rowsInAll; end > 0 && status == TGAHOST_OK; end -= rows, rows *= early.compressed != 0 ? 2 : 1) {
      Band band{this, std::max(0, end - rows), false, {}};
      options.firstRow = band.first;
      options.rowCount = end - band.first;
      status = host.tgahostReaderForEachRow(reader, &options, onRow, &band, &error);
      std::lock_guard<std::mutex> hold(lock);
      decoded.insert(decoded.end(), band.rows.rbegin(), band.rows.rend());
      if (rows > rowsInAll) break;
    }
    options.firstRow = 0;
    options.rowCount = 0;
  }
  std::int32_t ruled = shown;
  // The ruling by the whole file waits for its end.
  if (status == TGAHOST_OK && byEnd != nullptr) status = host.tgahostReaderDecideAlpha(byEnd, &ruled, &error);
  const bool again = status == TGAHOST_OK && ruled != shown;
  if (again) {
    options.alpha = TGAHOST_ALPHA_AUTO;
    const std::size_t height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
    const std::size_t capacity = (height - 1) * stride +
                                 static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf)) * (alpha ? 4u : 3u);
    status = host.tgahostReaderReadImage(byEnd, &options, pixels, capacity, stride, &error);
  }
  std::lock_guard<std::mutex> hold(lock);
  readStatus = status;
  readFailure = error;
  wholeAgain = again && status == TGAHOST_OK;
  finished = true;
}

// Asks the library about the header once its 18 bytes are in, here on
// gdk-pixbuf's thread and before this call returns: the stream reader's own
// description waits for the image ID and color map to arrive, which only
// this thread hands over, so a memory reader describes the header followed by
// room for the longest image ID and color map. What the header refuses is
// refused now, and the size and the pixels' layout are known from here on.
bool Load::learnHeader(GError** error) {
  const Library& host = library();
  std::vector<guint8> room(kHeaderBytes + kLongestIdAndMap, 0);
  std::memcpy(room.data(), header, kHeaderBytes);
  TgaHostReader* headerOnly = nullptr;
  TgaHostError why;
  TGAHOST_INIT(why);
  TGAHOST_INIT(early);
  int status = host.tgahostReaderOpenMemory(nullptr, room.data(), room.size(), nullptr, &headerOnly, &why);
  if (status == TGAHOST_OK) status = host.tgahostReaderDescribe(headerOnly, &early, &why);
  host.tgahostReaderClose(headerOnly);
  if (status != TGAHOST_OK) {
    setLoadError(error, why, status);
    return false;
  }
  if (early.format != TGAHOST_FORMAT_TGA) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                "Cannot read the TGA image: the data is not a TGA file");
    return false;
  }
  if (early.width <= 0 || early.height <= 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Cannot read the TGA image: it has no pixels (%d x %d)", early.width, early.height);
    return false;
  }
  described = true;
  if (notify.size != nullptr) {
    int width = early.width;
    int height = early.height;
    notify.size(&width, &height, notify.user);
    sizeOnly = width == 0 || height == 0;  // gdk_pixbuf_get_file_info: the size was all it wanted
  }
  return true;
}

// Makes the pixbuf once the bytes received make its declared size plausible
// (all of them: `complete`, then checked exactly), tells the caller, and
// starts the decoding. False with no error: not yet.
bool Load::prepare(bool complete, GError** error) {
  if (!complete && leastBytes(early, true) > received + kPlausibleSlack) return false;
  if (complete && leastBytes(early, early.compressed != 0) > received) {
    // As many pixels as the bytes after the header, ID and map can hold.
    const guint64 perPixel = (static_cast<guint64>(early.bitsPerPixel) + 7) / 8;
    const guint64 declared = static_cast<guint64>(early.width) * static_cast<guint64>(early.height);
    const guint64 head = leastBytes(early, false) - declared * perPixel;
    const guint64 data = received > head ? received - head : 0;
    const guint64 most = early.compressed != 0 ? data / (1 + perPixel) * 128 : data / perPixel;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Cannot read the TGA image: the header claims %d x %d pixels, but the file is too short to hold "
                "more than %" G_GUINT64_FORMAT,
                early.width, early.height, most);
    return false;
  }
  alpha = pixbufHasAlpha(early);
  const int channels = alpha ? 4 : 3;
  stride = (static_cast<std::size_t>(early.width) * static_cast<std::size_t>(channels) + 3) & ~std::size_t{3};
  // Zeroed, so rows a damaged file never delivers are transparent black; the
  // system hands such memory over untouched, so only decoded rows cost.
  pixels = static_cast<guint8*>(g_try_malloc0_n(static_cast<gsize>(early.height), stride));
  if (pixels != nullptr)
    pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, alpha, 8, early.width, early.height,
                                      static_cast<int>(stride), [](guchar* data, gpointer) { g_free(data); }, nullptr);
  if (pixbuf == nullptr) {
    g_free(pixels);
    pixels = nullptr;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Cannot read the TGA image: not enough memory for %d x %d pixels", early.width, early.height);
    return false;
  }
  if (notify.prepared != nullptr) notify.prepared(pixbuf, nullptr, notify.user);
  try {
    decoder = std::thread([this] { decode(); });
  } catch (const std::system_error&) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot read the TGA image: no thread to read it on");
    return false;
  }
  return true;
}

// The reader is made with the first bytes: gdk-pixbuf begins a load as soon as
// a loader is made for a type, and a loader dropped unused is never stopped.
gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  if (!haveLibrary(error, "read")) return nullptr;
  auto* load = new Load;
  load->notify = Notify{sizeFunc, preparedFunc, updatedFunc, userData};
  return load;
}

gboolean loadIncrement(gpointer data, const guchar* bytes, guint count, GError** error) {
  auto* load = static_cast<Load*>(data);
  const Library& host = library();
  if (load->failed) {
    if (load->failure != nullptr) g_propagate_error(error, g_error_copy(load->failure));
    return FALSE;
  }
  if (count == 0 || load->sizeOnly) return TRUE;
  TgaHostError failure;
  TGAHOST_INIT(failure);
  int status = TGAHOST_OK;
  if (load->reader == nullptr) {
    TgaHostReaderOptions options{};
    TGAHOST_INIT(options);
    options.name = "stream";
    options.progressive = 1;
    status = host.tgahostReaderOpenStream(nullptr, &options, &load->reader, &failure);
  }
  if (status == TGAHOST_OK) status = load->append(load->reader, bytes, count, &failure);
  if (status == TGAHOST_OK) status = load->append(load->byEnd, bytes, count, &failure);
  GError* refusal = nullptr;
  if (status != TGAHOST_OK) setLoadError(&refusal, failure, status);
  const guint64 before = load->received;
  load->received += count;
  if (refusal == nullptr && before < kHeaderBytes) {
    const guint64 wanted = kHeaderBytes - before;
    std::memcpy(load->header + before, bytes, count < wanted ? count : wanted);
    if (load->received >= kHeaderBytes && load->learnHeader(&refusal) && !load->sizeOnly &&
        pixbufHasAlpha(load->early)) {
      TgaHostReaderOptions options{};
      TGAHOST_INIT(options);
      options.name = "stream";
      status = host.tgahostReaderOpenStream(nullptr, &options, &load->byEnd, &failure);
      if (status == TGAHOST_OK) status = load->append(load->byEnd, load->header, kHeaderBytes, &failure);
      if (status == TGAHOST_OK) status = load->append(load->byEnd, bytes + wanted, count - wanted, &failure);
      if (status != TGAHOST_OK) setLoadError(&refusal, failure, status);
    }
  }
  if (refusal == nullptr && load->described && !load->sizeOnly && load->pixbuf == nullptr)
    load->prepare(false, &refusal);
  if (refusal != nullptr) {
    load->failed = true;
    load->failure = g_error_copy(refusal);
    g_propagate_error(error, refusal);
    return FALSE;
  }
  load->tellRows();
  // A file that proves damaged before its end fails now, its rows so far shown.
  std::lock_guard<std::mutex> hold(load->lock);
  if (load->finished && load->readStatus != TGAHOST_OK) {
    load->failed = true;
    setLoadError(&load->failure, load->readFailure, load->readStatus);
    g_propagate_error(error, g_error_copy(load->failure));
    return FALSE;
  }
  return TRUE;
}

gboolean stopLoad(gpointer data, GError** error) {
  std::unique_ptr<Load> load(static_cast<Load*>(data));
  const Library& host = library();
  if (load->failed) {
    if (load->failure != nullptr) g_propagate_error(error, g_error_copy(load->failure));
    return FALSE;
  }
  if (load->sizeOnly) return TRUE;
  if (load->received == 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot read the TGA image: the file is empty");
    return FALSE;
  }
  load->end(false);
  if (!load->described) {
    // Fewer bytes than a header: the library says what it makes of them.
    TgaHostImageInfo info;
    TGAHOST_INIT(info);
    TgaHostError failure;
    TGAHOST_INIT(failure);
    const int status = host.tgahostReaderDescribe(load->reader, &info, &failure);
    if (status != TGAHOST_OK) {
      setLoadError(error, failure, status);
    } else if (info.format != TGAHOST_FORMAT_TGA) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                  "Cannot read the TGA image: the data is not a TGA file");
    } else {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                  "Cannot read the TGA image: %" G_GUINT64_FORMAT " bytes are too few for a TGA header",
                  load->received);
    }
    return FALSE;
  }
  if (load->pixbuf == nullptr && !load->prepare(true, error)) return FALSE;
  if (load->decoder.joinable()) load->decoder.join();
  load->tellRows();
  if (load->readStatus != TGAHOST_OK) {
    setLoadError(error, load->readFailure, load->readStatus);
    return FALSE;
  }
  return TRUE;
}

// ---- saving ----

bool parseSaveOptions(gchar** keys, gchar** values, TgaHostSaveOptions* options, GError** error) {
  for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
    const char* key = keys[i];
    const char* value = values != nullptr && values[i] != nullptr ? values[i] : "";
    if (std::strcmp(key, "compression") == 0) {
      if (std::strcmp(value, "rle") == 0) {
        options->rle = 1;
      } else if (std::strcmp(value, "none") == 0) {
        options->rle = 2;
      } else {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "TGA compression must be \"rle\" or \"none\", not \"%s\"", value);
        return false;
      }
    } else if (std::strcmp(key, "depth") == 0) {
      char* end = nullptr;
      const long depth = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || (depth != 8 && depth != 16 && depth != 24 && depth != 32)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "TGA depth must be 8, 16, 24 or 32 bits per pixel, not \"%s\"", value);
        return false;
      }
      options->depth = static_cast<int32_t>(depth);
    } else {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                  "The TGA saver has no option \"%s\" (it takes \"compression\" and \"depth\")", key);
      return false;
    }
  }
  return true;
}

// Saves the pixbuf as a TGA file through the library's writer, which hands
// the bytes to `sink` once the save is complete (a failed save hands none).
template <typename Sink>
gboolean saveThrough(GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error, Sink sink) {
  if (!haveLibrary(error, "save")) return FALSE;
  const Library& host = library();
  TgaHostSaveOptions options{};
  TGAHOST_INIT(options);
  options.format = TGAHOST_FORMAT_TGA;
  options.software = TGA_PIXBUF_SOFTWARE;  // the writer the saved file names
  if (!parseSaveOptions(keys, values, &options, error)) return FALSE;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                "The TGA saver takes RGB or RGBA pixbufs of 8 bits a channel");
    return FALSE;
  }
  TgaHostImage image{};
  TGAHOST_INIT(image);
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  image.layout = channels == 4 ? TGAHOST_LAYOUT_RGBA8 : TGAHOST_LAYOUT_RGB8;
  image.pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));

  struct Output {
    Sink* sink;
    GError* failure = nullptr;  // the sink's own, which says more than the library can
  } output{&sink};
  TgaHostWriteCallbacks callbacks{};
  TGAHOST_INIT(callbacks);
  callbacks.write = [](void* user, const void* data, size_t count) -> int64_t {
    auto* out = static_cast<Output*>(user);
    if (out->failure == nullptr && (*out->sink)(static_cast<const guint8*>(data), count, &out->failure))
      return static_cast<int64_t>(count);
    return -1;
  };
  callbacks.user = &output;
  TgaHostWriterOptions writerOptions{};
  TGAHOST_INIT(writerOptions);
  writerOptions.name = "the image";
  TgaHostWriter* writer = nullptr;
  TgaHostError failure;
  TGAHOST_INIT(failure);
  int status = host.tgahostWriterOpenCallbacks(nullptr, &callbacks, &writerOptions, &writer, &failure);
  if (status == TGAHOST_OK) status = host.tgahostWriterSave(writer, &image, &options, &failure);
  host.tgahostWriterClose(writer);
  if (output.failure != nullptr) {
    g_propagate_error(error, output.failure);
    return FALSE;
  }
  if (status != TGAHOST_OK) {
    g_set_error(error, GDK_PIXBUF_ERROR, pixbufErrorOf(status), "Cannot save the TGA image: %s", reasonOf(failure));
    return FALSE;
  }
  return TRUE;
}

gboolean saveFile(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  return saveThrough(pixbuf, keys, values, error, [file](const guint8* bytes, std::size_t count, GError** err) -> gboolean {
    if (std::fwrite(bytes, 1, count, file) == count) return TRUE;
    g_set_error(err, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot save the TGA image: writing it failed: %s",
                g_strerror(errno));
    return FALSE;
  });
}

gboolean saveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf, gchar** keys,
                        gchar** values, GError** error) {
  return saveThrough(pixbuf, keys, values, error, [&](const guint8* bytes, std::size_t count, GError** err) -> gboolean {
    return saveFunc(reinterpret_cast<const gchar*>(bytes), count, err, userData);
  });
}

gboolean isSaveOptionSupported(const gchar* key) {
  return std::strcmp(key, "compression") == 0 || std::strcmp(key, "depth") == 0;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = beginLoad;
  module->stop_load = stopLoad;
  module->load_increment = loadIncrement;
  module->save = saveFile;
  module->save_to_callback = saveToCallback;
  module->is_save_option_supported = isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // TGA has no magic number. Byte 1 is the color-map type, byte 2 the image
  // type; a file without a color map normally has zeros in the map's fields
  // (bytes 3 to 7), which keeps Windows cursors ("\0\0\2\0" then a count) out.
  // Every pattern stays below 100, so a format with a real signature wins.
  static GdkPixbufModulePattern signature[] = {
      {const_cast<char*>(" \x01\x01"), const_cast<char*>("x  "), 80},     // color-mapped
      {const_cast<char*>(" \x01\x09"), const_cast<char*>("x  "), 80},     // color-mapped, RLE
      {const_cast<char*>("  \x02     "), const_cast<char*>("xz zzzzz"), 80},  // true color
      {const_cast<char*>("  \x03     "), const_cast<char*>("xz zzzzz"), 80},  // gray
      {const_cast<char*>("  \x0a     "), const_cast<char*>("xz zzzzz"), 80},  // true color, RLE
      {const_cast<char*>("  \x0b     "), const_cast<char*>("xz zzzzz"), 80},  // gray, RLE
      {const_cast<char*>(" \x01\x02"), const_cast<char*>("x  "), 50},     // true color with a color map
      {const_cast<char*>(" \x01\x0a"), const_cast<char*>("x  "), 50},
      {const_cast<char*>("  \x02"), const_cast<char*>("xz "), 20},        // map fields left nonzero
      {const_cast<char*>("  \x03"), const_cast<char*>("xz "), 20},
      {const_cast<char*>("  \x0a"), const_cast<char*>("xz "), 20},
      {const_cast<char*>("  \x0b"), const_cast<char*>("xz "), 20},
      {nullptr, nullptr, 0}};
  static const gchar* mimeTypes[] = {"image/x-tga",   "image/x-targa",     "image/tga",          "image/targa",
                                     "application/tga", "application/x-tga", "application/x-targa", "image/x-icb",
                                     nullptr};
  static const gchar* extensions[] = {"tga", "targa", "icb", "vda", "vst", nullptr};

  info->name = const_cast<gchar*>("tga");
  info->signature = signature;
  info->domain = const_cast<gchar*>("tgafilter");
  info->description = const_cast<gchar*>("TGA (Truevision Targa), through the tgafilter module");
  info->mime_types = const_cast<gchar**>(mimeTypes);
  info->extensions = const_cast<gchar**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
