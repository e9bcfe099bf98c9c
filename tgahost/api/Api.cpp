// SPDX-License-Identifier: MIT
// The api room: the C API of include/tgafilter/tgahost.h. Argument checks and the
// translation between C records and the tga/ and formats/ objects live here;
// what a call does lives in the rooms below.
//
// The C API over the C++ inside: every entry point catches what the inside
// throws, and every failure leaves a status and a message that names the file.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "Alpha.h"
#include "Thumbnail.h"
#include "Cleanup.h"
#include "Convert.h"
#include "Describe.h"
#include "Extension.h"
#include "Formats.h"
#include "InfoReport.h"
#include "Inputs.h"
#include "Module.h"
#include "Platform.h"
#include "NetpbmImage.h"
#include "OpenInput.h"
#include "Output.h"
#include "Png.h"
#include "Reader.h"
#include "Save.h"
#include "RowShape.h"
#include "Source.h"
#include "TempFile.h"
#include "tgahost.h"

#ifndef TGAHOST_VERSION
// Used when the build defines no version of its own; tgahostVersion returns this literal.
#define TGAHOST_VERSION "0.0.0"
#endif

using namespace tgahost;

struct TgaHostModule {
  // The C handle wraps the C++ object so that callers hold a plain pointer. resolve and openWriter
  // keep the address of this member, so a module a caller opened has to stay open as long as any
  // writer made with it may still save.
  Module module;
};

struct TgaHostInput {
  Input input;
};

struct TgaHostTemporaryFile {
  HeldFile file;
};

namespace {

// The bytes of a record the caller's size covers: 0 stands for this version's size.
std::size_t coveredBytes(std::uint32_t given, std::size_t full) {
  // A larger size, from a caller built with a longer record, is cut to `full`, so a copy reads or
  // writes no more than this build's record. With `full` 40, a given 16 yields 16, 64 yields 40
  // and 0 yields 40.
  return given == 0 ? full : std::min<std::size_t>(given, full);
}

// Copies `text` into `out` of `capacity` bytes, cut between UTF-8 characters; the bytes copied.
std::size_t copyCut(char* out, std::size_t capacity, const std::string& text) {
  // One byte is kept for the terminator, so `capacity` must be at least 1: with 0 the subtraction
  // would wrap around.
  std::size_t length = std::min(text.size(), capacity - 1);
  // A continuation byte (10xxxxxx) at the cut means the character before it would be split, so the
  // cut moves back to that character's lead byte. "abcé" is 61 62 63 C3 A9: with a capacity of 5
  // the length starts at 4, text[4] is A9, so it drops to 3, where C3 is a lead byte, and "abc" is
  // copied. Text that fits whole skips the loop.
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) {
    --length;
  }
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return length;
}

// Fills what the caller's record covers, its size member left as given. The
// calls older than the size member fill all of it, whatever it holds: their
// callers never had to set it.
thread_local bool errorSizeHonoured = false;

void deliverError(TgaHostError* error, const TgaHostError& filled) {
  // While the flag is false the size member is not trusted as input: it counts as 0, the whole
  // record is filled and the member is set to the full size. While it is true, a nonzero size
  // limits the copy.
  const std::uint32_t given = errorSizeHonoured ? error->size : 0;
  const std::size_t bytes = coveredBytes(given, sizeof filled);
  std::memcpy(static_cast<void*>(error), &filled, bytes);
  // The copy above has overwritten the size member with the one in `filled`, so the caller's own
  // value is put back here.
  error->size = given != 0 ? given : static_cast<std::uint32_t>(sizeof filled);
}

// Success clears the caller's record as well, so a record reused over several calls does not keep
// the message of an earlier failure. A null `error` is allowed.
int succeed(TgaHostError* error) {
  if (error != nullptr) {
    thread_local TgaHostError cleared;
    cleared = TgaHostError{};
    deliverError(error, cleared);
  }
  return TGAHOST_OK;
}

// The message, cut to fit between UTF-8 characters. The file's name stays
// as it is given (a caller escapes what it prints).
int fail(TgaHostError* error, const Status& given) {
  // A failure about an input held in memory names it as the caller did.
  Status status = given;
  // The rename comes before any field is read, so the message, the file member and the byte count
  // below all speak of the same displayed name.
  if (!status.file().empty()) status.renameFile(status.file(), displayOfInput(status.file()));
  const int code = status.code();
  if (error == nullptr) return code;
  // Not on the stack (3 KB) nor the heap (this runs where memory ran out).
  thread_local TgaHostError record;
  record = TgaHostError{};
  TgaHostError* filled = &record;
  filled->status = code;
  filled->moduleResult = status.moduleResult();
  filled->systemError = status.systemError();
  const std::size_t length = copyCut(filled->message, sizeof filled->message, status.message());
  // Bounded by the bytes really copied into the message, so a caller slicing the message with this
  // count stays inside it even when a very long name was cut.
  filled->fileBytes = static_cast<std::int32_t>(std::min(status.file().size(), length));
  copyCut(filled->file, sizeof filled->file, status.file());
  copyCut(filled->reason, sizeof filled->reason, status.what());
  filled->notRecognized = status.notRecognized() ? 1 : 0;
  deliverError(error, *filled);
  return code;
}

// Runs `body`, which returns a Status; what it throws becomes a failure too.
template <typename Body>
int guarded(TgaHostError* error, Body body, bool honourSize = false) {
  // Set where the record is filled: a call made from inside `body` (a callback's) may have changed it.
  const bool outer = errorSizeHonoured;
  struct Restore {
    bool value;
    ~Restore() { errorSizeHonoured = value; }
  } restore{outer};
  try {
    Status status = body();
    // Set after `body` has finished and just before the record is written, here and in each
    // handler below, since the body may itself have run other entry points. No exception of `body`
    // passes this point: a C caller could not handle one.
    errorSizeHonoured = honourSize;
    return status ? succeed(error) : fail(error, status);
  } catch (const std::bad_alloc&) {
    // This handler has to come before the one for std::exception, from which std::bad_alloc
    // derives; otherwise running out of memory would lose its own status code.
    errorSizeHonoured = honourSize;
    return fail(error, Status::failure("out of memory").tag(TGAHOST_ERROR_NO_MEMORY));
  } catch (const std::exception& failure) {
    errorSizeHonoured = honourSize;
    return fail(error, Status::failure(std::string("unexpected failure: ") + failure.what()));
  } catch (...) {
    errorSizeHonoured = honourSize;
    return fail(error, Status::failure("unexpected failure"));
  }
}

// guarded for the calls that honour TgaHostError.size and return a TgaHostStatus.
template <typename Body>
TgaHostStatus guardedSized(TgaHostError* error, Body body) {
  return static_cast<TgaHostStatus>(guarded(error, body, true));
}

