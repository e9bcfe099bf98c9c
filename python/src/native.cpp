// SPDX-License-Identifier: MIT
// tgafilter._native: the Python package's binding of libtgahost. Every call
// that opens a file or runs the module releases the GIL, so that threads
// reading or writing different files run at once. Inputs go through the
// library's reader (a path, memory, or a file object through callbacks);
// shapes come from its description. The Python side (tgafilter/__init__.py)
// chooses layouts and documents the API.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "oravik.h"
#include "tgahost.h"

namespace py = pybind11;

namespace {

// The module every call uses: null is libtgahost's default module. The
// package sets it once, at import, to the module it carries.
std::atomic<TgaHostModule*> chosenModule{nullptr};

// Zeroes the whole record, so a call that fails without filling it in still leaves an empty
// message and a systemError of 0. raiseHostError relies on both: the first selects its fallback
// text, the second keeps errno from being set.
TgaHostError blankError() {
  TgaHostError error;
  std::memset(&error, 0, sizeof error);
  return error;
}

// The exception class for files that are not images this library reads
// (tgafilter.FormatError, a ValueError); the package sets it at import.
// A raw reference, held for the process: a static py::object would be
// released after the interpreter is gone.
PyObject* formatErrorType = nullptr;

// The writer files saved through the package name (their software field):
// the package and its version, set once at import; empty: libtgahost's own.
std::string softwareText;

// A signal (Ctrl-C) noticed while the library ran without the GIL: kept
// until the call returns, then raised in place of the library's "stopped".
struct PendingSignal {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool pending() const { return type != nullptr; }
  [[noreturn]] void raise() {
    PyErr_Restore(type, value, traceback);
    type = value = traceback = nullptr;
    throw py::error_already_set();
  }
};

// Polls for signals from a callback running without the GIL, at most every
// 20 ms so that a row costs a clock read; only the main thread's handlers
// run (PyErr_CheckSignals does nothing elsewhere). True: stop now.
class SignalPoll {
 public:
  bool stop() {
    if (signal_.pending()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(20);
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) {
      PyErr_Fetch(&signal_.type, &signal_.value, &signal_.traceback);
      return true;
    }
    return false;
  }
  // Raises the signal's exception (KeyboardInterrupt) if one came.
  void raiseIfPending() {
    if (signal_.pending()) signal_.raise();
  }

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  PendingSignal signal_;
};

py::str fsName(const std::string& name) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::str utf8Text(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Reads a fixed-size char field up to its first zero byte or its end, whichever comes first, so a
// completely filled field needs no terminator.
std::string fixedString(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// The errno a status stands for when the system gave none.
int errnoOf(int status, int systemError) {
  if (systemError != 0) return systemError;
  switch (status) {
    case TGAHOST_ERROR_NOT_FOUND: return ENOENT;
    case TGAHOST_ERROR_PERMISSION: return EACCES;
    case TGAHOST_ERROR_EXISTS: return EEXIST;
    case TGAHOST_ERROR_NO_MEMORY: return ENOMEM;
    default: return EIO;
  }
}

// Raises the Python exception that matches a libtgahost failure. The
// status picks the class: OSError and its subclasses (by errno, as Python's
// own OSError(errno, strerror, filename) picks them) for the system's
// failures, tgafilter.FormatError for files that are not images this
// library reads, ValueError for bad arguments, MemoryError. `name` is the
// file the call was about, as the caller gave it.
[[noreturn]] void raiseHostError(int status, const TgaHostError& error, const std::string& name,
                                 const char* signature = nullptr) {
  std::string message(error.message, strnlen(error.message, sizeof error.message));
  const std::size_t fileBytes = std::min<std::size_t>(static_cast<std::size_t>(std::max(error.fileBytes, 0)),
                                                      message.size());
  std::string file = fixedString(error.file, sizeof error.file);
  std::string why = fixedString(error.reason, sizeof error.reason);
  if (file.empty()) file = fileBytes > 0 ? message.substr(0, fileBytes) : name;
  if (why.empty()) {
    why = fileBytes > 0 && message.compare(fileBytes, 2, ": ") == 0 ? message.substr(fileBytes + 2) : message;
  }
  if (why.empty()) why = "failed (libtgahost status " + std::to_string(status) + ")";
  py::object exception;
  switch (status) {
    case TGAHOST_ERROR_NO_MEMORY:
      PyErr_SetString(PyExc_MemoryError, message.c_str());
      throw py::error_already_set();
    case TGAHOST_ERROR_ARGUMENT:
      exception = py::reinterpret_borrow<py::object>(PyExc_ValueError)(utf8Text(message));
      break;
    case TGAHOST_ERROR_UNSUPPORTED:
    case TGAHOST_ERROR_DAMAGED: {
      py::object type = py::reinterpret_borrow<py::object>(formatErrorType != nullptr ? formatErrorType : PyExc_ValueError);
      // A file of a format this library does not read says which it is.
      if (signature != nullptr && *signature != '\0' && std::strcmp(signature, "PNG") != 0) {
        why = std::string("a ") + signature + " file, not TGA, PNG or netpbm";
      }
      exception = type(utf8Text(file + ": " + why));
      exception.attr("format") = signature != nullptr && *signature != '\0' ? py::object(py::str(signature))
                                                                              : py::object(py::none());
      exception.attr("filename") = fsName(file);
      break;
    }
    default: {
      PyObject* type = PyExc_OSError;
      if (status == TGAHOST_ERROR_NOT_FOUND) type = PyExc_FileNotFoundError;
      if (status == TGAHOST_ERROR_PERMISSION) type = PyExc_PermissionError;
      if (status == TGAHOST_ERROR_EXISTS) type = PyExc_FileExistsError;
      int number = errnoOf(status, error.systemError);
      // The library says "is a folder" without an errno: the system's own answer.
      std::error_code ignored;
      if (status == TGAHOST_ERROR_IO && error.systemError == 0 &&
          std::filesystem::is_directory(std::filesystem::path(name), ignored)) {
        number = EISDIR;
      }
      // OSError(errno, strerror, filename) is the class its errno names (EISDIR: IsADirectoryError).
      exception = py::reinterpret_borrow<py::object>(type)(number, utf8Text(why), fsName(file));
      break;
    }
  }
  exception.attr("status") = status;
  exception.attr("module_result") = error.moduleResult;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// A failure of a call that read the file at `path`: one that is not an
// image this library reads is named by its signature.
[[noreturn]] void raiseReadError(int status, const TgaHostError& error, const std::string& path) {
  const char* signature = nullptr;
  if (status == TGAHOST_ERROR_UNSUPPORTED || status == TGAHOST_ERROR_DAMAGED) {
    py::gil_scoped_release unlocked;
    signature = tgahostSignatureFormat(path.c_str());
  }
  raiseHostError(status, error, path, signature);
}

void check(int status, const TgaHostError& error, const std::string& path) {
  if (status != TGAHOST_OK) raiseHostError(status, error, path);
}

void checkRead(int status, const TgaHostError& error, const std::string& path) {
  if (status != TGAHOST_OK) raiseReadError(status, error, path);
}

void useModule(const std::string& path) {
  TgaHostModule* module = nullptr;
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostOpenModule(path.c_str(), &module, &error);
  }
  checkRead(status, error, path);
  // The previous one is never closed: another thread may still be in it.
  chosenModule.store(module);
}

// With no module chosen, this asks the library for its default one but does not store it, so
// chosenModule stays null and later calls go on passing null.
std::string modulePath() {
  TgaHostModule* module = chosenModule.load();
  if (module == nullptr) {
    TgaHostError error = blankError();
    check(tgahostDefaultModule(&module, &error), error, "module");
  }
  return tgahostModulePath(module);
}

py::str describeJson(const std::string& path) {
  char* json = nullptr;
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostDescribeJson(chosenModule.load(), path.c_str(), &json, &error);
  }
  if (status != TGAHOST_OK) {
    tgahostFree(json);
    raiseReadError(status, error, path);
  }
  py::str text(json == nullptr ? "{}" : json);
  tgahostFree(json);
  return text;
}


// The keys are a contract with metadataFrom(), which raises on a key it does not know. A key added
// here must be added there too, at least to the ignored group, or metadata from a read can no
// longer be handed back to a save.
py::dict metadataDict(const TgaHostMetadata& m) {
  py::dict d;
  d["present"] = m.present != 0;
  d["author"] = fixedString(m.author, sizeof m.author);
  d["comments"] = fixedString(m.comments, sizeof m.comments);
  d["year"] = m.year;
  d["month"] = m.month;
  d["day"] = m.day;
  d["hour"] = m.hour;
  d["minute"] = m.minute;
  d["second"] = m.second;
  d["jobName"] = fixedString(m.jobName, sizeof m.jobName);
  d["jobHours"] = m.jobHours;
  d["jobMinutes"] = m.jobMinutes;
  d["jobSeconds"] = m.jobSeconds;
  d["software"] = fixedString(m.software, sizeof m.software);
  d["softwareVersion"] = m.softwareVersion;
  // A zero letter becomes a space, which is also the value metadataFrom() starts from, so an unset
  // letter survives a read followed by a save.
  d["softwareLetter"] = std::string(1, m.softwareLetter == 0 ? ' ' : m.softwareLetter);
  d["keyColor"] = m.keyColor;
  d["pixelAspect"] = py::make_tuple(m.pixelAspectNumerator, m.pixelAspectDenominator);
  d["gamma"] = py::make_tuple(m.gammaNumerator, m.gammaDenominator);
  d["attributesType"] = m.attributesType;
  d["postageStamp"] = py::make_tuple(m.postageStampWidth, m.postageStampHeight);
  d["hasColorCorrectionTable"] = m.hasColorCorrectionTable != 0;
  d["hasScanLineTable"] = m.hasScanLineTable != 0;
  d["developerTags"] = m.developerTags;
  return d;
}

// ---------------- Reading: one open input through the library's reader

TgaHostReadOptions readOptions(int layout, int alpha, std::int32_t first, std::int32_t count) {
  TgaHostReadOptions options;
  TGAHOST_INIT(options);
  options.layout = layout;
  options.alpha = alpha;
  options.firstRow = first;
  options.rowCount = count;
  return options;
}

// A failure of our own about an input, raised as the library's would be.
[[noreturn]] void raiseFileFailure(int status, const std::string& name, const std::string& why) {
  TgaHostError error = blankError();
  const std::string message = name + ": " + why;
  std::snprintf(error.message, sizeof error.message, "%s", message.c_str());
  std::snprintf(error.file, sizeof error.file, "%s", name.c_str());
  std::snprintf(error.reason, sizeof error.reason, "%s", why.c_str());
  error.fileBytes = static_cast<std::int32_t>(std::min(name.size(), sizeof error.message - 1));
  error.status = status;
  raiseHostError(status, error, name);
}

// The most pixels an input of `inputBytes` can hold as it says it is
// stored: raw TGA at its pixel size, RLE at the format's best packing (128
// pixels a packet of 1 + pixel-size bytes), PNG at deflate's best ratio
// (1032 to 1), netpbm at 8 pixels a byte. A header that declares more is
// damaged, and is refused before an array of its size is made.
std::uint64_t mostPixels(const TgaHostImageInfo& info, std::uint64_t inputBytes) {
  if (info.format == TGAHOST_FORMAT_TGA) {
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(std::max(1, (info.bitsPerPixel + 7) / 8));
    return info.compressed ? (inputBytes / (1 + pixelBytes) + 1) * 128 : inputBytes / pixelBytes;
  }
  if (info.format == TGAHOST_FORMAT_PNG) {
    const std::uint64_t bits = static_cast<std::uint64_t>(std::max(1, info.channels * info.bitDepth));
    return inputBytes * 1032 * 8 / bits + 1;
  }
  return inputBytes * 8;
}

// What a read gives, from the library's description of the input: the band
// of rows, the bytes of a row in the layout and the shape of a row.
struct ReadPlan {
  std::int32_t width = 0;
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::size_t rowBytes = 0;
  std::vector<py::ssize_t> rowShape;
  bool tga = false;
};

// The Python exception a file object's read or seek raised, kept while the
// library runs and raised in place of the library's failure.
struct PythonFailure {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  void keep() {
    if (type == nullptr) {
      PyErr_Fetch(&type, &value, &traceback);
    } else {
      PyErr_Clear();
    }
  }
  [[noreturn]] void raise() {
    PyErr_Restore(type, value, traceback);
    type = value = traceback = nullptr;
    throw py::error_already_set();
  }
};

// One input opened by the library's reader: a path, bytes in memory (the
// buffer is held, and read where it lies), or a binary file object read
// from its current position through callbacks that take the GIL (with seek
// where the object can, else once, as a stream). Every description and read
// comes from the same open input.
class Reader {
 public:
  static constexpr int kPath = 0;
  static constexpr int kMemory = 1;
  static constexpr int kFile = 2;

  Reader(int kind, py::object source, py::object name) : kind_(kind), source_(std::move(source)) {
    TgaHostReaderOptions options;
    TGAHOST_INIT(options);
    if (!name.is_none()) name_ = py::cast<std::string>(name);
    if (!name_.empty()) options.name = name_.c_str();
    TgaHostError error = blankError();
    TgaHostStatus status;
    if (kind == kPath) {
      path_ = py::cast<std::string>(source_);
      if (name_.empty()) name_ = path_;
      options.name = name_.c_str();
      py::gil_scoped_release unlocked;
      status = tgahostReaderOpenPath(chosenModule.load(), path_.c_str(), &options, &reader_, &error);
    } else if (kind == kMemory) {
      if (PyObject_GetBuffer(source_.ptr(), &buffer_, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
      haveBuffer_ = true;
      if (name_.empty()) name_ = "memory";
      options.name = name_.c_str();
      size_ = static_cast<std::uint64_t>(buffer_.len);
      py::gil_scoped_release unlocked;
      status = tgahostReaderOpenMemory(chosenModule.load(), buffer_.buf, static_cast<std::size_t>(buffer_.len),
                                       &options, &reader_, &error);
    } else {
      if (name_.empty()) name_ = "file object";
      options.name = name_.c_str();
      TgaHostReadCallbacks callbacks;
      TGAHOST_INIT(callbacks);
      callbacks.read = &Reader::readCallback;
      callbacks.user = this;
      readinto_ = py::hasattr(source_, "readinto");
      bool seekable = false;
      if (py::hasattr(source_, "seekable") && py::hasattr(source_, "seek") && py::hasattr(source_, "tell")) {
        try {
          seekable = py::cast<bool>(source_.attr("seekable")());
        } catch (const py::error_already_set&) {
          seekable = false;
        }
      }
      if (seekable) {
        start_ = py::cast<std::int64_t>(source_.attr("tell")());
        const std::int64_t end = py::cast<std::int64_t>(source_.attr("seek")(0, 2));
        source_.attr("seek")(start_);
        length_ = std::max<std::int64_t>(0, end - start_);
        size_ = static_cast<std::uint64_t>(length_);
        callbacks.seek = &Reader::seekCallback;
        callbacks.length = &Reader::lengthCallback;
      }
      py::gil_scoped_release unlocked;
      status = tgahostReaderOpenCallbacks(chosenModule.load(), &callbacks, &options, &reader_, &error);
    }
    if (status != TGAHOST_OK) fail(status, error);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { close(); }

  void close() {
    if (reader_ != nullptr) {
      TgaHostReader* reader = reader_;
      reader_ = nullptr;
      py::gil_scoped_release unlocked;
      tgahostReaderClose(reader);
    }
    if (haveBuffer_) {
      PyBuffer_Release(&buffer_);
      haveBuffer_ = false;
    }
  }

  const TgaHostImageInfo& info() {
    if (!described_) {
      TGAHOST_INIT(info_);
      TgaHostError error = blankError();
      TgaHostStatus status;
      {
        py::gil_scoped_release unlocked;
        status = tgahostReaderDescribe(open(), &info_, &error);
      }
      if (status != TGAHOST_OK) fail(status, error);
      described_ = true;
      // A stream's length is what it held: the reader has read it to its end.
      if (!size_ && kind_ == kFile && info_.format == TGAHOST_FORMAT_TGA) size_ = fed_;
    }
    return info_;
  }

  // The description as the package's own decisions (shapes, Pillow's modes) need it.
  py::dict describe() {
    const TgaHostImageInfo& i = info();
    py::dict d;
    d["format"] = i.format;
    d["width"] = i.width;
    d["height"] = i.height;
    d["channels"] = i.channels;
    d["bitDepth"] = i.bitDepth;
    d["hasAlpha"] = i.hasAlpha != 0;
    d["alphaKind"] = i.alphaKind;
    d["alphaPending"] = i.alphaPending != 0;
    d["alphaReason"] = fixedString(i.alphaReason, sizeof i.alphaReason);
    d["storedRowBytes"] = i.storedRowBytes;
    d["bitsPerPixel"] = i.bitsPerPixel;
    d["imageType"] = i.imageType;
    d["kind"] = i.kind;
    d["compressed"] = i.compressed != 0;
    d["alphaBits"] = i.alphaBits;
    d["topDown"] = i.topDown != 0;
    d["rightToLeft"] = i.rightToLeft != 0;
    d["colorMapType"] = i.colorMapType;
    d["colorMapFirst"] = i.colorMapFirst;
    d["colorMapLength"] = i.colorMapLength;
    d["colorMapEntryBits"] = i.colorMapEntryBits;
    d["hasMetadata"] = i.hasMetadata != 0;
    TgaHostError error = blankError();
    std::uint8_t id[255];
    std::int32_t idLength = 0;
    if (i.imageIdLength > 0) {
      const TgaHostStatus status = tgahostReaderImageId(open(), id, sizeof id, &idLength, &error);
      if (status != TGAHOST_OK) fail(status, error);
    }
    d["imageId"] = py::bytes(reinterpret_cast<const char*>(id), static_cast<std::size_t>(std::max(idLength, 0)));
    std::int32_t count = 0;
    std::uint8_t entries[256][4];
    if (i.paletteCount > 0) {
      const TgaHostStatus status = tgahostReaderPalette(open(), entries, sizeof entries, &count, &error);
      if (status != TGAHOST_OK) fail(status, error);
    }
    count = std::clamp(count, 0, 256);
    py::array_t<std::uint8_t> palette({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(4)});
    if (count > 0) std::memcpy(palette.mutable_data(), entries, static_cast<std::size_t>(count) * 4);
    d["palette"] = palette;
    return d;
  }

  // The fourth channel's decision for a read with the file's own alpha,
  // scanning the pixels once where it depends on them.
  int decideAlpha() {
    std::int32_t kind = 0;
    TgaHostError error = blankError();
    TgaHostStatus status;
    {
      py::gil_scoped_release unlocked;
      status = tgahostReaderDecideAlpha(open(), &kind, &error);
    }
    if (status != TGAHOST_OK) fail(status, error);
    return kind;
  }

  py::dict metadata() {
    TgaHostMetadata m;
    TGAHOST_INIT(m);
    TgaHostError error = blankError();
    const TgaHostStatus status = tgahostReaderMetadata(open(), &m, &error);
    if (status != TGAHOST_OK) fail(status, error);
    return metadataDict(m);
  }

  // `bounded`: refuse a header that declares more than the input can hold
  // (not for memory that is already there, such as Pillow's image).
  ReadPlan plan(int layout, std::int32_t first, std::int32_t count, bool all, bool bounded = true) {
    const TgaHostImageInfo& i = info();
    ReadPlan plan;
    plan.width = i.width;
    plan.tga = i.format == TGAHOST_FORMAT_TGA;
    if (i.width <= 0 || i.height <= 0) raiseFileFailure(TGAHOST_ERROR_DAMAGED, name_, "the header gives no pixels");
    if (all) {
      first = 0;
      count = i.height;
    } else if (first < 0 || count < 1 || first > i.height || count > i.height - first) {
      throw py::value_error("rows=(" + std::to_string(first) + ", " + std::to_string(count) +
                            ") is outside the image's " + std::to_string(i.height) + " rows");
    }
    plan.first = first;
    plan.count = count;
    const std::size_t width = static_cast<std::size_t>(std::max(i.width, 0));
    std::size_t channels = 4;
    switch (layout) {
      case TGAHOST_LAYOUT_RGB8: channels = 3; break;
      case TGAHOST_LAYOUT_GRAY8: channels = 1; break;
      case TGAHOST_LAYOUT_GRAYA8: channels = 2; break;
      case TGAHOST_LAYOUT_STORED:
        channels = width == 0 ? 0 : static_cast<std::size_t>(std::max(i.storedRowBytes, 0)) / width;
        if (channels == 0 || channels * width != static_cast<std::size_t>(i.storedRowBytes)) {
          raiseFileFailure(TGAHOST_ERROR_DAMAGED, name_, "the library describes stored rows of " +
                                                             std::to_string(i.storedRowBytes) + " bytes for " +
                                                             std::to_string(width) + " pixels");
        }
        break;
      default: break;
    }
    plan.rowBytes = channels * width;
    const bool indices = layout == TGAHOST_LAYOUT_STORED && i.kind == TGAHOST_KIND_COLOR_MAPPED && plan.tga;
    plan.rowShape = {static_cast<py::ssize_t>(width)};
    if (!(channels == 1 && (layout == TGAHOST_LAYOUT_GRAY8 || indices))) {
      plan.rowShape.push_back(static_cast<py::ssize_t>(channels));
    }
    std::uint64_t inputBytes = 0;
    bool known = size_.has_value();
    if (known) inputBytes = *size_;
    if (!known && kind_ == kPath) {
      std::error_code sizeError;
      inputBytes = std::filesystem::file_size(std::filesystem::path(path_), sizeError);
      known = !sizeError;
    }
    if (bounded && known && static_cast<std::uint64_t>(count) * width > mostPixels(i, inputBytes)) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, name_,
                       "the header declares " + std::to_string(i.width) + " x " + std::to_string(i.height) +
                           " pixels, more than the input's " + std::to_string(inputBytes) + " bytes can hold");
    }
    return plan;
  }

  // The rows as a (count, width[, channels]) array. A TGA input decodes
  // straight into the array; others go row by row, each checked for its
  // place and size, with Ctrl-C checked between rows. With `truncated`, an
  // input cut short (or damaged part-way) gives the rows decoded before the
  // fault and zeros for the rest, as Pillow's LOAD_TRUNCATED_IMAGES asks.
  py::object read(int layout, int alpha, std::int32_t first, std::int32_t count, bool all, bool truncated) {
    const ReadPlan p = plan(layout, first, count, all, !truncated);
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(p.count)};
    shape.insert(shape.end(), p.rowShape.begin(), p.rowShape.end());
    py::array_t<std::uint8_t> out(shape);
    std::uint8_t* pixels = out.mutable_data();
    if (truncated) std::memset(pixels, 0, static_cast<std::size_t>(out.nbytes()));
    std::vector<std::uint8_t*> table(static_cast<std::size_t>(p.count));
    for (std::int32_t y = 0; y < p.count; ++y) table[static_cast<std::size_t>(y)] = pixels + y * p.rowBytes;
    into(p, layout, alpha, table.data(), p.rowBytes, true, truncated);
    return out;
  }

  // Every row where a table of row pointers says (Pillow's image memory):
  // `rows` is the address of `height` pointers to `rowBytes` bytes each.
  void readIntoRows(int layout, int alpha, std::uintptr_t rows, std::int32_t height, std::size_t rowBytes,
                    bool truncated) {
    const ReadPlan p = plan(layout, 0, 0, true, false);
    if (rows == 0 || p.count != height || p.rowBytes != rowBytes) {
      throw py::value_error("the image memory does not match the input's " + std::to_string(p.width) + " x " +
                            std::to_string(p.count) + " rows of " + std::to_string(p.rowBytes) + " bytes");
    }
    auto** table = reinterpret_cast<std::uint8_t**>(rows);
    std::size_t stride = rowBytes;
    bool even = true;
    if (height > 1) {
      const std::ptrdiff_t step = table[1] - table[0];
      even = step >= static_cast<std::ptrdiff_t>(rowBytes);
      for (std::int32_t y = 1; y < height && even; ++y) even = table[y] - table[y - 1] == step;
      if (even) stride = static_cast<std::size_t>(step);
    }
    if (truncated) {
      for (std::int32_t y = 0; y < height; ++y) std::memset(table[y], 0, rowBytes);
    }
    into(p, layout, alpha, table, stride, even, truncated);
  }

  // Every row into one new bytes object, for Pillow's unpacker, which takes
  // bytes: the library decodes into the object's own memory before anyone
  // else sees it, so nothing is copied on the way.
  py::object readBytes(int layout, int alpha, bool truncated) {
    const ReadPlan p = plan(layout, 0, 0, true, !truncated);
    const std::size_t total = static_cast<std::size_t>(p.count) * p.rowBytes;
    PyObject* made = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total));
    if (made == nullptr) throw py::error_already_set();
    py::object out = py::reinterpret_steal<py::object>(made);
    auto* pixels = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(made));
    if (truncated) std::memset(pixels, 0, total);
    std::vector<std::uint8_t*> table(static_cast<std::size_t>(p.count));
    for (std::int32_t y = 0; y < p.count; ++y) table[static_cast<std::size_t>(y)] = pixels + y * p.rowBytes;
    into(p, layout, alpha, table.data(), p.rowBytes, true, truncated);
    return out;
  }

  // iter_rows: a pull read, one row a call, no thread.
  py::tuple start(int layout, int alpha, std::int32_t first, std::int32_t count, bool all) {
    pull_ = plan(layout, first, count, all);
    const TgaHostReadOptions options = readOptions(layout, alpha, pull_.first, pull_.count);
    TgaHostError error = blankError();
    TgaHostStatus status;
    {
      py::gil_scoped_release unlocked;
      status = tgahostReaderStart(open(), &options, &error);
    }
    if (status != TGAHOST_OK) fail(status, error);
    pulled_ = 0;
    py::tuple shape(pull_.rowShape.size());
    for (std::size_t k = 0; k < pull_.rowShape.size(); ++k) shape[k] = pull_.rowShape[k];
    return shape;
  }

  py::object next() {
    if (pulled_ >= pull_.count) return py::none();
    py::array_t<std::uint8_t> row(pull_.rowShape);
    std::int32_t firstRow = 0;
    std::int32_t rowsRead = 0;
    TgaHostError error = blankError();
    TgaHostStatus status;
    {
      py::gil_scoped_release unlocked;
      status = tgahostReaderReadRows(open(), row.mutable_data(), pull_.rowBytes, pull_.rowBytes, 1, &firstRow,
                                     &rowsRead, &error);
    }
    if (status != TGAHOST_OK) fail(status, error);
    if (rowsRead != 1 || firstRow != pulled_) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, name_,
                       std::to_string(pulled_) + " rows read, " + std::to_string(pull_.count) + " expected");
    }
    ++pulled_;
    return row;
  }

 private:
  TgaHostReader* open() {
    if (reader_ == nullptr) throw py::value_error(name_ + ": the input is closed");
    return reader_;
  }

  [[noreturn]] void fail(TgaHostStatus status, const TgaHostError& error) {
    if (python_.type != nullptr) python_.raise();
    const char* signature = nullptr;
    if (status == TGAHOST_ERROR_UNSUPPORTED || status == TGAHOST_ERROR_DAMAGED) {
      if (kind_ == kPath) {
        py::gil_scoped_release unlocked;
        signature = tgahostSignatureFormat(path_.c_str());
      } else if (kind_ == kMemory && haveBuffer_) {
        signature = tgahostSignatureOfBytes(buffer_.buf, static_cast<std::size_t>(buffer_.len));
      } else if (kind_ == kFile) {
        signature = tgahostSignatureOfBytes(head_, headBytes_);
      }
    }
    raiseHostError(status, error, kind_ == kPath ? path_ : name_, signature);
  }

  // Rows into their places: a TGA input with evenly spaced rows through the
  // in-place read; every other one row by row.
  void into(const ReadPlan& p, int layout, int alpha, std::uint8_t** table, std::size_t stride, bool even,
            bool truncated) {
    struct Rows {
      std::uint8_t** table;
      std::size_t rowBytes;
      std::int32_t rows;
      std::int32_t delivered;
      bool mismatch;
      SignalPoll signals;
      static int put(void* user, std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
        auto* self = static_cast<Rows*>(user);
        if (row != self->delivered || row >= self->rows || bytes != self->rowBytes) {
          self->mismatch = true;
          return 1;
        }
        std::memcpy(self->table[row], pixels, bytes);
        self->delivered = row + 1;
        return self->signals.stop() ? 1 : 0;
      }
    } sink{table, p.rowBytes, p.count, 0, false, {}};
    const TgaHostReadOptions options = readOptions(layout, alpha, p.first, p.count);
    TgaHostError error = blankError();
    TgaHostStatus status;
    // A band goes the row-by-row way, as iter_rows reads it, so that the two
    // agree on what a file that ends early still holds.
    const bool whole = p.first == 0 && p.count == info().height;
    if (p.tga && even && whole && p.count > 0) {
      // In place. Uncompressed rows are read in bands of about 16 MiB, each
      // reached by a seek, so that Ctrl-C is noticed between bands of a large
      // image at no cost to a small one (one band); an RLE file decodes from
      // its first row whatever band is asked, so it is read at once.
      const std::size_t bandBytes = std::size_t{16} << 20;
      const std::int32_t band = info().compressed ? p.count
                                                  : static_cast<std::int32_t>(std::clamp<std::size_t>(
                                                        bandBytes / std::max<std::size_t>(stride, 1), 1,
                                                        static_cast<std::size_t>(p.count)));
      py::gil_scoped_release unlocked;
      status = TGAHOST_OK;
      for (std::int32_t at = 0; at < p.count && status == TGAHOST_OK; at += band) {
        const std::int32_t rows = std::min(band, p.count - at);
        const TgaHostReadOptions part = readOptions(layout, alpha, at, rows);
        const std::size_t capacity = static_cast<std::size_t>(rows - 1) * stride + p.rowBytes;
        status = tgahostReaderReadImage(open(), &part, table[at], capacity, stride, &error);
        if (status == TGAHOST_OK) sink.delivered = at + rows;
        if (status == TGAHOST_OK && at + rows < p.count && sink.signals.stop()) status = TGAHOST_ERROR_STOPPED;
      }
    } else {
      py::gil_scoped_release unlocked;
      status = tgahostReaderForEachRow(open(), &options, &Rows::put, &sink, &error);
    }
    sink.signals.raiseIfPending();
    if (python_.type != nullptr) python_.raise();
    if (sink.mismatch) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, name_, "the library delivered rows of another size than it described");
    }
    if (truncated && status == TGAHOST_ERROR_DAMAGED) return;
    if (status != TGAHOST_OK) fail(status, error);
    if (sink.delivered != p.count) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, name_,
                       std::to_string(sink.delivered) + " rows read, " + std::to_string(p.count) + " expected");
    }
  }

  static std::int64_t readCallback(void* user, void* buffer, std::size_t count) {
    auto* self = static_cast<Reader*>(user);
    py::gil_scoped_acquire locked;
    try {
      std::size_t got = 0;
      if (self->readinto_) {
        py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromMemory(
            static_cast<char*>(buffer), static_cast<Py_ssize_t>(count), PyBUF_WRITE));
        if (!view) throw py::error_already_set();
        py::object n = self->source_.attr("readinto")(view);
        if (n.is_none()) throw py::value_error(self->name_ + ": the file object gave no bytes (non-blocking?)");
        got = py::cast<std::size_t>(n);
      } else {
        py::object data = self->source_.attr("read")(count);
        if (!PyBytes_Check(data.ptr())) throw py::type_error(self->name_ + ": read() must give bytes");
        got = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
        if (got > count) throw py::value_error(self->name_ + ": read() gave more bytes than asked");
        std::memcpy(buffer, PyBytes_AS_STRING(data.ptr()), got);
      }
      if (got > count) throw py::value_error(self->name_ + ": readinto() claims more bytes than asked");
      self->keepHead(static_cast<const std::uint8_t*>(buffer), got);
      self->fed_ += got;
      return static_cast<std::int64_t>(got);
    } catch (py::error_already_set& e) {
      e.restore();
      self->python_.keep();
      return -1;
    }
  }

  static std::int32_t seekCallback(void* user, std::int64_t offset) {
    auto* self = static_cast<Reader*>(user);
    py::gil_scoped_acquire locked;
    try {
      self->source_.attr("seek")(self->start_ + offset);
      self->position_ = static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0));
      return 0;
    } catch (py::error_already_set& e) {
      e.restore();
      self->python_.keep();
      return -1;
    }
  }

  static std::int64_t lengthCallback(void* user) { return static_cast<Reader*>(user)->length_; }

  // The input's first bytes as they pass, so that a file object that is not
  // an image this library reads is named by its signature, as a path is.
  void keepHead(const std::uint8_t* bytes, std::size_t got) {
    if (position_ <= headBytes_ && position_ < sizeof head_) {
      const std::size_t take = std::min<std::size_t>(got, sizeof head_ - static_cast<std::size_t>(position_));
      std::memcpy(head_ + position_, bytes, take);
      headBytes_ = std::max<std::size_t>(headBytes_, static_cast<std::size_t>(position_) + take);
    }
    position_ += got;
  }

  int kind_;
  py::object source_;
  std::string path_;
  std::string name_;
  Py_buffer buffer_{};
  bool haveBuffer_ = false;
  bool readinto_ = false;
  std::int64_t start_ = 0;
  std::int64_t length_ = -1;
  std::uint64_t fed_ = 0;
  std::uint64_t position_ = 0;  // of the file object, from where the read began
  std::uint8_t head_[16] = {};
  std::size_t headBytes_ = 0;
  std::optional<std::uint64_t> size_;
  TgaHostReader* reader_ = nullptr;
  TgaHostImageInfo info_{};
  bool described_ = false;
  ReadPlan pull_;
  std::int32_t pulled_ = 0;
  PythonFailure python_;
};

