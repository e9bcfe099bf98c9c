// SPDX-License-Identifier: MIT
// tgafilter._native: the Python package's binding of libtgahost. Every call
// that opens a file or runs the module releases the GIL, so that threads
// reading or writing different files run at once; the Python side
// (tgafilter/__init__.py) chooses layouts and shapes and documents the API.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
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

// Zeroes the whole record, so a call that fails without filling it in still leaves an empty
// message and a systemError of 0. raiseHostError relies on both: the first selects its fallback
// text, the second keeps errno from being set.
TgaHostError blankError() {
  TgaHostError error;
  std::memset(&error, 0, sizeof error);
  return error;
}

// Raises the Python exception that matches a libtgahost failure, with the
// library's one-line message ("FILE: why") as its text.
[[noreturn]] void raiseHostError(int status, const TgaHostError& error, const std::string& path) {
  // Stays in force for any status the switch does not list, so a new library status surfaces as
  // RuntimeError until it gets a case here.
  PyObject* type = PyExc_RuntimeError;
  switch (status) {
    case TGAHOST_ERROR_NOT_FOUND: type = PyExc_FileNotFoundError; break;
    case TGAHOST_ERROR_PERMISSION: type = PyExc_PermissionError; break;
    case TGAHOST_ERROR_EXISTS: type = PyExc_FileExistsError; break;
    case TGAHOST_ERROR_NO_MEMORY: type = PyExc_MemoryError; break;
    case TGAHOST_ERROR_ARGUMENT:
    case TGAHOST_ERROR_UNSUPPORTED:
    case TGAHOST_ERROR_DAMAGED: type = PyExc_ValueError; break;
    case TGAHOST_ERROR_IO:
    case TGAHOST_ERROR_MODULE: type = PyExc_OSError; break;
    default: break;
  }
  // strnlen stops at the end of the array, so a message that fills it without a terminating zero
  // is not read past.
  std::string message(error.message, strnlen(error.message, sizeof error.message));
  if (message.empty()) message = path + ": failed (libtgahost status " + std::to_string(status) + ")";
  py::object exception = py::reinterpret_borrow<py::object>(type)(message);
  // An OSError built from one argument has no errno of its own, so it is set by hand. The subclass
  // test covers FileNotFoundError, PermissionError and FileExistsError as well as plain OSError,
  // and leaves out ValueError, MemoryError and RuntimeError.
  if (error.systemError != 0 && PyObject_IsSubclass(type, PyExc_OSError) == 1) {
    exception.attr("errno") = error.systemError;
  }
  exception.attr("status") = status;
  exception.attr("module_result") = error.moduleResult;
  // The error must be set in the interpreter first, because error_already_set picks up the pending
  // exception when it is constructed. All of this touches Python objects, so callers must hold the
  // GIL again by now; they do so by closing the gil_scoped_release block before they check the
  // status.
  PyErr_SetObject(type, exception.ptr());
  throw py::error_already_set();
}

void check(int status, const TgaHostError& error, const std::string& path) {
  if (status != TGAHOST_OK) raiseHostError(status, error, path);
}

void useModule(const std::string& path) {
  TgaHostModule* module = nullptr;
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostOpenModule(path.c_str(), &module, &error);
  }
  // Comes before the store, so a module that fails to open leaves the one in use unchanged.
  check(status, error, path);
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
    // Freed before the raise, because raiseHostError never returns.
    tgahostFree(json);
    raiseHostError(status, error, path);
  }
  // The Python string takes its own copy of the text, so the library's buffer can be freed
  // straight after.
  py::str text(json == nullptr ? "{}" : json);
  tgahostFree(json);
  return text;
}