char* copyOut(const std::string& text) {
  // Allocated with malloc because the caller gives the text back through tgahostFree, which calls
  // free. The extra byte holds the terminator, so empty text still yields a valid one-byte string.
  // A failed allocation throws, so this belongs inside a guarded body.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Loads `path`, or the first default candidate that exists.
Status openModule(Module& module, const char* path) {
  std::string reason;
  // A path the caller names is final: if it does not load, the default candidates are not tried,
  // and the failure names that path.
  if (path != nullptr) {
    if (module.open(path, reason)) return Status();
    return Status::failure(path, reason).tag(TGAHOST_ERROR_MODULE);
  }
  const std::vector<std::string> candidates = defaultModuleCandidates();
  std::string others;
  for (const std::string& candidate : candidates) {
    // The first candidate is left out because the failure at the end names it as the file. With
    // candidates a, b and c and none present, the message is about a, "no such file (looked for it
    // also as b, c)". Both uses of front() need a list that is not empty.
    if (candidate == candidates.front()) continue;
    others += others.empty() ? "" : ", ";
    others += candidate;
  }
  const std::string alsoTried = others.empty() ? std::string() : " (looked for it also as " + others + ")";
  for (const std::string& candidate : candidates) {
    std::error_code error;
    // The overload with an error code does not throw when a candidate cannot be examined; such a
    // candidate counts as absent and the search goes on.
    if (!std::filesystem::is_regular_file(pathFromUtf8(candidate), error)) continue;
    if (module.open(candidate, reason)) return Status();
    // The first candidate that exists decides. If it fails to load, its own reason is reported
    // rather than hidden by trying a later candidate.
    return Status::failure(candidate, reason).tag(TGAHOST_ERROR_MODULE);
  }
  return Status::failure(candidates.front(), "no such file" + alsoTried).tag(TGAHOST_ERROR_MODULE);
}

// Held over the whole first load, so threads that arrive together wait and share one module
// instead of loading it twice. The pointer is atomic as well because tgahostCloseModule and
// tgahostDefaultModule read it without this lock.
std::mutex defaultMutex;
std::atomic<TgaHostModule*> defaultModule{nullptr};  // never unloaded: hosts may hold its entry points

// Gives the module a call works with: the caller's own, or the shared default, loaded on first
// need. `module` is set on success alone, so callers check the status before they use it.
Status resolve(TgaHostModule* given, const Module*& module) {
  if (given != nullptr) {
    module = &given->module;
    return Status();
  }
  const std::lock_guard<std::mutex> lock(defaultMutex);
  if (defaultModule.load() == nullptr) {
    auto loaded = std::make_unique<TgaHostModule>();
    Status status = openModule(loaded->module, nullptr);
    // A failed load leaves the default pointer null, so the next call without a module tries
    // again; the failure is not remembered.
    if (!status) return status;
    defaultModule.store(loaded.release());
  }
  module = &defaultModule.load()->module;
  return Status();
}

// Options records as far as the caller's size covers them; the rest keeps its defaults.
template <typename Record>
Record covered(const Record* given) {
  // Value initialisation gives the defaults that remain for members beyond the caller's size and
  // for a null record, which is why entry points can pass optional records straight in.
  Record record{};
  if (given == nullptr) return record;
  const std::size_t bytes = coveredBytes(given->size, sizeof record);
  std::memcpy(static_cast<void*>(&record), given, bytes);
  // The copy now has this build's full length whatever the caller gave, so passing it through
  // covered a second time, as tgahostSave's path does with records further down, loses nothing.
  record.size = static_cast<std::uint32_t>(sizeof record);
  return record;
}

// Fills what the caller's record covers, its size member left as given (0: all of it).
template <typename Record>
void deliver(Record* out, const Record& filled) {
  // Read before the copy, which overwrites it. Unlike deliverError this trusts the size member
  // without a flag, so callers must set it, to 0 or to their record's size, before they ask for a
  // description or metadata.
  const std::uint32_t given = out->size;
  std::memcpy(static_cast<void*>(out), &filled, coveredBytes(given, sizeof filled));
  out->size = given != 0 ? given : static_cast<std::uint32_t>(sizeof filled);
}

// `path`: the output as named (its extension gives the format unless the options name one);
// `fallback`: the format when neither does (an output in memory), or Unknown to refuse.
Status saveTo(const Module* module, const std::string& path, const TgaHostImage& givenImage,
              const TgaHostSaveOptions& options, const OutputMaker& make, FileFormat fallback) {
  // The image comes as the caller's own record and may be shorter than this build's, so it is read
  // through covered and not directly. `options` has already been through it in the entry points.
  const TgaHostImage image = covered(&givenImage);
  MetadataOf metadata;
  // Metadata is converted when saveImage asks for it, not here. The function holds `options` by
  // reference, which is enough because it is used while saveTo's caller still owns the record.
  // With no metadata given it stays empty.
  if (options.metadata != nullptr) metadata = [&options] { return fieldsOf(covered(options.metadata)); };
  return saveImage(module, path, image, options, metadata, make, fallback);
}

// Into a temporary file beside `path`, committed by rename.
Status save(const Module* module, const std::string& path, const TgaHostImage& image, const TgaHostSaveOptions& options) {
  return saveTo(module, path, image, options,
                [&path](const TgaHostSaveOptions& asked, std::shared_ptr<OutputFile>& out) {
                  std::unique_ptr<TempFile> file;
                  // `path` is the final name; the temporary file takes it together with the
                  // no-clobber wish, so creating it may already fail. The sync wish is set before
                  // ownership passes to the caller's shared pointer.
                  Status made = TempFile::create(path, asked.noClobber != 0, file);
                  if (!made) return made;
                  file->setSync(asked.sync != 0);
                  out = std::move(file);
                  return Status();
                },
                FileFormat::Unknown);
}

// The description of a PNG or netpbm file, as a line or a JSON object; `info`
// is either description record, which share these members.
template <typename Info>
std::string imageText(const TgaHostDescribeOptions& asked, const std::string& name, int format, const Info& info) {
  // Template over both records because tgahostDescribeText fills a TgaHostInfo and a reader holds
  // a TgaHostImageInfo. The format is passed apart from `info`, so the sniffed value is the one
  // shown.
  ImageRecord image;
  image.format = formatName(format);
  image.width = info.width;
  image.height = info.height;
  image.channels = info.channels;
  image.bitDepth = info.bitDepth;
  image.alpha = info.hasAlpha != 0;
  // -1 stands for no PNG colour type, so a netpbm image does not report a number that happens to
  // be in the record.
  image.pngColorType = format == TGAHOST_FORMAT_PNG ? info.pngColorType : -1;
  image.interlaced = info.interlaced != 0;
  return asked.line != 0 ? describeImage(image) : imageJson(name, image);
}

// A TGA file's description once its record is made: the line (and, asked,
// the long form) or the JSON object, the error object when it failed.
Status tgaText(const TgaHostDescribeOptions& asked, const std::string& name, Status status, const InfoRecord& record,
               std::int32_t result, char** text) {
  // In line form a failure writes no text: `*text` stays the null its callers set at the start. In
  // JSON form a failure still yields an object, so the caller can hold both a failing status and
  // text to release with tgahostFree.
  if (asked.line != 0) {
    if (status) *text = copyOut(asked.longForm != 0 ? describeInfo(record) + "\n" + describeLong(record)
                                                   : describeInfo(record));
    return status;
  }
  // A failure that did not come from the module carries result 0; it is replaced so that the error
  // object does not show 0 beside an error text.
  if (result == 0 && !status) result = ResultOpenFailed;
  *text = copyOut(status ? infoJson(name, record) : infoErrorJson(name, status.what(), result));
  return status;
}

}  // namespace

// ---------------- The entry points

