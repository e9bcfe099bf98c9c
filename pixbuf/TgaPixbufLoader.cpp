// SPDX-License-Identifier: MIT
// libpixbufloader-tgafilter.so: a gdk-pixbuf 2.x loader module that reads and
// writes TGA files through libtgahost, so every program that opens images with
// gdk-pixbuf gets every kind of TGA the module reads, and saving.
//
// gdk-pixbuf hands a loader its bytes in pieces. The library reads files by
// name, so the pieces go to an exclusively created temporary file (the spool)
// and the image is read from there once the last piece is in: memory holds
// the pixbuf and the few rows the library keeps, whatever the file's size.
// The header is checked as soon as it is in, so a file that is not a TGA
// image the module reads is refused on the first pieces.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tgahost.h"

#ifdef _WIN32
#include <io.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

extern "C" G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

namespace {

// libtgahost is opened by this loader itself rather than named as a needed
// library: the dynamic linker takes $ORIGIN as the folder the loader was
// found in, so a link to it from another loader folder would lose it. The
// loader's own file is resolved (dladdr, then realpath) and the library taken
// from beside its real folder as installed; failing that, by the usual
// search (the run path, LD_LIBRARY_PATH, the system's folders).
#define TGA_PIXBUF_FUNCTIONS(X) X(tgahostSignatureFormat) X(tgahostDescribe) X(tgahostReadRows) X(tgahostSave)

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
        path.erase(path.rfind('/') + 1);
        path += TGA_PIXBUF_LIBRARY_FROM_LOADER "/" TGA_PIXBUF_LIBRARY_NAME;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) tried = path + "; ";
      }
    }
    if (handle == nullptr) handle = dlopen(TGA_PIXBUF_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      failure = "the loader cannot open " TGA_PIXBUF_LIBRARY_NAME " (tried " + tried + "then the library search path): " +
                (why != nullptr ? why : "no reason given");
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

const Library& tgahost() {
  static const Library* library = new Library;  // opened once, by the first load or save
  return *library;
}

// Whether libtgahost is there; says why not.
bool haveLibrary(GError** error, const char* what) {
  const std::string& failure = tgahost().failure;
  if (failure.empty()) return true;
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot %s the TGA image: %s", what, failure.c_str());
  return false;
}

constexpr int kHeaderBytes = 18;
// Rows between two "updated" notifications: a band small enough that a viewer
// paints as rows arrive, large enough that notifications cost nothing.
constexpr int kBandRows = 16;

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The library's message is "FILE: why", worded for tgatool; the file is a
// temporary one of ours whose name means nothing to the user, so it goes, and
// tgatool's option becomes the saver's.
std::string reasonOf(const TgaHostError& error, const char* path) {
  std::string message = error.message;
  if (path != nullptr) {
    const std::string prefix = std::string(path) + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    replaceAll(message, path, "the image");
  } else if (error.fileBytes > 0 && static_cast<std::size_t>(error.fileBytes) + 2 <= message.size()) {
    message.erase(0, static_cast<std::size_t>(error.fileBytes) + 2);
  }
  replaceAll(message, "--depth", "depth");
  if (message.empty()) message = "the library gave no reason";
  return message;
}

GdkPixbufError pixbufErrorOf(int status) {
  switch (status) {
    case TGAHOST_ERROR_NO_MEMORY: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case TGAHOST_ERROR_UNSUPPORTED: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case TGAHOST_ERROR_DAMAGED: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default: return GDK_PIXBUF_ERROR_FAILED;
  }
}

void setLoadError(GError** error, const TgaHostError& failure, int status, const char* path) {
  g_set_error(error, GDK_PIXBUF_ERROR, pixbufErrorOf(status), "Cannot read the TGA image: %s",
              reasonOf(failure, path).c_str());
}

bool writeAll(int fd, const guint8* bytes, std::size_t count) {
  while (count > 0) {
    const auto written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Whether the library's refusal is about what the bytes are (so more bytes
// cannot help) rather than about bytes still to come.
bool refusedForGood(int status, const TgaHostError& failure) {
  if (status == TGAHOST_ERROR_UNSUPPORTED || status == TGAHOST_ERROR_MODULE || status == TGAHOST_ERROR_NO_MEMORY)
    return true;
  // ResultNotRecognized is 0, which also means "the module did not decide".
  return status == TGAHOST_ERROR_DAMAGED && failure.moduleResult == ResultBadFormat;
}

// The pixbuf's layout follows the file: a fourth channel wherever the file
// can carry alpha (16 and 32 bits, gray + alpha, a color map with alpha),
// none for 24-bit, 8-bit gray and color maps without alpha.
bool pixbufHasAlpha(const TgaHostInfo& info) {
  switch (info.kind) {
    case TGAHOST_KIND_GRAY: return info.hasAlpha != 0;
    case TGAHOST_KIND_GRAY_ALPHA: return true;
    case TGAHOST_KIND_COLOR_MAPPED: return info.hasAlpha != 0 || info.colorMapEntryBits == 32;
    default: return info.hasAlpha != 0 || info.bitsPerPixel == 16 || info.bitsPerPixel == 32;
  }
}

// The spool: the bytes of one load, in a temporary file of our own that has
// no name from the start (made unnamed, or unlinked the moment it is made),
// so a load stopped by a signal leaves nothing behind and nobody can swap the
// name. The library reads it by the descriptor's own path.
struct Spool {
  int fd = -1;
  gchar* path = nullptr;
  guint64 size = 0;

  bool open(GError** error) {
#ifdef O_TMPFILE
    fd = ::open(g_get_tmp_dir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      GError* failure = nullptr;
      gchar* name = nullptr;
      fd = g_file_open_tmp("tgafilter-spool-XXXXXX.tga", &name, &failure);
      if (fd < 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "Cannot read the TGA image: no temporary file for its bytes: %s",
                    failure != nullptr ? failure->message : "unknown reason");
        g_clear_error(&failure);
        return false;
      }
      g_unlink(name);
      g_free(name);
    }
#ifdef __linux__
    path = g_strdup_printf("/proc/self/fd/%d", fd);
#else
    path = g_strdup_printf("/dev/fd/%d", fd);
#endif
    return true;
  }
  bool append(const guint8* bytes, std::size_t count, GError** error) {
    if (!writeAll(fd, bytes, count)) {
      const int saved = errno;
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                  "Cannot read the TGA image: writing its bytes to a temporary file failed: %s", g_strerror(saved));
      return false;
    }
    size += count;
    return true;
  }
  ~Spool() {
    if (fd >= 0) close(fd);
    g_free(path);
  }
};

struct Notify {
  GdkPixbufModuleSizeFunc size = nullptr;
  GdkPixbufModulePreparedFunc prepared = nullptr;
  GdkPixbufModuleUpdatedFunc updated = nullptr;
  gpointer user = nullptr;
};

struct RowSink {
  GdkPixbuf* pixbuf;
  guint8* pixels;
  std::size_t stride;
  std::size_t rowBytes;
  int width;
  int height;
  int bandStart = 0;
  int rowsDone = 0;
  const Notify* notify;

  void flush() {
    if (rowsDone > bandStart && notify->updated != nullptr)
      notify->updated(pixbuf, 0, bandStart, width, rowsDone - bandStart, notify->user);
    bandStart = rowsDone;
  }
};

int onRow(void* user, int32_t row, const uint8_t* pixels, size_t bytes) {
  auto* sink = static_cast<RowSink*>(user);
  if (row < 0 || row >= sink->height) return 1;
  std::memcpy(sink->pixels + static_cast<std::size_t>(row) * sink->stride, pixels,
              bytes < sink->rowBytes ? bytes : sink->rowBytes);
  sink->rowsDone = row + 1;
  if (sink->rowsDone - sink->bandStart >= kBandRows) sink->flush();
  return 0;
}

// Whether `fileBytes` can hold the pixels the description declares, checked
// before a pixbuf of that size is made, so a short file with a large header
// costs what the file costs: raw pixels take their exact size; RLE packets
// give at most 128 pixels for 1 + pixel-size bytes. The extension area and
// footer are counted as pixel bytes, which only makes the check lenient.
bool pixelsFit(const TgaHostInfo& info, guint64 fileBytes, GError** error) {
  const guint64 perPixel = (static_cast<guint64>(info.bitsPerPixel) + 7) / 8;
  guint64 before = kHeaderBytes + static_cast<guint64>(info.imageIdLength);
  if (info.colorMapType == 1)
    before += static_cast<guint64>(info.colorMapLength) * ((static_cast<guint64>(info.colorMapEntryBits) + 7) / 8);
  const guint64 data = fileBytes > before ? fileBytes - before : 0;
  const guint64 declared = static_cast<guint64>(info.width) * static_cast<guint64>(info.height);
  const guint64 most = info.compressed != 0 ? data / (1 + perPixel) * 128 : data / (perPixel > 0 ? perPixel : 1);
  if (declared <= most) return true;
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
              "Cannot read the TGA image: the header claims %d x %d pixels, but the file is too short to hold "
              "more than %" G_GUINT64_FORMAT,
              info.width, info.height, most);
  return false;
}