// Reads a fixed-size char field up to its first zero byte or its end, whichever comes first, so a
// completely filled field needs no terminator.
std::string fixedString(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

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
  check(status, error, path);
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
  // The length is clamped to the array before it is used as a byte count, so a record with an odd
  // length cannot cause a read outside imageId. The result is bytes rather than str, so the
  // content needs no valid text encoding.
  const int idLength = std::clamp(info.imageIdLength, 0, static_cast<int>(sizeof info.imageId));
  d["imageId"] = py::bytes(reinterpret_cast<const char*>(info.imageId), static_cast<std::size_t>(idLength));
  const int count = std::clamp(info.paletteCount, 0, 256);
  // An image without a palette gives an array of shape (0, 4), so Python code can use the same
  // indexing in both cases. With entries, each row is four bytes copied as they lie in the record:
  // 16 entries copy 64 bytes.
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

// Where the rows of one read go: an array of `rows` rows of `rowBytes`,
// allocated when the first row arrives, so that a file whose header claims
// a huge image and whose data ends at once fails without a huge allocation.
// A row of another size or beyond the last stops the read, so the module can
// never write past the array.
struct Band {
  py::object array;
  std::uint8_t* pixels = nullptr;
  std::size_t rowBytes = 0;
  std::int32_t rows = 0;
  std::int32_t delivered = 0;
  bool mismatch = false;
  bool noMemory = false;
};

// Called by the library while readBand has the GIL released, so it takes the lock only to create
// the array; every later row is a plain memcpy. Returning 1 ends the read, and the flag set
// beforehand tells readBand why. No Python exception may leave this function, since it would have
// to pass through the library's own frames.
int intoBand(void* user, std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
  auto* band = static_cast<Band*>(user);
  if (row < 0 || row >= band->rows || bytes != band->rowBytes) {
    band->mismatch = true;
    return 1;
  }
  if (band->pixels == nullptr) {
    py::gil_scoped_acquire locked;
    try {
      py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(band->rows), static_cast<py::ssize_t>(band->rowBytes)});
      // The pointer is taken before the array is moved into the band. Moving hands over the
      // reference and not the buffer, so the pointer stays valid for as long as band->array lives.
      band->pixels = out.mutable_data();
      band->array = std::move(out);
    } catch (const py::error_already_set&) {
      band->noMemory = true;
      return 1;
    }
  }
  std::memcpy(band->pixels + static_cast<std::size_t>(row) * band->rowBytes, pixels, bytes);
  // One more than the highest row index seen, not a count of calls: after rows 0, 1 and 2 it is 3.
  band->delivered = std::max(band->delivered, row + 1);
  return 0;
}

TgaHostReadOptions readOptions(int layout, int alpha, std::int32_t first, std::int32_t count) {
  TgaHostReadOptions options;
  std::memset(&options, 0, sizeof options);
  options.layout = layout;
  options.alpha = alpha;
  options.firstRow = first;
  options.rowCount = count;
  return options;
}

// Reads `count` rows from `first` into a new array of `count` x `rowBytes`
// bytes; the caller knows the shape (from the header) and reshapes it.
py::object readBand(const std::string& path, int layout, int alpha, std::int32_t first, std::int32_t count,
                    std::size_t rowBytes) {
  if (count < 0 || first < 0) throw py::value_error("rows: first and count must not be negative");
  // A packet of at least two bytes gives at most 128 pixels of at most four
  // bytes each: an array that the file could fill is made at once and the
  // rows go straight into it; a header that claims more than the file can
  // hold goes the lazy way below, which allocates only once a row arrives.
  std::error_code sizeError;
  // The error_code overload does not throw. When the size cannot be found, for instance because
  // the file is missing, the lazy path runs and the library reports the failure in the usual way.
  const std::uintmax_t fileBytes = std::filesystem::file_size(std::filesystem::path(path), sizeError);
  const std::uintmax_t arrayBytes = static_cast<std::uintmax_t>(count) * rowBytes;
  // Two bytes giving 128 * 4 = 512 bytes make 256 array bytes per file byte. A 1,000-byte file may
  // thus claim up to 256,000 bytes here, while a header asking for 10,000 rows of 40,000 bytes
  // goes the lazy way. The division comes first so that fileBytes * 256 cannot wrap around.
  if (!sizeError && count > 0 && rowBytes > 0 && fileBytes <= UINTMAX_MAX / 256 && arrayBytes <= fileBytes * 256) {
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(rowBytes)});
    std::uint8_t* pixels = out.mutable_data();
    const TgaHostReadOptions options = readOptions(layout, alpha, first, count);
    TgaHostError error = blankError();
    int status;
    {
      // Only the raw pointer is used while the GIL is released. The array object itself stays
      // referenced by this frame, and if the read fails it is dropped with whatever rows it had
      // received.
      py::gil_scoped_release unlocked;
      status = tgahostReadImage(chosenModule.load(), path.c_str(), &options, pixels, rowBytes, &error);
    }
    check(status, error, path);
    return out;
  }
  Band band;
  band.rowBytes = rowBytes;
  band.rows = count;
  const TgaHostReadOptions options = readOptions(layout, alpha, first, count);
  TgaHostError error = blankError();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = tgahostReadRows(chosenModule.load(), path.c_str(), &options, intoBand, &band, &error);
  }
  // The two band flags are examined before the status, because a callback that returned 1 has
  // stopped the read itself and the flags hold the real cause. pybind11 turns bad_alloc into
  // MemoryError and runtime_error into RuntimeError.
  if (band.noMemory) {
    throw std::bad_alloc();
  }
  if (band.mismatch) {
    throw std::runtime_error(path + ": the library delivered rows of another size than the header gives");
  }
  check(status, error, path);
  // A read can report success and still have brought too few rows. Without this check the caller
  // would receive an array with unwritten rows, or an empty object when no row arrived at all.
  if (band.delivered != count || band.pixels == nullptr) {
    throw py::value_error(path + ": " + std::to_string(band.delivered) + " rows read, " + std::to_string(count) +
                          " expected");
  }
  return band.array;
}