extern "C" {

TGAHOST_API const char* tgahostVersion(void) { return TGAHOST_VERSION; }

TGAHOST_API int tgahostOpenModule(const char* path, TgaHostModule** module, TgaHostError* error) {
  return guarded(error, [&] {
    if (module == nullptr) return argument("no place for the module given");
    *module = nullptr;
    // The unique_ptr frees the handle when the load fails or throws; ownership passes to the
    // caller by release on success alone, and `*module` stays null otherwise.
    auto loaded = std::make_unique<TgaHostModule>();
    Status status = openModule(loaded->module, path);
    if (status) *module = loaded.release();
    return status;
  });
}

TGAHOST_API void tgahostCloseModule(TgaHostModule* module) {
  // The shared default is skipped because other calls and hosts go on using it, so a caller may
  // close whatever handle it was given, the one from tgahostDefaultModule or null included.
  if (module != nullptr && module != defaultModule.load()) delete module;
}

// Loads the default if need be and gives out the shared handle itself, not a copy: two calls
// return the same pointer.
TGAHOST_API int tgahostDefaultModule(TgaHostModule** module, TgaHostError* error) {
  return guarded(error, [&] {
    if (module == nullptr) return argument("no place for the module given");
    const Module* bound = nullptr;
    Status status = resolve(nullptr, bound);
    *module = status ? defaultModule.load() : nullptr;
    return status;
  });
}

TGAHOST_API const char* tgahostModulePath(const TgaHostModule* module) {
  return module != nullptr ? module->module.path().c_str() : "";
}

// Each place may be null if the caller does not want that function. A null module gives null
// functions here; unlike the calls that go through resolve, it does not stand for the default
// module.
TGAHOST_API void tgahostEntryPoints(const TgaHostModule* module, FltInfoFunction* info, FltLoadFunction* load,
                                    FltSaveFunction* save) {
  if (info != nullptr) *info = module != nullptr ? module->module.fltInfo : nullptr;
  if (load != nullptr) *load = module != nullptr ? module->module.fltLoad : nullptr;
  if (save != nullptr) *save = module != nullptr ? module->module.fltSave : nullptr;
}

TGAHOST_API int tgahostDescribe(TgaHostModule* module, const char* path, TgaHostInfo* info, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || info == nullptr) return argument("no file or no description given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    // Filled apart and then copied whole, whether or not the description succeeded, so a failure
    // past this point still overwrites `*info`. Failures above, a bad argument or a module that
    // does not load, leave it untouched.
    auto described = std::make_unique<TgaHostInfo>();
    status = describeThroughReader(bound, path, *described);
    *info = *described;
    return status;
  });
}

TGAHOST_API int tgahostDescribeText(TgaHostModule* module, const char* path, const TgaHostDescribeOptions* options,
                                    char** text, TgaHostError* error) {
  // Done outside the guarded body so that each failure, a bad argument too, leaves a null the
  // caller can pass to tgahostFree.
  if (text != nullptr) *text = nullptr;
  return guarded(error, [&] {
    if (path == nullptr || text == nullptr) return argument("no file or no place for the text given");
    const TgaHostDescribeOptions asked = options != nullptr ? *options : TgaHostDescribeOptions{};
    const std::string name = asked.name != nullptr ? asked.name : path;
    const Module* bound = nullptr;
    // The module is resolved before the file is sniffed, so a call needs a loadable module even
    // when the file turns out to be PNG or netpbm.
    Status status = resolve(module, bound);
    if (!status) return status;
    // PNG and netpbm files by their headers.
    const int format = formatOfFirst(readFirstBytes(path, kSniffBytes));
    if (format != TGAHOST_FORMAT_TGA) {
      TgaHostInfo info{};
      // The netpbm branch shares this record, so the colour type starts as absent rather than as
      // 0, which is a valid PNG colour type (greyscale).
      info.pngColorType = -1;
      status = format == TGAHOST_FORMAT_PNG ? describePng(path, info) : describeNetpbm(path, info);
      if (!status) {
        // A header that does not hold is reported as a bad format in the JSON object, while the
        // returned status keeps the detailed cause.
        if (asked.line == 0) *text = copyOut(infoErrorJson(name, status.what(), ResultBadFormat));
        return status;
      }
      *text = copyOut(imageText(asked, name, format, info));
      return status;
    }
    InfoRecord record;
    status = describeTga(*bound, path, record);
    // The JSON object always carries the extension fields and the alpha decision; the line only with longForm.
    if (status && (asked.line == 0 || asked.longForm != 0)) status = describeTrailer(*bound, path, record);
    std::int32_t result = status ? ResultSuccess : status.moduleResult();
    if (status && asked.scanAlpha != 0) {
      bool used = false;
      // Runs last, and only after everything before it has succeeded. `alphaUsed` is set from a
      // scan that finished; one that breaks off turns the result into a read failure, put both
      // into the JSON result and into the status.
      status = scanAlpha(*bound, path, used);
      if (status) {
        record.alphaUsed = used;
      } else {
        result = ResultReadFailed;
        status.tag(status.code(), ResultReadFailed);
      }
    }
    return tgaText(asked, name, status, record, result, text);
  });
}

TGAHOST_API int tgahostDescribeJson(TgaHostModule* module, const char* path, char** json, TgaHostError* error) {
  // Null options leave every wish at zero, and `line` being 0 is what selects the JSON object.
  return tgahostDescribeText(module, path, nullptr, json, error);
}

TGAHOST_API int tgahostCheck(TgaHostModule* module, const char* path, int32_t* rowsDelivered, TgaHostError* error) {
  if (rowsDelivered != nullptr) *rowsDelivered = 0;
  return guarded(error, [&] {
    if (path == nullptr) return argument("no file given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    int rows = 0;
    status = checkFile(*bound, path, rows);
    // Written before the status is looked at, so on a damaged file the caller also gets the row
    // count checkFile arrived at.
    if (rowsDelivered != nullptr) *rowsDelivered = rows;
    return status;
  });
}

// There is no error record to fill, so a null path, a failed read and anything thrown all end as
// an empty string; the result is not null on those ways out.
TGAHOST_API const char* tgahostSignatureFormat(const char* path) {
  if (path == nullptr) return "";
  try {
    const FirstBytes first = readFirstBytes(path, kSniffBytes);
    return signatureOfBytes(first.bytes.data(), first.bytes.size());
  } catch (...) {
  }
  return "";
}

TGAHOST_API const char* tgahostSignatureOfBytes(const void* bytes, size_t size) {
  // A null pointer is passed on with size 0, whatever size the caller gave, so nothing is read
  // through it.
  return signatureOfBytes(static_cast<const std::uint8_t*>(bytes), bytes != nullptr ? size : 0);
}

TGAHOST_API int32_t tgahostFormatOfBytes(const void* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return TGAHOST_FORMAT_BY_NAME;
  return tgahost::formatOfBytes(static_cast<const std::uint8_t*>(bytes), size);
}

TGAHOST_API int tgahostFormatOfContent(const char* path) {
  if (path == nullptr) return TGAHOST_FORMAT_BY_NAME;
  try {
    const FirstBytes first = readFirstBytes(path, kSniffBytes);
    // A file that cannot be opened gives no answer about its content, so the caller falls back to
    // the name. One that opens is judged by its bytes, even if it has none.
    return first.opened ? formatOfBytes(first.bytes) : TGAHOST_FORMAT_BY_NAME;
  } catch (...) {
    return TGAHOST_FORMAT_BY_NAME;
  }
}

TGAHOST_API int tgahostFormatOfName(const char* path) {
  if (path == nullptr) return TGAHOST_FORMAT_BY_NAME;
  try {
    return formatOfName(path);
  } catch (...) {
  }
  return TGAHOST_FORMAT_BY_NAME;
}

TGAHOST_API const char* tgahostFormatName(int32_t format) { return formatName(format); }

TGAHOST_API const char* tgahostFormatExtensions(int32_t format) { return formatExtensions(format); }

TGAHOST_API void tgahostFree(void* memory) { std::free(memory); }

TGAHOST_API size_t tgahostRowBytes(const TgaHostInfo* info, int32_t layout) {
  if (info == nullptr || info->width <= 0) return 0;
  const std::size_t width = static_cast<std::size_t>(info->width);
  if (layout == TGAHOST_LAYOUT_STORED) {
    // Stored TGA pixels take whole bytes, so the bits are rounded up: 15 bits give (15 + 7) / 8 =
    // 2 bytes, and a row 100 pixels wide takes 200; 24 bits give 3 and 300. The width is widened
    // to size_t first, so the product is not computed in int.
    if (info->format == TGAHOST_FORMAT_TGA) return width * static_cast<std::size_t>((info->bitsPerPixel + 7) / 8);
    return width * static_cast<std::size_t>(info->channels);
  }
  // A range test in place of a list: it relies on the layouts from RGBA8 to INDEX8 being numbered
  // without a gap. An unknown layout gives 0, the same answer as a missing record or a width that
  // is not positive.
  if (layout < TGAHOST_LAYOUT_RGBA8 || layout > TGAHOST_LAYOUT_INDEX8) return 0;
  return width * bytesOf(layout);
}

TGAHOST_API int tgahostReadRows(TgaHostModule* module, const char* path, const TgaHostReadOptions* options,
                                TgaHostRowFunction onRow, void* user, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || onRow == nullptr) return argument("no file or no row function given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    return readThroughReader(bound, path, covered(options), false,
                             [&](int y, const std::uint8_t* row, std::size_t bytes) {
                               // Any nonzero answer from the caller ends the read with the stopped
                               // status for this path, so a caller's wish to stop is told apart
                               // from a file that failed.
                               if (onRow(user, y, row, bytes) != 0) return stoppedByCaller(path);
                               return Status();
                             });
  });
}

