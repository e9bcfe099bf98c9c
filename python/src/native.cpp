// SPDX-License-Identifier: MIT
// tgafilter._native: the Python package's binding of libtgahost. Every call
// that opens a file or runs the module releases the GIL, so that threads
// reading or writing different files run at once; the Python side
// (tgafilter/__init__.py) chooses layouts and shapes and documents the API.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oravik.h"
#include "tgahost.h"

namespace py = pybind11;

namespace {

// The module every call uses: null is libtgahost's default module. The
// package sets it once, at import, to the module it carries.
std::atomic<TgaHostModule*> chosenModule{nullptr};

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
  std::string file = fileBytes > 0 ? message.substr(0, fileBytes) : name;
  std::string why = fileBytes > 0 && message.compare(fileBytes, 2, ": ") == 0 ? message.substr(fileBytes + 2) : message;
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

std::string fixedString(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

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

// The description as the record gives it, for the package's own decisions
// (shapes, Pillow modes); info() itself is the JSON tgatool prints.
py::dict describe(const std::string& path) {
  TgaHostInfo info;
  std::memset(&info, 0, sizeof info);
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostDescribe(chosenModule.load(), path.c_str(), &info, &error);
  }
  checkRead(status, error, path);
  py::dict d;
  d["format"] = info.format;
  d["width"] = info.width;
  d["height"] = info.height;
  d["channels"] = info.channels;
  d["bitDepth"] = info.bitDepth;
  d["hasAlpha"] = info.hasAlpha != 0;
  d["bitsPerPixel"] = info.bitsPerPixel;
  d["imageType"] = info.imageType;
  d["kind"] = info.kind;
  d["compressed"] = info.compressed != 0;
  d["alphaBits"] = info.alphaBits;
  d["topDown"] = info.topDown != 0;
  d["rightToLeft"] = info.rightToLeft != 0;
  d["colorMapType"] = info.colorMapType;
  d["colorMapFirst"] = info.colorMapFirst;
  d["colorMapLength"] = info.colorMapLength;
  d["colorMapEntryBits"] = info.colorMapEntryBits;
  const int idLength = std::clamp(info.imageIdLength, 0, static_cast<int>(sizeof info.imageId));
  d["imageId"] = py::bytes(reinterpret_cast<const char*>(info.imageId), static_cast<std::size_t>(idLength));
  const int count = std::clamp(info.paletteCount, 0, 256);
  py::array_t<std::uint8_t> palette({count, 4});
  if (count > 0) std::memcpy(palette.mutable_data(), info.palette, static_cast<std::size_t>(count) * 4);
  d["palette"] = palette;
  d["alphaKind"] = info.alphaKind;
  d["alphaReason"] = fixedString(info.alphaReason, sizeof info.alphaReason);
  d["metadata"] = metadataDict(info.metadata);
  d["storedRowBytes"] = tgahostRowBytes(&info, TGAHOST_LAYOUT_STORED);
  return d;
}

// ---------------- Reading

TgaHostReadOptions readOptions(int layout, int alpha, std::int32_t first, std::int32_t count) {
  TgaHostReadOptions options;
  std::memset(&options, 0, sizeof options);
  options.layout = layout;
  options.alpha = alpha;
  options.firstRow = first;
  options.rowCount = count;
  return options;
}

// A failure of our own about a file, raised as the library's would be.
[[noreturn]] void raiseFileFailure(int status, const std::string& path, const std::string& why) {
  TgaHostError error = blankError();
  const std::string message = path + ": " + why;
  std::snprintf(error.message, sizeof error.message, "%s", message.c_str());
  error.fileBytes = static_cast<std::int32_t>(std::min(path.size(), sizeof error.message - 1));
  error.status = status;
  raiseHostError(status, error, path);
}

// What a read gives, from the library's description of the file: the band
// of rows, the bytes of a row in the layout and the shape of a row.
struct ReadPlan {
  std::int32_t width = 0;
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::size_t rowBytes = 0;
  std::vector<py::ssize_t> rowShape;
  bool tga = false;
};

// The most pixels a file of `fileBytes` can hold as it says it is stored:
// raw TGA at its pixel size, RLE at the format's best packing (128 pixels a
// packet of 1 + pixel-size bytes), PNG at deflate's best ratio (1032 to 1),
// netpbm at 8 pixels a byte. A header that declares more is damaged, and is
// refused before an array of its size is made.
std::uint64_t mostPixels(const TgaHostInfo& info, std::uint64_t fileBytes) {
  if (info.format == TGAHOST_FORMAT_TGA) {
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(std::max(1, (info.bitsPerPixel + 7) / 8));
    return info.compressed ? (fileBytes / (1 + pixelBytes) + 1) * 128 : fileBytes / pixelBytes;
  }
  if (info.format == TGAHOST_FORMAT_PNG) {
    const std::uint64_t bits = static_cast<std::uint64_t>(std::max(1, info.channels * info.bitDepth));
    return fileBytes * 1032 * 8 / bits + 1;
  }
  return fileBytes * 8;
}

// `bounded`: refuse a header that declares more than the file can hold
// (not for memory that is already there, such as Pillow's image).
ReadPlan planRead(const std::string& path, const TgaHostInfo& info, int layout, std::int32_t first,
                  std::int32_t count, bool all, bool bounded = true) {
  ReadPlan plan;
  plan.width = info.width;
  plan.tga = info.format == TGAHOST_FORMAT_TGA;
  if (all) {
    first = 0;
    count = info.height;
  } else if (first < 0 || count < 1 || first > info.height || count > info.height - first) {
    throw py::value_error("rows=(" + std::to_string(first) + ", " + std::to_string(count) +
                          ") is outside the image's " + std::to_string(info.height) + " rows");
  }
  plan.first = first;
  plan.count = count;
  plan.rowBytes = tgahostRowBytes(&info, layout);
  const std::size_t width = static_cast<std::size_t>(std::max(info.width, 0));
  const std::size_t channels = width == 0 ? 1 : plan.rowBytes / width;
  if (width == 0 || channels * width != plan.rowBytes) {
    raiseFileFailure(TGAHOST_ERROR_DAMAGED, path, "the library describes rows of " + std::to_string(plan.rowBytes) +
                                                      " bytes for " + std::to_string(width) + " pixels");
  }
  const bool indices = layout == TGAHOST_LAYOUT_STORED && info.kind == TGAHOST_KIND_COLOR_MAPPED && plan.tga;
  plan.rowShape = {static_cast<py::ssize_t>(width)};
  if (!(channels == 1 && (layout == TGAHOST_LAYOUT_GRAY8 || indices))) {
    plan.rowShape.push_back(static_cast<py::ssize_t>(channels));
  }
  std::error_code sizeError;
  const std::uintmax_t fileBytes = std::filesystem::file_size(std::filesystem::path(path), sizeError);
  if (bounded && !sizeError) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(count) * width;
    if (pixels > mostPixels(info, fileBytes)) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, path,
                       "the header declares " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                           " pixels, more than the file's " + std::to_string(fileBytes) + " bytes can hold");
    }
  }
  return plan;
}