// Rows handed from a reading thread to a Python generator through a short
// queue: the read runs once, in bounded memory, however tall the image.
class RowStream {
 public:
  // A depth of 0 is raised to 1, because push() waits for queue_.size() < depth_, which could
  // never hold with 0.
  RowStream(std::string path, int layout, int alpha, std::int32_t first, std::int32_t count, std::size_t rowBytes,
            std::size_t depth)
      : path_(std::move(path)), rowBytes_(rowBytes), expected_(count), depth_(std::max<std::size_t>(depth, 1)) {
    options_ = readOptions(layout, alpha, first, count);
    error_ = blankError();
    // Started last, in the body and not in the initializer list: the thread uses the options, the
    // mutex and the queue at once, and worker_ is declared before several of them.
    worker_ = std::thread([this] { run(); });
  }
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;
  // A std::thread that is destroyed while still joinable ends the process, so dropping the stream
  // from Python has to go through stop().
  ~RowStream() { stop(); }

  // The next row, or None after the last; raises what the read failed with.
  py::object next() {
    std::vector<std::uint8_t> row;
    bool have = false;
    {
      py::gil_scoped_release unlocked;
      // Declared after the GIL release, so the mutex is unlocked before the GIL is taken back. No
      // thread then holds the mutex while waiting for the GIL, which could lock up against another
      // thread that holds the GIL and wants the mutex in stop().
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty() || finished_; });
      // Queued rows go out before the outcome is looked at, so rows that arrived ahead of a
      // failure are still delivered and the exception comes on the call after the last of them.
      if (!queue_.empty()) {
        row = std::move(queue_.front());
        queue_.pop_front();
        have = true;
        space_.notify_one();
      }
    }
    if (have) {
      ++handed_;
      py::array_t<std::uint8_t> out(static_cast<py::ssize_t>(row.size()));
      std::memcpy(out.mutable_data(), row.data(), row.size());
      return out;
    }
    // Reached only when the queue was empty and finished_ was seen under the mutex. run() sets
    // finished_ together with the status and error, after the last push, so these fields no longer
    // change and can be read without the lock. Mismatch goes first because it is the more exact
    // reason for a stopped read.
    if (mismatch_) throw std::runtime_error(path_ + ": the library delivered rows of another size than the header gives");
    if (status_ != TGAHOST_OK && !cancelled_) raiseHostError(status_, error_, path_);
    // After a cancel a short count is expected, so the stream just ends with None. Otherwise a
    // read that reported success but gave 90 of 100 rows raises here.
    if (!cancelled_ && handed_ != expected_) {
      throw py::value_error(path_ + ": " + std::to_string(handed_) + " rows read, " + std::to_string(expected_) +
                            " expected");
    }
    return py::none();
  }

  // Ends the read early (the generator was closed) and waits for the thread.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A read that has already finished is not marked as cancelled, so its error or short count
      // can still be raised by next().
      if (!finished_) cancelled_ = true;
      space_.notify_all();
    }
    // The mutex must be free by now, because push() and run() need it to notice the cancel and
    // finish; joining inside the block above would wait forever. Calling stop() twice is harmless,
    // since after the first join the thread is no longer joinable.
    if (worker_.joinable()) {
      py::gil_scoped_release unlocked;
      worker_.join();
    }
  }

 private:
  static int onRow(void* user, std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
    return static_cast<RowStream*>(user)->push(row, pixels, bytes);
  }

  // Runs on the reading thread and touches no Python object, so it needs no GIL. It returns 0 to
  // go on and 1 to end the read.
  int push(std::int32_t row, const std::uint8_t* pixels, std::size_t bytes) {
    if (bytes != rowBytes_ || row < 0 || row >= expected_) {
      std::lock_guard<std::mutex> lock(mutex_);
      mismatch_ = true;
      return 1;
    }
    // Copied before the mutex is taken, so next() is not held up while a wide row is duplicated.
    std::vector<std::uint8_t> copy(pixels, pixels + bytes);
    std::unique_lock<std::mutex> lock(mutex_);
    // This wait is what bounds the memory: with a depth of 4, the fifth row waits here until
    // next() takes one out. At most depth_ rows are queued, plus the one held in copy. Cancelling
    // also ends the wait, and the row is then dropped.
    space_.wait(lock, [this] { return queue_.size() < depth_ || cancelled_; });
    if (cancelled_) return 1;
    queue_.push_back(std::move(copy));
    ready_.notify_one();
    return 0;
  }

  void run() {
    TgaHostError error = blankError();
    // The module is loaded once, on this thread, so a later useModule() does not affect a read
    // that is under way. The error goes into a local record and is published under the mutex
    // together with finished_.
    const int status = tgahostReadRows(chosenModule.load(), path_.c_str(), &options_, onRow, this, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    error_ = error;
    finished_ = true;
    ready_.notify_all();
  }

  std::string path_;
  std::size_t rowBytes_;
  std::int32_t expected_;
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
  // Used only by next(), and only while it holds the GIL, so it needs no mutex.
  std::int32_t handed_ = 0;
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
  return options;
}