TGAHOST_API int tgahostReadImage(TgaHostModule* module, const char* path, const TgaHostReadOptions* options,
                                 uint8_t* pixels, size_t stride, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || pixels == nullptr) return argument("no file or no pixels given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    const TgaHostReadOptions asked = covered(options);
    // Options are checked before the file is opened, so a bad request is reported as such even
    // when the file is missing too.
    status = checkReadOptions(asked);
    if (!status) return status;
    std::unique_ptr<ReaderCore> core;
    status = openPathReader(bound, path, core);
    if (!status) return status;
    PreparedRead read;
    status = core->prepare(asked, read);
    if (!status) return status;
    // A row's size is known once prepare has settled the layout, so the stride is checked here,
    // before the first pixel is written. A wider stride is fine and leaves padding between rows:
    // rows of 300 bytes with a stride of 320 start at 0, 320 and 640.
    const std::size_t bytes = read.shaper->bytes();
    if (bytes > stride) {
      return argument("the stride " + std::to_string(stride) + " is less than a row's " + std::to_string(bytes) + " bytes");
    }
    // No size given: the rows the description promised, each shaped straight into its place.
    return core->visitRowsInto(read, pixels, stride, SIZE_MAX);
  });
}

TGAHOST_API int tgahostSave(TgaHostModule* module, const char* path, const TgaHostImage* image,
                            const TgaHostSaveOptions* options, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || image == nullptr) return argument("no file or no image given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    return save(bound, path, *image, covered(options));
  });
}

TGAHOST_API int tgahostConvert(TgaHostModule* module, const char* input, const char* output,
                               const TgaHostConvertOptions* options, TgaHostError* error) {
  return tgahostConvertControlled(module, input, output, options, nullptr, error);
}

TGAHOST_API TgaHostStatus tgahostConvertControlled(TgaHostModule* module, const char* input, const char* output,
                                                   const TgaHostConvertOptions* options,
                                                   const TgaHostConvertControl* control, TgaHostError* error) {
  // Taken outside the guarded body and kept in this frame, because the stop function made below
  // refers to it for as long as convertFile runs. covered turns a null control into an empty
  // record, which means no stop function.
  const TgaHostConvertControl controls = covered(control);
  return static_cast<TgaHostStatus>(guarded(error, [&] {
    if (input == nullptr || output == nullptr) return argument("no input or no output given");
    const TgaHostConvertOptions asked = options != nullptr ? *options : TgaHostConvertOptions{};
    // The option checks and the output format come before the module is resolved, so a bad request
    // fails without loading a module or touching the input.
    Status status = checkSaveOptions(asked.save);
    if (!status) return status;
    if (asked.alpha < TGAHOST_ALPHA_AUTO || asked.alpha > TGAHOST_ALPHA_IGNORE) {
      return argument("alpha mode " + std::to_string(asked.alpha) + " is not one of auto, keep, ignore");
    }
    ConvertOptions convert;
    convert.alpha = asked.alpha;
    convert.noExtension = asked.save.noExtension != 0;
    if (asked.save.software != nullptr) convert.software = asked.save.software;
    status = outputFormat(asked.save.format, output, convert.outputFormat);
    if (!status) return status;
    convert.depth = asked.save.depth;
    // Two separate tests keep three cases apart: 1 asks for run-length coding, 2 asks for none,
    // and any other value leaves convert.rle as ConvertOptions made it.
    if (asked.save.rle == 1) convert.rle = true;
    if (asked.save.rle == 2) convert.rle = false;
    convert.noClobber = asked.save.noClobber != 0;
    convert.sync = asked.save.sync != 0;
    if (asked.save.metadata != nullptr) {
      convert.givenMetadata = fieldsOf(covered(asked.save.metadata));
      convert.givenMetadata->attributesType = -1;  // the writer's to say, as tgahostSave does
      // The text is checked only where it would be written, in a TGA output with an extension
      // area. For other outputs text that is too long does not stop the conversion.
      if (convert.outputFormat == FileFormat::Tga && !convert.noExtension) {
        status = checkTextFits(output, *convert.givenMetadata);
        if (!status) return status;
      }
    }
    // Either value above zero marks a row range as given and both are then passed on unchanged;
    // with both at zero the conversion keeps its own default.
    if (asked.rowCount > 0 || asked.firstRow > 0) {
      convert.rowsGiven = true;
      convert.firstRow = asked.firstRow;
      convert.rowCount = asked.rowCount;
    }
    if (asked.progress != nullptr) {
      // These wrappers turn C function pointers with their user pointer into what convertFile
      // calls. They hold `asked` by reference, which lives until convertFile returns; each is set
      // only if the caller gave a function, so an unset one stays empty.
      convert.progress = [&asked](std::int64_t done, std::int64_t total) {
        asked.progress(asked.progressUser, done, total);
      };
    }
    if (asked.warning != nullptr) {
      convert.warn = [&asked](const std::string& message) { asked.warning(asked.warningUser, message.c_str()); };
    }
    if (controls.stop != nullptr) {
      convert.stop = [&controls] { return controls.stop(controls.stopUser) != 0; };
    }
    const Module* bound = nullptr;
    status = resolve(module, bound);
    if (!status) return status;
    return convertFile(*bound, input, output, convert);
  }));
}