std::unique_ptr<TgaHostInfo> describeInfo(const std::string& path) {
  auto info = std::make_unique<TgaHostInfo>();
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostDescribe(chosenModule.load(), path.c_str(), info.get(), &error);
  }
  checkRead(status, error, path);
  return info;
}

py::array_t<std::uint8_t> newArray(const ReadPlan& plan, std::int32_t rows) {
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
  shape.insert(shape.end(), plan.rowShape.begin(), plan.rowShape.end());
  return py::array_t<std::uint8_t>(shape);
}

// Rows delivered by tgahostReadRows into an array: a row of another size or
// beyond the last stops the read, so nothing past the array is written and
// no byte of it is left as the allocator gave it.
struct Band {
  std::uint8_t* pixels = nullptr;
  std::size_t rowBytes = 0;
  std::int32_t rows = 0;
  std::int32_t delivered = 0;
  bool mismatch = false;
  SignalPoll signals;
};

int intoBand(void* user, std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
  auto* band = static_cast<Band*>(user);
  if (row != band->delivered || row >= band->rows || bytes != band->rowBytes) {
    band->mismatch = true;
    return 1;
  }
  std::memcpy(band->pixels + static_cast<std::size_t>(row) * band->rowBytes, pixels, bytes);
  band->delivered = row + 1;
  return band->signals.stop() ? 1 : 0;
}