// Reads the complete file at `path` into a new pixbuf, telling the caller its
// size, then the pixbuf, then each band of rows. `sizeAsked` says the size was
// told already. Null with no error: the caller asked for the size only.
GdkPixbuf* readImage(const char* path, guint64 fileBytes, const Notify& notify, bool sizeAsked, GError** error) {
  const char* other = tgahost().tgahostSignatureFormat(path);
  if (other != nullptr && other[0] != '\0') {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                "Cannot read the TGA image: the data is a %s file", other);
    return nullptr;
  }
  TgaHostInfo info;
  TgaHostError failure;
  int status = tgahost().tgahostDescribe(nullptr, path, &info, &failure);
  if (status != TGAHOST_OK) {
    setLoadError(error, failure, status, path);
    return nullptr;
  }
  if (info.format != TGAHOST_FORMAT_TGA) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                "Cannot read the TGA image: the data is not a TGA file");
    return nullptr;
  }
  if (info.width <= 0 || info.height <= 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Cannot read the TGA image: it has no pixels (%d x %d)", info.width, info.height);
    return nullptr;
  }
  if (notify.size != nullptr && !sizeAsked) {
    int width = info.width;
    int height = info.height;
    notify.size(&width, &height, notify.user);
    if (width == 0 || height == 0) return nullptr;  // the size was all the caller wanted
  }

  if (!pixelsFit(info, fileBytes, error)) return nullptr;
  const bool alpha = pixbufHasAlpha(info);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, info.width, info.height);
  if (pixbuf == nullptr) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Cannot read the TGA image: not enough memory for %d x %d pixels", info.width, info.height);
    return nullptr;
  }
  // Rows a damaged file never delivers stay transparent black, not garbage.
  gdk_pixbuf_fill(pixbuf, 0);
  if (notify.prepared != nullptr) notify.prepared(pixbuf, nullptr, notify.user);

  RowSink sink{pixbuf,
               gdk_pixbuf_get_pixels(pixbuf),
               static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
               static_cast<std::size_t>(info.width) * (alpha ? 4u : 3u),
               info.width,
               info.height,
               0,
               0,
               &notify};
  TgaHostReadOptions options{};
  options.layout = alpha ? TGAHOST_LAYOUT_RGBA8 : TGAHOST_LAYOUT_RGB8;
  options.alpha = TGAHOST_ALPHA_AUTO;
  status = tgahost().tgahostReadRows(nullptr, path, &options, onRow, &sink, &failure);
  sink.flush();
  if (status != TGAHOST_OK) {
    setLoadError(error, failure, status, path);
    g_object_unref(pixbuf);
    return nullptr;
  }
  return pixbuf;
}