TGAHOST_API int tgahostSaveThumbnail(TgaHostModule* module, const char* input, const char* output, int32_t noClobber,
                                     TgaHostError* error) {
  return guarded(error, [&] {
    if (input == nullptr || output == nullptr) return argument("no input or no output given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    return writeThumbnail(*bound, input, output, noClobber != 0);
  });
}

TGAHOST_API void tgahostRemoveTemporaryFiles(void) { requestStop(); }

TGAHOST_API int tgahostTemporaryFilesPending(void) { return registeredTemporaries(); }

TGAHOST_API int tgahostOpenInput(const char* name, TgaHostInput** input, TgaHostError* error) {
  return guarded(error, [&] {
    if (name == nullptr || input == nullptr) return argument("no name or no place for the input given");
    *input = nullptr;
    auto opened = std::make_unique<TgaHostInput>();
    // The handle is filled in place and released on success alone. On failure the unique_ptr
    // destroys it, along with whatever the Input had taken hold of, and `*input` stays null.
    Status status = Input::open(name, opened->input);
    if (status) *input = opened.release();
    return status;
  });
}

TGAHOST_API void tgahostCloseInput(TgaHostInput* input) { delete input; }

TGAHOST_API const char* tgahostInputPath(const TgaHostInput* input) {
  return input != nullptr ? input->input.path().c_str() : "";
}

TGAHOST_API int tgahostInputSpooled(const TgaHostInput* input) {
  return input != nullptr && input->input.spooled() ? 1 : 0;
}

TGAHOST_API int tgahostInputFormat(const TgaHostInput* input) {
  // Content is looked at only for a spooled input, whose path is not a name the user chose. For
  // others the answer is left to the name, as tgahostFormatOfName gives it.
  if (input == nullptr || !input->input.spooled()) return TGAHOST_FORMAT_BY_NAME;
  return formatOfFirst(readFirstBytes(input->input.path(), kSniffBytes));
}

TGAHOST_API int tgahostIsStream(const char* name) {
  try {
    return name != nullptr && isStream(name) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

TGAHOST_API int tgahostCreateTemporaryFile(const char* tag, const char* suffix, TgaHostTemporaryFile** file,
                                           TgaHostError* error) {
  return guarded(error, [&] {
    if (file == nullptr) return argument("no place for the file given");
    *file = nullptr;
    auto created = std::make_unique<TgaHostTemporaryFile>();
    // Null is accepted for both name parts: the tag then becomes "file" and the suffix is left
    // empty. If the creation fails, the handle is destroyed and the caller's pointer stays null.
    Status status = created->file.create(tag != nullptr ? tag : "file", suffix != nullptr ? suffix : "");
    if (status) *file = created.release();
    return status;
  });
}

TGAHOST_API const char* tgahostTemporaryFilePath(const TgaHostTemporaryFile* file) {
  return file != nullptr ? file->file.name().c_str() : "";
}

TGAHOST_API void tgahostRemoveTemporaryFile(TgaHostTemporaryFile* file) { delete file; }

}  // extern "C"

// ---------------- Statuses

extern "C" {

TGAHOST_API const char* tgahostStatusName(int32_t status) {
  // The names are literals, so callers do not free them, and an unknown number still gets a name
  // instead of null. A new status code needs a case here to show as more than "unknown status".
  switch (status) {
    case TGAHOST_OK: return "success";
    case TGAHOST_ERROR_ARGUMENT: return "bad argument";
    case TGAHOST_ERROR_MODULE: return "module unavailable";
    case TGAHOST_ERROR_NOT_FOUND: return "not found";
    case TGAHOST_ERROR_PERMISSION: return "permission denied";
    case TGAHOST_ERROR_UNSUPPORTED: return "unsupported";
    case TGAHOST_ERROR_DAMAGED: return "damaged";
    case TGAHOST_ERROR_NO_MEMORY: return "out of memory";
    case TGAHOST_ERROR_IO: return "input/output error";
    case TGAHOST_ERROR_EXISTS: return "already exists";
    case TGAHOST_ERROR_STOPPED: return "stopped";
    default: return "unknown status";
  }
}

}  // extern "C"

// ---------------- The reader and the writer

struct TgaHostReader {
  // Holds the input and everything learned about it; the calls on a reader go through this one
  // object, so a description made by one call serves the accessors used by the next.
  std::unique_ptr<ReaderCore> core;
};

// One record for three kinds of writer: a path writer has `memory` false, a memory writer has it
// true with no write function, and a callback writer has it true with one. tgahostWriterSave and
// tgahostWriterBytes tell them apart by these two members.
struct TgaHostWriter {
  // Borrowed from the handle given at opening, or from the shared default; closing the writer does
  // not unload it.
  const Module* module = nullptr;
  std::string path;   // a path writer's output
  std::string name;   // the output in messages
  // True for callback writers as well, whose output is also built in memory before it is
  // delivered.
  bool memory = false;
  TgaHostWriteCallbacks callbacks{};
  std::vector<std::uint8_t> bytes;  // a memory writer's output after the save
  // Set when a save is attempted, not when it succeeds, so a failed save uses the writer up too.
  bool saved = false;
  // Set by saves that go through memory and read by tgahostWriterBytes; a path writer returns from
  // its save before reaching it.
  bool succeeded = false;
};

namespace {

InputSettings settingsOf(const TgaHostReaderOptions* given) {
  const TgaHostReaderOptions options = covered(given);
  InputSettings settings;
  if (options.name != nullptr) settings.display = options.name;
  // Zero means the caller has no wish, so the limit InputSettings starts with stays in force;
  // likewise a null name leaves the display name alone.
  if (options.memoryLimit != 0) settings.memoryLimit = options.memoryLimit;
  settings.progressive = options.progressive != 0;
  if (options.warning != nullptr) {
    // The function and its user pointer are copied into the closure because `options` ends with
    // this call, while warnings may come as long as the settings are in use. What `user` points to
    // stays the caller's to keep alive.
    settings.warn = [function = options.warning, user = options.warningUser](const std::string& message) {
      function(user, message.c_str());
    };
  }
  return settings;
}

// Opens a reader over the input `open` makes.
template <typename Open>
TgaHostStatus openReader(TgaHostModule* module, TgaHostReader** reader, TgaHostError* error, Open open) {
  if (reader != nullptr) *reader = nullptr;
  return guardedSized(error, [&] {
    if (reader == nullptr) return argument("no place for the reader given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    std::unique_ptr<OpenInput> input;
    // `open` differs between the path, memory, callback and growing entry points; the rest is
    // common. It runs after the module is resolved, so a missing module is reported before any of
    // the caller's read functions are called.
    status = open(input);
    if (!status) return status;
    auto made = std::make_unique<TgaHostReader>();
    made->core = std::make_unique<ReaderCore>(*bound, std::move(input));
    *reader = made.release();
    return Status();
  });
}

Status noReader() { return argument("no reader given"); }

template <typename Setup>
TgaHostStatus openWriter(TgaHostModule* module, TgaHostWriter** writer, TgaHostError* error, Setup setup) {
  if (writer != nullptr) *writer = nullptr;
  return guardedSized(error, [&] {
    if (writer == nullptr) return argument("no place for the writer given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    auto made = std::make_unique<TgaHostWriter>();
    made->module = bound;
    // `setup` checks the arguments of one kind of writer and fills its members. If it refuses, the
    // half-made writer is destroyed and the caller's pointer stays null.
    status = setup(*made);
    if (status) *writer = made.release();
    return status;
  });
}

// guardedSized for a reader's calls: failures name the reader's input as the caller gave it.
template <typename Body>
TgaHostStatus guardedReader(const TgaHostReader* reader, TgaHostError* error, Body body) {
  return guardedSized(error, [&] {
    Status status = body();
    // A null reader is left for `body` to refuse, which is why each body tests it before use.
    // Renaming applies to a Status that was returned; something thrown goes straight to guarded
    // and is not renamed.
    return reader != nullptr ? reader->core->named(status) : status;
  });
}

// What a caller's callbacks give, as positional reads: a seek before each read that is not where the last ended.
struct CallbackCursor {
  TgaHostReadCallbacks callbacks{};
  std::mutex mutex;  // the module and the host may read at once (a pull read's thread)
  std::int64_t position = 0;
  std::int64_t readAt(std::int64_t offset, void* buffer, std::size_t count) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Reading 18 bytes at 0 moves the position to 18, so a following read at 18 needs no seek,
    // while one at 0 does. A failed seek leaves the remembered position as it was and returns -1
    // without reading.
    if (offset != position) {
      if (callbacks.seek(callbacks.user, offset) != 0) return -1;
      position = offset;
    }
    const std::int64_t got = callbacks.read(callbacks.user, buffer, count);
    // Advances by what really arrived, so a short read leaves the position where the source
    // stands; an end (0) or an error (negative) leaves it unchanged.
    if (got > 0) position += got;
    return got;
  }
};

}  // namespace

extern "C" {

TGAHOST_API TgaHostStatus tgahostReaderOpenPath(TgaHostModule* module, const char* path,
                                                const TgaHostReaderOptions* options, TgaHostReader** reader,
                                                TgaHostError* error) {
  return openReader(module, reader, error, [&](std::unique_ptr<OpenInput>& input) {
    if (path == nullptr) return argument("no file given");
    return OpenInput::openPath(path, settingsOf(options), input);
  });
}

TGAHOST_API TgaHostStatus tgahostReaderOpenMemory(TgaHostModule* module, const void* data, size_t size,
                                                  const TgaHostReaderOptions* options, TgaHostReader** reader,
                                                  TgaHostError* error) {
  return openReader(module, reader, error, [&](std::unique_ptr<OpenInput>& input) {
    // A null pointer is accepted with size 0, which stands for an empty input; with any other size
    // it is refused before anything is read.
    if (data == nullptr && size != 0) return argument("no bytes given");
    return OpenInput::openMemory(data, size, settingsOf(options), input);
  });
}

TGAHOST_API TgaHostStatus tgahostReaderOpenCallbacks(TgaHostModule* module, const TgaHostReadCallbacks* callbacks,
                                                     const TgaHostReaderOptions* options, TgaHostReader** reader,
                                                     TgaHostError* error) {
  return openReader(module, reader, error, [&](std::unique_ptr<OpenInput>& input) {
    // Made before the null test because covered accepts null. The copy also means that a read
    // function beyond the size the caller stated counts as not given.
    const TgaHostReadCallbacks given = covered(callbacks);
    if (callbacks == nullptr || given.read == nullptr) return argument("no read function given");
    InputSettings settings = settingsOf(options);
    if (settings.display.empty()) settings.display = "callbacks";
    const std::int64_t length = given.length != nullptr ? given.length(given.user) : -1;
    // Positional reading needs both a seek function and a known length. Without a length function
    // the length is -1, and that, a negative answer or no seek function leads to the sequential
    // stream below.
    if (given.seek != nullptr && length >= 0) {
      auto cursor = std::make_shared<CallbackCursor>();
      cursor->callbacks = given;
      // Puts the source at its start, the position a new CallbackCursor assumes; otherwise its
      // first read at 0 would skip the seek and take bytes from wherever the caller had left the
      // source.
      if (given.seek(given.user, 0) != 0) {
        return fileFailure(settings.display, "cannot seek to its start").tag(TGAHOST_ERROR_IO);
      }
      return OpenInput::openReadAt(
          [cursor](std::int64_t offset, void* buffer, std::size_t count) { return cursor->readAt(offset, buffer, count); },
          length, settings, input);
    }
    return OpenInput::openStream(
        [given](void* buffer, std::size_t count) -> std::int64_t {
          // Cleared first so that a value left by some earlier call is not taken for the cause of
          // this read's failure. A callback that fails and sets errno keeps its own cause; one
          // that sets none is given EIO.
          errno = 0;
          const std::int64_t got = given.read(given.user, buffer, count);
          if (got < 0 && errno == 0) errno = EIO;
          // A callback claiming more bytes than the buffer holds is turned into a failed read,
          // since the count cannot describe what is in the buffer.
          return got > static_cast<std::int64_t>(count) ? -1 : got;
        },
        settings, input);
  });
}

TGAHOST_API TgaHostStatus tgahostReaderOpenStream(TgaHostModule* module, const TgaHostReaderOptions* options,
                                                  TgaHostReader** reader, TgaHostError* error) {
  return openReader(module, reader, error, [&](std::unique_ptr<OpenInput>& input) {
    // Opens with no bytes yet: tgahostReaderAppend hands them over as they arrive, and
    // tgahostReaderEndInput then says that no more will come, or that the source failed.
    return OpenInput::openGrowing(settingsOf(options), input);
  });
}

TGAHOST_API TgaHostStatus tgahostReaderAppend(TgaHostReader* reader, const void* data, size_t size,
                                              TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr) return noReader();
    if (data == nullptr && size != 0) return argument("no bytes given");
    return reader->core->input().append(data, size);
  });
}

TGAHOST_API void tgahostReaderEndInput(TgaHostReader* reader, int32_t failed) {
  // Returns no status, so a caller learns of an input that ended badly from the reader's later
  // calls. A null reader is ignored.
  if (reader != nullptr) reader->core->input().end(failed != 0);
}

TGAHOST_API TgaHostStatus tgahostReaderDescribe(TgaHostReader* reader, TgaHostImageInfo* info, TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || info == nullptr) return argument("no reader or no description given");
    // The accessors of the core are read only after describe has succeeded, here and in the
    // palette, image ID and metadata calls, so a caller may ask for any of them first without
    // describing the image itself. On failure `*info` is left as it was.
    Status status = reader->core->describe();
    if (status) deliver(info, reader->core->info());
    return status;
  });
}