// The rows of a file, shaped (count, width[, channels]) from the library's
// description. A whole TGA file decodes straight into the array; a band, or
// a PNG or netpbm file, goes row by row, each row checked for its size.
// With `truncated`, a file cut short (or damaged part-way) gives the rows
// decoded before the fault and zeros for the rest, as Pillow's
// LOAD_TRUNCATED_IMAGES asks.
py::object readArray(const std::string& path, int layout, int alpha, std::int32_t first, std::int32_t count,
                     bool all, bool truncated) {
  const auto info = describeInfo(path);
  const ReadPlan plan = planRead(path, *info, layout, first, count, all, !truncated);
  py::array_t<std::uint8_t> out = newArray(plan, plan.count);
  if (truncated) std::memset(out.mutable_data(), 0, static_cast<std::size_t>(out.nbytes()));
  const TgaHostReadOptions options = readOptions(layout, alpha, plan.first, plan.count);
  TgaHostError error = blankError();
  int status;
  Band band;
  band.pixels = out.mutable_data();
  band.rowBytes = plan.rowBytes;
  band.rows = plan.count;
  if (plan.tga && all) {
    py::gil_scoped_release unlocked;
    status = tgahostReadImage(chosenModule.load(), path.c_str(), &options, band.pixels, plan.rowBytes, &error);
    if (status == TGAHOST_OK) band.delivered = plan.count;
  } else {
    py::gil_scoped_release unlocked;
    status = tgahostReadRows(chosenModule.load(), path.c_str(), &options, intoBand, &band, &error);
  }
  band.signals.raiseIfPending();
  if (band.mismatch) {
    raiseFileFailure(TGAHOST_ERROR_DAMAGED, path, "the library delivered rows of another size than it described");
  }
  if (truncated && status == TGAHOST_ERROR_DAMAGED) return out;
  checkRead(status, error, path);
  if (band.delivered != plan.count) {
    raiseFileFailure(TGAHOST_ERROR_DAMAGED, path,
                     std::to_string(band.delivered) + " rows read, " + std::to_string(plan.count) + " expected");
  }
  return out;
}

// Rows written where a row table points (Pillow's image memory, whose
// `image` table the plugin hands over): `rows` is the address of `height`
// row pointers of `rowBytes` bytes each. Rows that lie evenly spaced take
// the TGA decode straight into place; others get each row as it arrives.
// With `truncated`, as readArray: the rows decoded before a fault are kept
// and the rest are zeros.
void readIntoRows(const std::string& path, int layout, int alpha, std::uintptr_t rows, std::int32_t height,
                  std::size_t rowBytes, bool truncated) {
  const auto info = describeInfo(path);
  const ReadPlan plan = planRead(path, *info, layout, 0, 0, true, false);
  if (rows == 0 || plan.count != height || plan.rowBytes != rowBytes) {
    throw py::value_error("the image memory does not match the file's " + std::to_string(plan.width) + " x " +
                          std::to_string(plan.count) + " rows of " + std::to_string(plan.rowBytes) + " bytes");
  }
  auto** table = reinterpret_cast<std::uint8_t**>(rows);
  std::size_t stride = rowBytes;
  bool even = true;
  if (height > 1) {
    stride = static_cast<std::size_t>(table[1] - table[0]);
    for (std::int32_t y = 1; y < height && even; ++y) {
      even = table[y] - table[y - 1] == static_cast<std::ptrdiff_t>(stride);
    }
    even = even && stride >= rowBytes;
  }
  if (truncated) {
    for (std::int32_t y = 0; y < height; ++y) std::memset(table[y], 0, rowBytes);
  }
  struct Rows {
    std::uint8_t** table;
    std::size_t rowBytes;
    std::int32_t rows;
    std::int32_t delivered = 0;
    bool mismatch = false;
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
  } sink{table, rowBytes, height, 0, false, {}};
  const TgaHostReadOptions options = readOptions(layout, alpha, 0, height);
  TgaHostError error = blankError();
  int status;
  if (plan.tga && even) {
    py::gil_scoped_release unlocked;
    status = tgahostReadImage(chosenModule.load(), path.c_str(), &options, table[0], stride, &error);
    if (status == TGAHOST_OK) sink.delivered = height;
  } else {
    py::gil_scoped_release unlocked;
    status = tgahostReadRows(chosenModule.load(), path.c_str(), &options, &Rows::put, &sink, &error);
  }
  sink.signals.raiseIfPending();
  if (sink.mismatch) {
    raiseFileFailure(TGAHOST_ERROR_DAMAGED, path, "the library delivered rows of another size than it described");
  }
  if (truncated && status == TGAHOST_ERROR_DAMAGED) return;
  checkRead(status, error, path);
  if (sink.delivered != height) {
    raiseFileFailure(TGAHOST_ERROR_DAMAGED, path,
                     std::to_string(sink.delivered) + " rows read, " + std::to_string(height) + " expected");
  }
}