// The pixel array is accepted without forcecast, so an array whose type does not convert safely to
// uint8, such as float, is refused and not truncated. The c_style flag guarantees rows that lie
// one after another, copying the array if it must, and the stride below depends on that.
void save(const std::string& path, const py::array_t<std::uint8_t, py::array::c_style>& pixels, int layout,
          int format, int depth, int rle, bool noExtension, bool noClobber, bool sync, const py::object& metadata,
          const py::object& palette) {
  if (pixels.ndim() < 2) throw py::value_error("the array needs rows and columns");
  const py::ssize_t height = pixels.shape(0);
  const py::ssize_t width = pixels.shape(1);
  if (height <= 0 || width <= 0 || height > INT32_MAX || width > INT32_MAX) {
    throw py::value_error("the image has no pixels or is too large");
  }
  // Indexed by the layout number, so the order has to follow the TGAHOST_LAYOUT_ constants, and a
  // new layout needs an entry here as well as a new upper bound in the test below.
  static constexpr int channelsOf[] = {4, 3, 1, 2, 0, 1};
  const py::ssize_t channels = pixels.ndim() == 2 ? 1 : pixels.shape(2);
  // The range test stands before channelsOf[layout], and the short-circuit keeps a wrong number
  // from indexing outside the table. A 2-D array counts as one channel, so (h, w) and (h, w, 1)
  // are both accepted for a one-channel layout.
  if (layout < 0 || layout > TGAHOST_LAYOUT_INDEX8 || layout == TGAHOST_LAYOUT_STORED || pixels.ndim() > 3 ||
      channels != channelsOf[layout]) {
    throw py::value_error("the array's channels do not match the layout");
  }
  TgaHostImage image;
  std::memset(&image, 0, sizeof image);
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.layout = layout;
  image.pixels = pixels.data();
  // Bytes from one row to the next, without padding: 640 pixels of 3 channels give 1920.
  image.stride = static_cast<std::size_t>(width * channels);
  std::vector<std::uint8_t> entries;
  if (layout == TGAHOST_LAYOUT_INDEX8) {
    auto table = palette.cast<py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>>();
    if (table.ndim() != 2 || table.shape(1) != 4 || table.shape(0) < 1 || table.shape(0) > 256) {
      throw py::value_error("palette: an (n, 4) array of RGBA entries, n from 1 to 256");
    }
    // Copied into a vector that lives until the function returns, because table is gone at the end
    // of this block while image.palette is still read by the save.
    entries.assign(table.data(), table.data() + table.size());
    image.paletteCount = static_cast<std::int32_t>(table.shape(0));
    image.palette = reinterpret_cast<const std::uint8_t(*)[4]>(entries.data());
  }
  // Must outlive the library call: the options hold only a pointer to these fields, so declaring
  // them in a narrower scope would leave that pointer dangling.
  std::optional<TgaHostMetadata> fields;
  if (!metadata.is_none()) fields = metadataFrom(metadata.cast<py::dict>());
  const TgaHostSaveOptions options =
      saveOptions(format, depth, rle, noExtension, noClobber, sync, fields ? &*fields : nullptr);
  TgaHostError error = blankError();
  int status;
  {
    // The library reads the pixels in place while other Python threads run. The caller's reference
    // keeps the buffer alive, but the array should not be changed until the save returns.
    py::gil_scoped_release unlocked;
    status = tgahostSave(chosenModule.load(), path.c_str(), &image, &options, &error);
  }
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
  // The input path is used only when the library left no message of its own; otherwise its text
  // already says which file failed.
  check(status, error, input);
}

}  // namespace