TGAHOST_API TgaHostStatus tgahostReaderDecideAlpha(TgaHostReader* reader, int32_t* alphaKind, TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr) return noReader();
    Status status = reader->core->decideAlpha(true);
    // The decision is read back from the description record, and a later tgahostReaderDescribe
    // therefore reports the same kind. The caller's place is optional and stays untouched on
    // failure.
    if (status && alphaKind != nullptr) *alphaKind = reader->core->info().alphaKind;
    return status;
  });
}

TGAHOST_API TgaHostStatus tgahostReaderPalette(TgaHostReader* reader, uint8_t (*rgba)[4], size_t capacityBytes,
                                               int32_t* count, TgaHostError* error) {
  if (count != nullptr) *count = 0;
  return guardedReader(reader, error, [&] {
    if (reader == nullptr) return noReader();
    Status status = reader->core->describe();
    if (!status) return status;
    const Palette& palette = reader->core->palette();
    // A negative count is treated as an empty palette, since converted to size_t it would become a
    // huge number of entries.
    const auto entries = static_cast<std::size_t>(std::max(0, palette.count));
    // Capacity is in bytes at four per entry: 256 entries need 1024, so 1023 is refused with the
    // needed size in the message and nothing is copied. An empty palette succeeds even with a null
    // `rgba`.
    if (entries > 0 && (rgba == nullptr || capacityBytes < entries * 4)) {
      return argument("room for " + std::to_string(capacityBytes) + " bytes, the palette takes " +
                      std::to_string(entries * 4));
    }
    for (std::size_t i = 0; i < entries; ++i) {
      const Rgba& color = palette.colors[i];
      rgba[i][0] = color.r;
      rgba[i][1] = color.g;
      rgba[i][2] = color.b;
      rgba[i][3] = color.a;
    }
    if (count != nullptr) *count = static_cast<std::int32_t>(entries);
    return Status();
  });
}

TGAHOST_API TgaHostStatus tgahostReaderImageId(TgaHostReader* reader, uint8_t* bytes, size_t capacity,
                                               int32_t* length, TgaHostError* error) {
  if (length != nullptr) *length = 0;
  return guardedReader(reader, error, [&] {
    if (reader == nullptr) return noReader();
    Status status = reader->core->describe();
    if (!status) return status;
    const std::vector<std::uint8_t>& id = reader->core->imageId();
    // An image without an ID succeeds with length 0, even with a null buffer. If there is an ID
    // and too little room, nothing is copied and `*length` stays 0; the message tells the size
    // needed.
    if (!id.empty() && (bytes == nullptr || capacity < id.size())) {
      return argument("room for " + std::to_string(capacity) + " bytes, the image ID takes " + std::to_string(id.size()));
    }
    // Skipped when empty because `bytes` may be null then, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (!id.empty()) std::memcpy(bytes, id.data(), id.size());
    if (length != nullptr) *length = static_cast<std::int32_t>(id.size());
    return Status();
  });
}