// Rows handed from a reading thread to a Python generator through a short
// queue: the read runs once, in bounded memory, however tall the image.
class RowStream {
 public:
  RowStream(std::string path, int layout, int alpha, std::int32_t first, std::int32_t count, bool all,
            std::size_t depth)
      : path_(std::move(path)), depth_(std::max<std::size_t>(depth, 1)) {
    const auto info = describeInfo(path_);
    plan_ = planRead(path_, *info, layout, first, count, all);
    options_ = readOptions(layout, alpha, plan_.first, plan_.count);
    error_ = blankError();
    worker_ = std::thread([this] { run(); });
  }
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;
  ~RowStream() { stop(); }

  py::tuple rowShape() const {
    py::tuple shape(plan_.rowShape.size());
    for (std::size_t i = 0; i < plan_.rowShape.size(); ++i) shape[i] = plan_.rowShape[i];
    return shape;
  }

  // The next row, or None after the last; raises what the read failed with.
  py::object next() {
    std::vector<std::uint8_t> row;
    bool have = false;
    for (;;) {
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !queue_.empty() || finished_; });
        if (!queue_.empty()) {
          row = std::move(queue_.front());
          queue_.pop_front();
          have = true;
          space_.notify_one();
        }
        if (have || finished_) break;
      }
      // Ctrl-C while the reader works: the generator's caller sees it.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (have) {
      ++handed_;
      py::array_t<std::uint8_t> out(plan_.rowShape);
      std::memcpy(out.mutable_data(), row.data(), row.size());
      return out;
    }
    if (mismatch_) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, path_, "the library delivered rows of another size than it described");
    }
    if (status_ != TGAHOST_OK && !cancelled_) raiseReadError(status_, error_, path_);
    if (!cancelled_ && handed_ != plan_.count) {
      raiseFileFailure(TGAHOST_ERROR_DAMAGED, path_,
                       std::to_string(handed_) + " rows read, " + std::to_string(plan_.count) + " expected");
    }
    return py::none();
  }

  // Ends the read early (the generator was closed) and waits for the thread.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!finished_) cancelled_ = true;
      space_.notify_all();
    }
    if (worker_.joinable()) {
      py::gil_scoped_release unlocked;
      worker_.join();
    }
  }

 private:
  static int onRow(void* user, std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
    return static_cast<RowStream*>(user)->push(row, pixels, bytes);
  }

  int push(std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
    if (bytes != plan_.rowBytes || row != pushed_ || row >= plan_.count) {
      std::lock_guard<std::mutex> lock(mutex_);
      mismatch_ = true;
      return 1;
    }
    ++pushed_;
    std::vector<std::uint8_t> copy(pixels, pixels + bytes);
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [this] { return queue_.size() < depth_ || cancelled_; });
    if (cancelled_) return 1;
    queue_.push_back(std::move(copy));
    ready_.notify_one();
    return 0;
  }

  void run() {
    TgaHostError error = blankError();
    const int status = tgahostReadRows(chosenModule.load(), path_.c_str(), &options_, onRow, this, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    error_ = error;
    finished_ = true;
    ready_.notify_all();
  }

  std::string path_;
  ReadPlan plan_;
  std::size_t depth_;
  TgaHostReadOptions options_{};
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool finished_ = false;
  bool cancelled_ = false;
  bool mismatch_ = false;
  int status_ = TGAHOST_OK;
  TgaHostError error_{};
  std::int32_t handed_ = 0;
  std::int32_t pushed_ = 0;
};