// ---- incremental loading ----

struct LoadContext {
  Notify notify;
  Spool spool;
  guint8 header[kHeaderBytes] = {};
  guint64 nextCheck = kHeaderBytes;  // spool size at which the header is looked at next; 0: no more
  bool sizeAsked = false;
  bool failed = false;
};

guint64 headerAndMapBytes(const guint8* h) {
  if (h[1] > 1) return kHeaderBytes;  // no TGA color-map type: the header alone tells
  const guint64 idLength = h[0];
  guint64 mapBytes = 0;
  if (h[1] == 1) {
    const guint64 length = static_cast<guint64>(h[5]) | static_cast<guint64>(h[6]) << 8;
    mapBytes = length * ((static_cast<guint64>(h[7]) + 7) / 8);
  }
  return kHeaderBytes + idLength + mapBytes;
}

// Asks the library about the bytes so far, once the header, the image ID and
// the color map are in (a color map cut short reads as an unusable one): a
// refusal about what they are ends the load now.
bool checkHeader(LoadContext* context, GError** error) {
  const guint64 complete = headerAndMapBytes(context->header);
  if (complete > context->spool.size) {
    context->nextCheck = complete;
    return true;
  }
  context->nextCheck = 0;
  // Another format's signature: the library would read a PNG, this loader must not.
  const char* other = tgahost().tgahostSignatureFormat(context->spool.path);
  if (other != nullptr && other[0] != '\0') {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                "Cannot read the TGA image: the data is a %s file", other);
    return false;
  }
  TgaHostInfo info;
  TgaHostError failure;
  const int status = tgahost().tgahostDescribe(nullptr, context->spool.path, &info, &failure);
  if (status == TGAHOST_OK && info.format != TGAHOST_FORMAT_TGA) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                "Cannot read the TGA image: the data is not a TGA file");
    return false;
  }
  if (status != TGAHOST_OK && refusedForGood(status, failure)) {
    setLoadError(error, failure, status, context->spool.path);
    return false;
  }

  if (!context->sizeAsked && context->notify.size != nullptr) {
    const guint8* h = context->header;
    int width = h[12] | h[13] << 8;
    int height = h[14] | h[15] << 8;
    if (width > 0 && height > 0) {
      context->sizeAsked = true;
      context->notify.size(&width, &height, context->notify.user);
      // A caller that asks for 0 x 0 wants the size only: readImage is skipped.
      if (width == 0 || height == 0) context->notify.size = nullptr;
    }
  }
  return true;
}