TGAHOST_API TgaHostStatus tgahostReaderMetadata(TgaHostReader* reader, TgaHostMetadata* metadata,
                                                TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || metadata == nullptr) return argument("no reader or no metadata record given");
    Status status = reader->core->describe();
    if (status) deliver(metadata, reader->core->metadata());
    return status;
  });
}

TGAHOST_API TgaHostStatus tgahostReaderStart(TgaHostReader* reader, const TgaHostReadOptions* options,
                                             TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr) return noReader();
    // Sets the options for reading in steps; tgahostReaderReadRows takes no options of its own and
    // then pulls the rows.
    return reader->core->start(covered(options));
  });
}

TGAHOST_API TgaHostStatus tgahostReaderReadRows(TgaHostReader* reader, uint8_t* pixels, size_t capacity,
                                                size_t stride, int32_t maxRows, int32_t* firstRow,
                                                int32_t* rowsRead, TgaHostError* error) {
  if (rowsRead != nullptr) *rowsRead = 0;
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || pixels == nullptr) return argument("no reader or no pixels given");
    std::int32_t first = 0;
    std::int32_t rows = 0;
    Status status = reader->core->pull(pixels, capacity, stride, maxRows, first, rows);
    // Both places are filled before the status is returned, so after a failure in the middle the
    // caller still learns which rows pull had reported. A null reader or buffer is refused
    // earlier: `*rowsRead` is then 0 and `*firstRow` unchanged.
    if (firstRow != nullptr) *firstRow = first;
    if (rowsRead != nullptr) *rowsRead = rows;
    return status;
  });
}

TGAHOST_API TgaHostStatus tgahostReaderForEachRow(TgaHostReader* reader, const TgaHostReadOptions* options,
                                                  TgaHostRowFunction onRow, void* user, TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || onRow == nullptr) return argument("no reader or no row function given");
    ReaderCore& core = *reader->core;
    PreparedRead read;
    const TgaHostReadOptions asked = covered(options);
    Status status = core.prepare(asked, read);
    if (!status) return status;
    // The display name is fetched once, before the rows start, so that a stop by the caller can be
    // reported under the name it gave the input.
    const std::string shown = core.input().display();
    return core.visitRows(read, asked.storedOrder != 0, [&](int y, const std::uint8_t* row, std::size_t bytes) {
      if (onRow(user, y, row, bytes) != 0) return stoppedByCaller(shown);
      return Status();
    });
  });
}

TGAHOST_API TgaHostStatus tgahostReaderReadImage(TgaHostReader* reader, const TgaHostReadOptions* options,
                                                 uint8_t* pixels, size_t capacityBytes, size_t stride,
                                                 TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || pixels == nullptr) return argument("no reader or no pixels given");
    ReaderCore& core = *reader->core;
    PreparedRead read;
    Status status = core.prepare(covered(options), read);
    if (!status) return status;
    const std::size_t bytes = read.shaper->bytes();
    // The stride is checked before the room, and the sum below relies on it: a stride of 0 gets
    // past this point only if a row takes 0 bytes.
    if (stride < bytes) {
      return argument("the stride " + std::to_string(stride) + " is less than a row's " + std::to_string(bytes) + " bytes");
    }
    const auto rows = static_cast<std::size_t>(read.rows);
    if (rows > 0) {
      // (rows - 1) * stride + bytes, without overflow.
      const std::size_t last = rows - 1;
      // The last row needs no padding after it: 3 rows of 90 bytes with a stride of 100 need 2 *
      // 100 + 90 = 290 bytes, not 300. The division comes first, and the || skips the product when
      // it would wrap; a wrapped, small sum would pass as enough room.
      if ((stride != 0 && last > (SIZE_MAX - bytes) / stride) || last * stride + bytes > capacityBytes) {
        return argument("room for " + std::to_string(capacityBytes) + " bytes, " + std::to_string(rows) +
                        " rows of " + std::to_string(bytes) + " bytes with a stride of " + std::to_string(stride) +
                        " need more");
      }
    }
    // The description sized the check above; nothing the file turns out to be writes past it.
    return core.visitRowsInto(read, pixels, stride, capacityBytes);
  });
}

// ---------------- A reader's checks and descriptions, as tgatool's commands ask for them

TGAHOST_API TgaHostStatus tgahostReaderCheck(TgaHostReader* reader, int32_t* rowsDelivered, TgaHostError* error) {
  if (rowsDelivered != nullptr) *rowsDelivered = 0;
  return guardedReader(reader, error, [&] {
    if (reader == nullptr) return argument("no reader given");
    int rows = 0;
    Status status = reader->core->check(rows);
    // Set on failure too, so the caller can tell how many rows were counted before the check
    // stopped.
    if (rowsDelivered != nullptr) *rowsDelivered = rows;
    return status;
  });
}

TGAHOST_API const char* tgahostReaderSignatureFormat(TgaHostReader* reader) {
  if (reader == nullptr) return "";
  try {
    const std::vector<std::uint8_t> first = reader->core->input().firstBytes(kSniffBytes);
    return signatureOfBytes(first.data(), first.size());
  } catch (...) {
    return "";
  }
}

TGAHOST_API int32_t tgahostReaderFormat(TgaHostReader* reader) {
  if (reader == nullptr) return TGAHOST_FORMAT_BY_NAME;
  try {
    const std::vector<std::uint8_t> first = reader->core->input().firstBytes(kSniffBytes);
    // No bytes at all counts as TGA here, unlike tgahostFormatOfBytes, which answers by name for
    // an empty buffer. TGA has no signature at its start that could be missed.
    return first.empty() ? TGAHOST_FORMAT_TGA : formatOfBytes(first);
  } catch (...) {
    return TGAHOST_FORMAT_BY_NAME;
  }
}

TGAHOST_API TgaHostStatus tgahostReaderDescribeText(TgaHostReader* reader, const TgaHostDescribeOptions* options,
                                                    char** text, TgaHostError* error) {
  if (text != nullptr) *text = nullptr;
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || text == nullptr) return argument("no reader or no place for the text given");
    ReaderCore& core = *reader->core;
    const TgaHostDescribeOptions asked = options != nullptr ? *options : TgaHostDescribeOptions{};
    const std::string name = asked.name != nullptr ? asked.name : core.input().display();
    // Works on the reader's own input where tgahostDescribeText opens a path, so it also serves
    // memory, callbacks and streams. The format is decided inside describe; the bytes are sniffed
    // again below only to word a failure.
    Status status = core.describe();
    if (!status) {
      // PNG and netpbm headers that do not hold are bad formats; a TGA failure gives the module's result.
      const std::vector<std::uint8_t> first = core.input().firstBytes(kSniffBytes);
      const bool tga = first.empty() || formatOfBytes(first) == TGAHOST_FORMAT_TGA;
      // Three cases: a PNG or netpbm input is a bad format; a TGA failure shows the module's
      // result if there is one; a TGA failure with result 0 came from elsewhere and shows as a
      // failed open.
      const std::int32_t result = !tga ? ResultBadFormat
                                  : status.moduleResult() != 0 ? status.moduleResult() : ResultOpenFailed;
      if (asked.line == 0) *text = copyOut(infoErrorJson(name, status.what(), result));
      return status;
    }
    const TgaHostImageInfo& info = core.info();
    // No TGA source means PNG or netpbm, whose text comes from the header fields alone; the alpha
    // steps below need the TGA source.
    if (core.tga() == nullptr) {
      *text = copyOut(imageText(asked, name, info.format, info));
      return status;
    }
    // The JSON object always carries the alpha decision; the line only with longForm.
    if (asked.line == 0 || asked.longForm != 0) status = core.decideAlpha(true);
    InfoRecord record = infoRecordOf(core);
    std::int32_t result = status ? ResultSuccess : status.moduleResult();
    if (status && asked.scanAlpha != 0) {
      bool used = false;
      // The scan gets a source of its own from the core and owns it, so the rows it reads are not
      // taken from the source the core holds.
      std::unique_ptr<TgaSource> source = core.tga()->fresh();
      status = core.named(scanAlpha(*source, used));
      if (status) {
        record.alphaUsed = used;
      } else {
        result = ResultReadFailed;
        status.tag(status.code(), ResultReadFailed);
      }
    }
    return tgaText(asked, name, status, record, result, text);
  });
}