// ---------------- Saving and converting

void fillText(char* out, std::size_t size, const py::handle& value, const char* key) {
  const std::string text = py::str(value);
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
  m.present = 1;
  m.softwareLetter = ' ';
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
  return options;
}

void save(const std::string& path, const py::array_t<std::uint8_t, py::array::c_style>& pixels, int layout,
          int format, int depth, int rle, bool noExtension, bool noClobber, bool sync, const py::object& metadata,
          const py::object& palette) {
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
  {
    py::gil_scoped_release unlocked;
    status = tgahostSave(chosenModule.load(), path.c_str(), &image, &options, &error);
  }
  fetch.signals.raiseIfPending();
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
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostConvert(chosenModule.load(), input.c_str(), output.c_str(), &options, &error);
  }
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
  m.def("describe", &describe, py::arg("path"), "The file's description as libtgahost's record gives it.");
  m.def("read", &readArray, py::arg("path"), py::arg("layout"), py::arg("alpha"), py::arg("first"),
        py::arg("count"), py::arg("all"), py::arg("truncated") = false,
        "The rows of a file (all, or count from first) as a (rows, width[, channels]) uint8 array.");
  m.def("read_into_rows", &readIntoRows, py::arg("path"), py::arg("layout"), py::arg("alpha"), py::arg("rows"),
        py::arg("height"), py::arg("row_bytes"), py::arg("truncated"),
        "Reads every row where a table of row pointers says (Pillow's image memory).");
  py::class_<RowStream>(m, "RowStream", "Rows of a file, read once by a thread of its own, a few at a time.")
      .def(py::init<std::string, int, int, std::int32_t, std::int32_t, bool, std::size_t>(), py::arg("path"),
           py::arg("layout"), py::arg("alpha"), py::arg("first"), py::arg("count"), py::arg("all"),
           py::arg("depth") = 4)
      .def_property_readonly("row_shape", &RowStream::rowShape, "The shape of each row.")
      .def("next", &RowStream::next, "The next row as a uint8 array, or None after the last.")
      .def("stop", &RowStream::stop, "Ends the read and waits for its thread.");
  m.def(
      "format_of_name", [](const std::string& path) { return tgahostFormatOfName(path.c_str()); }, py::arg("path"),
      "The format a name stands for by its extension; FORMAT_BY_NAME for none.");
  m.def(
      "set_format_error", [](py::object type) {
        Py_XDECREF(formatErrorType);
        formatErrorType = type.release().ptr();
      }, py::arg("type"),
      "The exception class raised for files that are not images this library reads.");
  m.def("save", &save, py::arg("path"), py::arg("pixels"), py::arg("layout"), py::arg("format"), py::arg("depth"),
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
  m.attr("KIND_TRUE_COLOR") = static_cast<int>(TGAHOST_KIND_TRUE_COLOR);
  m.attr("KIND_GRAY") = static_cast<int>(TGAHOST_KIND_GRAY);
  m.attr("KIND_GRAY_ALPHA") = static_cast<int>(TGAHOST_KIND_GRAY_ALPHA);
  m.attr("KIND_COLOR_MAPPED") = static_cast<int>(TGAHOST_KIND_COLOR_MAPPED);
}