// The spool is made with the first bytes: gdk-pixbuf begins a load as soon as
// a loader is made for a type, and a loader dropped unused is never stopped.
gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  if (!haveLibrary(error, "read")) return nullptr;
  auto* context = new LoadContext;
  context->notify = Notify{sizeFunc, preparedFunc, updatedFunc, userData};
  return context;
}

gboolean loadIncrement(gpointer data, const guchar* bytes, guint count, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  if (context->failed) return FALSE;
  if (count == 0) return TRUE;
  if (context->spool.path == nullptr && !context->spool.open(error)) {
    context->failed = true;
    return FALSE;
  }
  const guint64 before = context->spool.size;
  if (before < kHeaderBytes) {
    const guint64 wanted = kHeaderBytes - before;
    std::memcpy(context->header + before, bytes, count < wanted ? count : wanted);
  }
  if (!context->spool.append(bytes, count, error)) {
    context->failed = true;
    return FALSE;
  }
  if (context->nextCheck != 0 && context->spool.size >= context->nextCheck) {
    if (!checkHeader(context, error)) {
      context->failed = true;
      return FALSE;
    }
  }
  return TRUE;
}

gboolean stopLoad(gpointer data, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  gboolean ok = FALSE;
  if (!context->failed) {
    if (context->spool.size == 0) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot read the TGA image: the file is empty");
    } else if (context->sizeAsked && context->notify.size == nullptr) {
      ok = TRUE;  // the size was all the caller wanted
    } else {
      GError* failure = nullptr;
      GdkPixbuf* pixbuf = readImage(context->spool.path, context->spool.size, context->notify, context->sizeAsked, &failure);
      if (pixbuf != nullptr) {
        g_object_unref(pixbuf);  // the caller took its own reference in "prepared"
        ok = TRUE;
      } else if (failure == nullptr) {
        ok = TRUE;
      } else {
        g_propagate_error(error, failure);
      }
    }
  }
  delete context;
  return ok;
}

// ---- whole files ----

GdkPixbuf* loadFile(FILE* file, GError** error) {
  if (!haveLibrary(error, "read")) return nullptr;
  Spool spool;
  if (!spool.open(error)) return nullptr;
  guint8 buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (!spool.append(buffer, count, error)) return nullptr;
  }
  if (std::ferror(file)) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot read the TGA image: reading the file failed");
    return nullptr;
  }
  if (spool.size == 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot read the TGA image: the file is empty");
    return nullptr;
  }
  return readImage(spool.path, spool.size, Notify{}, false, error);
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

// Writes the pixbuf as a TGA file into a temporary file of ours (the library
// saves by name) and hands its bytes to `sink`.
template <typename Sink>
gboolean saveThrough(GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error, Sink sink) {
  if (!haveLibrary(error, "save")) return FALSE;
  TgaHostSaveOptions options{};
  options.format = TGAHOST_FORMAT_TGA;
  if (!parseSaveOptions(keys, values, &options, error)) return FALSE;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                "The TGA saver takes RGB or RGBA pixbufs of 8 bits a channel");
    return FALSE;
  }
  TgaHostImage image{};
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  image.layout = channels == 4 ? TGAHOST_LAYOUT_RGBA8 : TGAHOST_LAYOUT_RGB8;
  image.pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));

  // A name of our own in the temporary folder, which the library's rename replaces.
  GError* failure = nullptr;
  gchar* path = nullptr;
  const int fd = g_file_open_tmp("tgafilter-save-XXXXXX.tga", &path, &failure);
  if (fd < 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                "Cannot save the TGA image: no temporary file to write it to: %s", failure->message);
    g_clear_error(&failure);
    return FALSE;
  }
  close(fd);
  gboolean ok = FALSE;
  TgaHostError saveFailure;
  const int status = tgahost().tgahostSave(nullptr, path, &image, &options, &saveFailure);
  if (status != TGAHOST_OK) {
    g_set_error(error, GDK_PIXBUF_ERROR, pixbufErrorOf(status), "Cannot save the TGA image: %s",
                reasonOf(saveFailure, path).c_str());
  } else if (FILE* written = g_fopen(path, "rb")) {
    ok = TRUE;
    guint8 buffer[65536];
    std::size_t count;
    while (ok && (count = std::fread(buffer, 1, sizeof buffer, written)) > 0) ok = sink(buffer, count, error);
    if (ok && std::ferror(written)) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                  "Cannot save the TGA image: reading back the temporary file %s failed", path);
      ok = FALSE;
    }
    std::fclose(written);
  } else {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                "Cannot save the TGA image: the temporary file %s cannot be opened: %s", path, g_strerror(errno));
  }
  g_unlink(path);
  g_free(path);
  return ok;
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
  module->load = loadFile;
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