// ---------------- Saving and converting

void fillText(char* out, std::size_t size, const py::handle& value, const char* key) {
  const std::string text = py::str(value);
  // The limit counts UTF-8 bytes, not characters, and keeps one byte for the terminator: a 4-byte
  // field takes "abc", while a text of two accented letters at two bytes each is refused. Text
  // that is too long raises and is never cut.
  if (text.size() >= size) {
    throw py::value_error(std::string("metadata: ") + key + " holds at most " + std::to_string(size - 1) + " bytes");
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

void fillPair(std::int32_t& a, std::int32_t& b, const py::handle& value, const char* key) {
  py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
  if (pair.size() != 2) throw py::value_error(std::string("metadata: ") + key + " is a pair (numerator, denominator)");
  a = pair[0].cast<std::int32_t>();
  b = pair[1].cast<std::int32_t>();
}

// The metadata to write, from the keys metadataDict() gives.
TgaHostMetadata metadataFrom(const py::dict& d) {
  TgaHostMetadata m;
  std::memset(&m, 0, sizeof m);
  // Set even for an empty dict. A caller who wants no metadata at all passes None, and save() and
  // convert() then hand the library a null pointer instead.
  m.present = 1;
  m.softwareLetter = ' ';
  // Starts at -1 and not 0, so that a dict without attributesType can be told from one that gives
  // 0.
  m.attributesType = -1;
  m.developerTags = -1;
  for (auto item : d) {
    const std::string key = py::str(item.first);
    const py::handle value = item.second;
    if (key == "author") fillText(m.author, sizeof m.author, value, "author");
    else if (key == "comments") fillText(m.comments, sizeof m.comments, value, "comments");
    else if (key == "jobName") fillText(m.jobName, sizeof m.jobName, value, "jobName");
    else if (key == "software") fillText(m.software, sizeof m.software, value, "software");
    else if (key == "year") m.year = value.cast<std::int32_t>();
    else if (key == "month") m.month = value.cast<std::int32_t>();
    else if (key == "day") m.day = value.cast<std::int32_t>();
    else if (key == "hour") m.hour = value.cast<std::int32_t>();
    else if (key == "minute") m.minute = value.cast<std::int32_t>();
    else if (key == "second") m.second = value.cast<std::int32_t>();
    else if (key == "jobHours") m.jobHours = value.cast<std::int32_t>();
    else if (key == "jobMinutes") m.jobMinutes = value.cast<std::int32_t>();
    else if (key == "jobSeconds") m.jobSeconds = value.cast<std::int32_t>();
    else if (key == "softwareVersion") m.softwareVersion = value.cast<std::int32_t>();
    else if (key == "softwareLetter") {
      const std::string letter = py::str(value);
      if (letter.size() != 1) throw py::value_error("metadata: softwareLetter is one character");
      m.softwareLetter = letter[0];
    } else if (key == "keyColor") m.keyColor = value.cast<std::uint32_t>();
    else if (key == "pixelAspect") fillPair(m.pixelAspectNumerator, m.pixelAspectDenominator, value, "pixelAspect");
    else if (key == "gamma") fillPair(m.gammaNumerator, m.gammaDenominator, value, "gamma");
    else if (key == "attributesType") m.attributesType = value.cast<std::int32_t>();
    else if (key == "present" || key == "postageStamp" || key == "hasColorCorrectionTable" ||
             key == "hasScanLineTable" || key == "developerTags") {
      // What a read reports but a save does not write: accepted, so that a
      // read's metadata can be handed back as it is.
    } else {
      throw py::value_error("metadata: unknown key '" + key + "'");
    }
  }
  return m;
}

TgaHostSaveOptions saveOptions(int format, int depth, int rle, bool noExtension, bool noClobber, bool sync,
                               const TgaHostMetadata* metadata) {
  TgaHostSaveOptions options;
  std::memset(&options, 0, sizeof options);
  options.format = format;
  options.depth = depth;
  options.rle = rle;
  options.noExtension = noExtension ? 1 : 0;
  options.noClobber = noClobber ? 1 : 0;
  options.sync = sync ? 1 : 0;
  options.metadata = metadata;
  options.software = softwareText.empty() ? nullptr : softwareText.c_str();
  return options;
}

// Bytes of a finished save handed to a Python file object's write(), with
// the GIL; its exception is kept and raised when the save returns.
struct FileSink {
  py::object file;
  PythonFailure python;
  static std::int64_t write(void* user, const void* data, std::size_t count) {
    auto* self = static_cast<FileSink*>(user);
    py::gil_scoped_acquire locked;
    try {
      std::size_t done = 0;
      while (done < count) {
        py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromMemory(
            const_cast<char*>(static_cast<const char*>(data) + done), static_cast<Py_ssize_t>(count - done),
            PyBUF_READ));
        if (!view) throw py::error_already_set();
        py::object n = self->file.attr("write")(view);
        // Raw files may write less than asked (None: would block); buffered ones write all.
        const std::size_t wrote = n.is_none() ? 0 : py::cast<std::size_t>(n);
        if (wrote == 0) throw py::value_error("the file object's write() wrote nothing");
        done += std::min(wrote, count - done);
      }
      return static_cast<std::int64_t>(count);
    } catch (py::error_already_set& e) {
      e.restore();
      self->python.keep();
      return -1;
    }
  }
};

// `target`: a path (bytes, as os.fsencode gives it), committed by rename
// when complete; or a binary file object, written only once the save is
// complete. `name` names a file object in messages and, by its extension,
// the format when `format` names none.
void save(const py::object& target, const py::object& name, const py::array_t<std::uint8_t, py::array::c_style>& pixels,
          int layout, int format, int depth, int rle, bool noExtension, bool noClobber, bool sync,
          const py::object& metadata, const py::object& palette) {
  const bool toPath = PyBytes_Check(target.ptr());
  const std::string path = toPath ? py::cast<std::string>(target)
                                  : (name.is_none() ? std::string("file object") : py::cast<std::string>(name));
  if (pixels.ndim() < 2) throw py::value_error("the array needs rows and columns");
  const py::ssize_t height = pixels.shape(0);
  const py::ssize_t width = pixels.shape(1);
  if (height <= 0 || width <= 0 || height > INT32_MAX || width > INT32_MAX) {
    throw py::value_error("the image has no pixels or is too large");
  }
  static constexpr int channelsOf[] = {4, 3, 1, 2, 0, 1};
  const py::ssize_t channels = pixels.ndim() == 2 ? 1 : pixels.shape(2);
  if (layout < 0 || layout > TGAHOST_LAYOUT_INDEX8 || layout == TGAHOST_LAYOUT_STORED || pixels.ndim() > 3 ||
      channels != channelsOf[layout]) {
    throw py::value_error("the array's channels do not match the layout");
  }
  TgaHostImage image;
  std::memset(&image, 0, sizeof image);
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.layout = layout;
  // Rows are fetched, not pointed at, so that Ctrl-C can stop the save
  // between rows (the library then commits nothing).
  struct Fetch {
    const std::uint8_t* pixels;
    std::size_t stride;
    SignalPoll signals;
    static int row(void* user, std::int32_t y, std::uint8_t* out, std::size_t bytes) {
      auto* self = static_cast<Fetch*>(user);
      if (bytes > self->stride) return 1;
      std::memcpy(out, self->pixels + static_cast<std::size_t>(y) * self->stride, bytes);
      return self->signals.stop() ? 1 : 0;
    }
  } fetch{pixels.data(), static_cast<std::size_t>(width * channels), {}};
  image.pixels = nullptr;
  image.fetchRow = &Fetch::row;
  image.fetchUser = &fetch;
  std::vector<std::uint8_t> entries;
  if (layout == TGAHOST_LAYOUT_INDEX8) {
    auto table = palette.cast<py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>>();
    if (table.ndim() != 2 || table.shape(1) != 4 || table.shape(0) < 1 || table.shape(0) > 256) {
      throw py::value_error("palette: an (n, 4) array of RGBA entries, n from 1 to 256");
    }
    entries.assign(table.data(), table.data() + table.size());
    image.paletteCount = static_cast<std::int32_t>(table.shape(0));
    image.palette = reinterpret_cast<const std::uint8_t(*)[4]>(entries.data());
  }
  std::optional<TgaHostMetadata> fields;
  if (!metadata.is_none()) fields = metadataFrom(metadata.cast<py::dict>());
  const TgaHostSaveOptions options =
      saveOptions(format, depth, rle, noExtension, noClobber, sync, fields ? &*fields : nullptr);
  TgaHostError error = blankError();
  int status;
  FileSink sink{target, {}};
  if (toPath) {
    py::gil_scoped_release unlocked;
    status = tgahostSave(chosenModule.load(), path.c_str(), &image, &options, &error);
  } else {
    TgaHostWriterOptions writerOptions;
    TGAHOST_INIT(writerOptions);
    writerOptions.name = path.c_str();
    TgaHostWriteCallbacks callbacks;
    TGAHOST_INIT(callbacks);
    callbacks.write = &FileSink::write;
    callbacks.user = &sink;
    py::gil_scoped_release unlocked;
    TgaHostWriter* writer = nullptr;
    status = tgahostWriterOpenCallbacks(chosenModule.load(), &callbacks, &writerOptions, &writer, &error);
    if (status == TGAHOST_OK) status = tgahostWriterSave(writer, &image, &options, &error);
    tgahostWriterClose(writer);
  }
  fetch.signals.raiseIfPending();
  if (sink.python.type != nullptr) sink.python.raise();
  check(status, error, path);
}

void convert(const std::string& input, const std::string& output, int format, int depth, int rle, bool noExtension,
             bool noClobber, bool sync, int alpha, std::int32_t first, std::int32_t count, const py::object& metadata) {
  std::optional<TgaHostMetadata> fields;
  if (!metadata.is_none()) fields = metadataFrom(metadata.cast<py::dict>());
  TgaHostConvertOptions options;
  std::memset(&options, 0, sizeof options);
  options.save = saveOptions(format, depth, rle, noExtension, noClobber, sync, fields ? &*fields : nullptr);
  options.alpha = alpha;
  options.firstRow = first;
  options.rowCount = count;
  // Ctrl-C stops the conversion before its next row; the library then
  // removes its temporary output and commits nothing.
  SignalPoll signals;
  TgaHostConvertControl control;
  TGAHOST_INIT(control);
  control.stop = [](void* user) { return static_cast<SignalPoll*>(user)->stop() ? 1 : 0; };
  control.stopUser = &signals;
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostConvertControlled(chosenModule.load(), input.c_str(), output.c_str(), &options, &control,
                                      &error);
  }
  signals.raiseIfPending();
  // A failure about the input is named by the input's signature.
  const std::string about(error.message, static_cast<std::size_t>(std::clamp(error.fileBytes, 0, 1023)));
  if (status != TGAHOST_OK && (about.empty() || about == input)) raiseReadError(status, error, input);
  check(status, error, output);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The binding of libtgahost used by the tgafilter package; use tgafilter's functions instead.";
  m.def("version", [] { return std::string(tgahostVersion()); }, "libtgahost's version.");
  m.def(
      "kernel_counters",
      [] {
        return py::make_tuple(oravikLiveBlocks(), oravikOpenFiles(), static_cast<unsigned long long>(oravikLiveBytes()));
      },
      "The kernel library's live blocks, open files and live bytes, for leak checks.");
  m.def("use_module", &useModule, py::arg("path"), "Loads the module at path and uses it for every later call.");
  m.def("module_path", &modulePath, "The path of the module in use.");
  m.def("describe_json", &describeJson, py::arg("path"), "The file's description as tgatool info --json gives it.");
  py::class_<Reader>(m, "Reader", "One input opened by libtgahost's reader: a path, memory or a file object.")
      .def(py::init<int, py::object, py::object>(), py::arg("kind"), py::arg("source"), py::arg("name") = py::none())
      .def("describe", &Reader::describe, "The description the package's decisions need.")
      .def(
          "check_size",
          [](Reader& reader) { reader.plan(TGAHOST_LAYOUT_RGBA8, 0, 0, true); },
          "Refuses (FormatError) a header that declares more pixels than the input can hold.")
      .def("decide_alpha", &Reader::decideAlpha, "The alpha kind of a read with the input's own alpha.")
      .def("metadata", &Reader::metadata, "The extension area's fields.")
      .def("read", &Reader::read, py::arg("layout"), py::arg("alpha"), py::arg("first"), py::arg("count"),
           py::arg("all"), py::arg("truncated") = false,
           "The rows (all, or count from first) as a (rows, width[, channels]) uint8 array.")
      .def("read_into_rows", &Reader::readIntoRows, py::arg("layout"), py::arg("alpha"), py::arg("rows"),
           py::arg("height"), py::arg("row_bytes"), py::arg("truncated"),
           "Reads every row where a table of row pointers says (Pillow's image memory).")
      .def("read_bytes", &Reader::readBytes, py::arg("layout"), py::arg("alpha"), py::arg("truncated"),
           "Every row as one bytes object, for Pillow's unpacker.")
      .def("start", &Reader::start, py::arg("layout"), py::arg("alpha"), py::arg("first"), py::arg("count"),
           py::arg("all"), "Starts a pull read; gives the shape of each row.")
      .def("next", &Reader::next, "The next row of the pull read, or None after the last.")
      .def("close", &Reader::close, "Releases the input.");
  m.attr("SOURCE_PATH") = Reader::kPath;
  m.attr("SOURCE_MEMORY") = Reader::kMemory;
  m.attr("SOURCE_FILE") = Reader::kFile;
  m.def(
      "format_of_name", [](const std::string& path) { return tgahostFormatOfName(path.c_str()); }, py::arg("path"),
      "The format a name stands for by its extension; FORMAT_BY_NAME for none.");
  m.def(
      "set_format_error", [](py::object type) {
        Py_XDECREF(formatErrorType);
        formatErrorType = type.release().ptr();
      }, py::arg("type"),
      "The exception class raised for files that are not images this library reads.");
  m.def(
      "set_software", [](const std::string& name) { softwareText = name; }, py::arg("name"),
      "The writer the files saved from now on name in their software field.");
  m.def("save", &save, py::arg("target"), py::arg("name"), py::arg("pixels"), py::arg("layout"), py::arg("format"), py::arg("depth"),
        py::arg("rle"), py::arg("no_extension"), py::arg("no_clobber"), py::arg("sync"), py::arg("metadata"),
        py::arg("palette"), "Saves an array (top row first) through libtgahost.");
  m.def("convert", &convert, py::arg("input"), py::arg("output"), py::arg("format"), py::arg("depth"),
        py::arg("rle"), py::arg("no_extension"), py::arg("no_clobber"), py::arg("sync"), py::arg("alpha"),
        py::arg("first"), py::arg("count"), py::arg("metadata"), "What tgatool convert does, for one file.");
  m.attr("LAYOUT_RGBA8") = static_cast<int>(TGAHOST_LAYOUT_RGBA8);
  m.attr("LAYOUT_RGB8") = static_cast<int>(TGAHOST_LAYOUT_RGB8);
  m.attr("LAYOUT_GRAY8") = static_cast<int>(TGAHOST_LAYOUT_GRAY8);
  m.attr("LAYOUT_GRAYA8") = static_cast<int>(TGAHOST_LAYOUT_GRAYA8);
  m.attr("LAYOUT_STORED") = static_cast<int>(TGAHOST_LAYOUT_STORED);
  m.attr("LAYOUT_INDEX8") = static_cast<int>(TGAHOST_LAYOUT_INDEX8);
  m.attr("ALPHA_AUTO") = static_cast<int>(TGAHOST_ALPHA_AUTO);
  m.attr("ALPHA_KEEP") = static_cast<int>(TGAHOST_ALPHA_KEEP);
  m.attr("ALPHA_IGNORE") = static_cast<int>(TGAHOST_ALPHA_IGNORE);
  m.attr("FORMAT_BY_NAME") = static_cast<int>(TGAHOST_FORMAT_BY_NAME);
  m.attr("FORMAT_TGA") = static_cast<int>(TGAHOST_FORMAT_TGA);
  m.attr("FORMAT_PNG") = static_cast<int>(TGAHOST_FORMAT_PNG);
  m.attr("FORMAT_PAM") = static_cast<int>(TGAHOST_FORMAT_PAM);
  m.attr("FORMAT_PPM") = static_cast<int>(TGAHOST_FORMAT_PPM);
  m.attr("FORMAT_PGM") = static_cast<int>(TGAHOST_FORMAT_PGM);
  m.attr("FORMAT_PNM") = static_cast<int>(TGAHOST_FORMAT_PNM);
  m.attr("FORMAT_PBM") = static_cast<int>(TGAHOST_FORMAT_PBM);
  m.attr("ALPHA_STRAIGHT_KIND") = static_cast<int>(TGAHOST_ALPHA_STRAIGHT);
  m.attr("KIND_TRUE_COLOR") = static_cast<int>(TGAHOST_KIND_TRUE_COLOR);
  m.attr("KIND_GRAY") = static_cast<int>(TGAHOST_KIND_GRAY);
  m.attr("KIND_GRAY_ALPHA") = static_cast<int>(TGAHOST_KIND_GRAY_ALPHA);
  m.attr("KIND_COLOR_MAPPED") = static_cast<int>(TGAHOST_KIND_COLOR_MAPPED);
}