// The name given here has to match the extension module's name, because Python derives the init
// function it looks for from it.
PYBIND11_MODULE(_native, m) {
  m.doc() = "The binding of libtgahost used by the tgafilter package; use tgafilter's functions instead.";
  m.def("version", [] { return std::string(tgahostVersion()); }, "libtgahost's version.");
  m.def(
      "kernel_counters",
      [] {
        // Three separate reads and not one snapshot: a thread that is inside the library at the
        // same moment can change a counter between them, so a leak check should run when no read
        // or save is active.
        return py::make_tuple(oravikLiveBlocks(), oravikOpenFiles(), static_cast<unsigned long long>(oravikLiveBytes()));
      },
      "The kernel library's live blocks, open files and live bytes, for leak checks.");
  m.def("use_module", &useModule, py::arg("path"), "Loads the module at path and uses it for every later call.");
  m.def("module_path", &modulePath, "The path of the module in use.");
  m.def("describe_json", &describeJson, py::arg("path"), "The file's description as tgatool info --json gives it.");
  m.def("describe", &describe, py::arg("path"), "The file's description as libtgahost's record gives it.");
  m.def("read_band", &readBand, py::arg("path"), py::arg("layout"), py::arg("alpha"), py::arg("first"),
        py::arg("count"), py::arg("row_bytes"), "Rows of a file as a (count, row_bytes) uint8 array.");
  // Iteration is left to the Python side, which calls next() until it returns None and stop() to
  // end early. Rows can be read ahead as soon as the object exists, before the first next().
  py::class_<RowStream>(m, "RowStream", "Rows of a file, read once by a thread of its own, a few at a time.")
      .def(py::init<std::string, int, int, std::int32_t, std::int32_t, std::size_t, std::size_t>(), py::arg("path"),
           py::arg("layout"), py::arg("alpha"), py::arg("first"), py::arg("count"), py::arg("row_bytes"),
           py::arg("depth") = 4)
      .def("next", &RowStream::next, "The next row as a 1-D uint8 array, or None after the last.")
      .def("stop", &RowStream::stop, "Ends the read and waits for its thread.");
  m.def("save", &save, py::arg("path"), py::arg("pixels"), py::arg("layout"), py::arg("format"), py::arg("depth"),
        py::arg("rle"), py::arg("no_extension"), py::arg("no_clobber"), py::arg("sync"), py::arg("metadata"),
        py::arg("palette"), "Saves an array (top row first) through libtgahost.");
  m.def("convert", &convert, py::arg("input"), py::arg("output"), py::arg("format"), py::arg("depth"),
        py::arg("rle"), py::arg("no_extension"), py::arg("no_clobber"), py::arg("sync"), py::arg("alpha"),
        py::arg("first"), py::arg("count"), py::arg("metadata"), "What tgatool convert does, for one file.");
  // Exported as plain ints, the type in which the functions above take their layout, alpha and
  // format arguments, so Python code need not repeat the numbers.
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
  m.attr("KIND_TRUE_COLOR") = static_cast<int>(TGAHOST_KIND_TRUE_COLOR);
  m.attr("KIND_GRAY") = static_cast<int>(TGAHOST_KIND_GRAY);
  m.attr("KIND_GRAY_ALPHA") = static_cast<int>(TGAHOST_KIND_GRAY_ALPHA);
  m.attr("KIND_COLOR_MAPPED") = static_cast<int>(TGAHOST_KIND_COLOR_MAPPED);
}