TGAHOST_API TgaHostStatus tgahostReaderSaveThumbnail(TgaHostReader* reader, const char* output, int32_t noClobber,
                                                     TgaHostError* error) {
  return guardedReader(reader, error, [&] {
    if (reader == nullptr || output == nullptr) return argument("no reader or no output given");
    ReaderCore& core = *reader->core;
    Status status = core.describe();
    if (!status) return status;
    // The held input, not the path again.
    return core.named(writeThumbnail(core.module(), core.input().name(), output, noClobber != 0));
  });
}

TGAHOST_API void tgahostReaderClose(TgaHostReader* reader) { delete reader; }

TGAHOST_API TgaHostStatus tgahostWriterOpenPath(TgaHostModule* module, const char* path,
                                                const TgaHostWriterOptions* options, TgaHostWriter** writer,
                                                TgaHostError* error) {
  return openWriter(module, writer, error, [&](TgaHostWriter& made) {
    if (path == nullptr) return argument("no file given");
    const TgaHostWriterOptions asked = covered(options);
    made.path = path;
    // Opening touches no file: path and name are just stored, and a directory that cannot be
    // written to shows up at the save. The name is for messages; the output goes to the path.
    made.name = asked.name != nullptr ? asked.name : path;
    return Status();
  });
}

TGAHOST_API TgaHostStatus tgahostWriterOpenMemory(TgaHostModule* module, const TgaHostWriterOptions* options,
                                                  TgaHostWriter** writer, TgaHostError* error) {
  return openWriter(module, writer, error, [&](TgaHostWriter& made) {
    const TgaHostWriterOptions asked = covered(options);
    // The name does more than label messages: saveTo takes it as the output's name, so an
    // extension in it picks the format when the options name none. The plain "memory" has no
    // extension and leaves TGA as the fallback.
    made.name = asked.name != nullptr ? asked.name : "memory";
    made.memory = true;
    return Status();
  });
}

TGAHOST_API TgaHostStatus tgahostWriterOpenCallbacks(TgaHostModule* module, const TgaHostWriteCallbacks* callbacks,
                                                     const TgaHostWriterOptions* options, TgaHostWriter** writer,
                                                     TgaHostError* error) {
  return openWriter(module, writer, error, [&](TgaHostWriter& made) {
    const TgaHostWriteCallbacks given = covered(callbacks);
    if (callbacks == nullptr || given.write == nullptr) return argument("no write function given");
    const TgaHostWriterOptions asked = covered(options);
    made.name = asked.name != nullptr ? asked.name : "callbacks";
    // The functions and user pointer are copied, so the caller's record may go once this returns,
    // but what `user` points to must last until the save is done.
    made.callbacks = given;
    made.memory = true;
    return Status();
  });
}

TGAHOST_API TgaHostStatus tgahostWriterSave(TgaHostWriter* writer, const TgaHostImage* image,
                                            const TgaHostSaveOptions* options, TgaHostError* error) {
  return guardedSized(error, [&] {
    if (writer == nullptr || image == nullptr) return argument("no writer or no image given");
    if (writer->saved) return fileFailure(writer->name, "saved once already: one save per writer").tag(TGAHOST_ERROR_ARGUMENT);
    // Set before the work starts, so no later way out, a refused option or an exception included,
    // allows a second save. A null image is refused above and does not use the writer up.
    writer->saved = true;
    const TgaHostSaveOptions asked = covered(options);
    if (!writer->memory) {
      Status status = save(writer->module, writer->path, *image, asked);
      // The save reports failures under the real path; they are renamed to the name the caller
      // chose for messages.
      status.renameFile(writer->path, writer->name);
      return status;
    }
    // Left empty for a plain memory writer, whose bytes are kept for tgahostWriterBytes instead of
    // being sent on.
    MemoryOutput::Deliver deliver;
    if (writer->callbacks.write != nullptr) {
      deliver = [writer](const std::uint8_t* data, std::size_t size) {
        const TgaHostWriteCallbacks& c = writer->callbacks;
        for (std::size_t at = 0; at < size;) {
          // Pieces are at most 1 MiB (1048576 bytes): an output of 2500000 bytes goes out as
          // 1048576, 1048576 and 402848. No bytes means no call.
          const std::size_t piece = std::min<std::size_t>(size - at, std::size_t{1} << 20);
          // The function must take the whole piece. A smaller count is a failure, not a request to
          // call again with the rest, and pieces delivered before it stay with the caller.
          if (c.write(c.user, data + at, piece) != static_cast<std::int64_t>(piece)) {
            return fileFailure(writer->name, "the write function failed").tag(TGAHOST_ERROR_IO);
          }
          at += piece;
        }
        return Status();
      };
    }
    // A second owner of the output saveImage writes to, so that its bytes can still be read after
    // saveImage has let go of it.
    std::shared_ptr<MemoryOutput> kept;
    Status status = saveTo(writer->module, writer->name, *image, asked,
                           [&](const TgaHostSaveOptions&, std::shared_ptr<OutputFile>& out) {
                             kept = std::make_shared<MemoryOutput>(writer->name, deliver);
                             out = kept;
                             return Status();
                           },
                           FileFormat::Tga);
    // The bytes are taken only from an output that was committed; one that was made but not
    // finished leaves the writer without any.
    if (status && kept != nullptr && kept->committed()) writer->bytes = kept->bytes();
    if (!status) writer->bytes.clear();
    writer->succeeded = static_cast<bool>(status);
    return status;
  });
}

TGAHOST_API TgaHostStatus tgahostWriterBytes(const TgaHostWriter* writer, const uint8_t** data, size_t* size,
                                             TgaHostError* error) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return guardedSized(error, [&] {
    if (writer == nullptr || data == nullptr || size == nullptr) return argument("no writer or no place for the bytes given");
    // Callback writers have `memory` set as well, so the write function is tested too: their bytes
    // have gone to the caller's function and are not offered here.
    if (!writer->memory || writer->callbacks.write != nullptr) {
      return fileFailure(writer->name, "not a memory writer").tag(TGAHOST_ERROR_ARGUMENT);
    }
    if (!writer->succeeded) return fileFailure(writer->name, "nothing saved").tag(TGAHOST_ERROR_ARGUMENT);
    *data = writer->bytes.data();
    *size = writer->bytes.size();
    return Status();
  });
}

TGAHOST_API void tgahostWriterClose(TgaHostWriter* writer) { delete writer; }

}  // extern "C"
