// SPDX-License-Identifier: MIT
// tgatool convert: one input to one output (a file, standard output or a
// stream), or a batch of inputs converted several at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "Commands.h"
#include "Console.h"
#include "Library.h"
#include "Signals.h"
#include "Streams.h"
#include "System.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#ifndef TGATOOL_VERSION
#define TGATOOL_VERSION "0"
#endif

namespace tgatool {

namespace {

namespace fs = std::filesystem;

// Rows done of rows, for one conversion on a terminal: drawn for an image of
// many rows, or once the conversion has run for a second; redrawn at most
// ten times a second (a terminal that is not read would fill up), and at the end.
class RowProgress {
 public:
  static constexpr std::int64_t kManyRows = 1024;

  explicit RowProgress(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
  ~RowProgress() {
    if (drawn_) Console::instance().progress("");
  }
  RowProgress(const RowProgress&) = delete;
  RowProgress& operator=(const RowProgress&) = delete;

  void operator()(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && done != total && now - drawnAt_ < std::chrono::milliseconds(100)) return;
    if (!drawn_ && total < kManyRows && now - start_ < std::chrono::seconds(1)) return;
    drawnAt_ = now;
    drawn_ = true;
    Console::instance().progress(name_ + ": " + std::to_string(done) + " of " + std::to_string(total) + " rows");
  }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawnAt_;
  bool drawn_ = false;
};

std::string displayOutput(const std::string& output) { return output == "-" ? "standard output" : output; }

// Replaces the temporary file's name in a message by the output the user named.
Status renamedOutput(const Status& status, const std::string& temporary, const std::string& output) {
  if (status.ok() || temporary.empty()) return status;
  auto swap = [&](const std::string& text) { return replaceAll(text, temporary, displayOutput(output)); };
  const std::string file = swap(status.file());
  return file.empty() ? Status::failure(swap(status.what())) : Status::failure(file, swap(status.what()));
}

// Converts `inputName` to `output`. Standard output ("-") and streams get
// the finished file copied into them, so that nothing half-made reaches them.
// The progress of one conversion: rows drawn on a terminal, and once the
// last row of a file output is written, stops held off (`finalHold`): from
// there the output is committed or the conversion fails, and the caller
// settles which before it lets a stop in. A stream's copy may wait on its
// reader for as long as it likes: no hold for it.
struct Rows {
  RowProgress* shown = nullptr;
  std::optional<StopHold>* finalHold = nullptr;
  bool streamed = false;
};

void reportRows(void* user, std::int64_t done, std::int64_t total) {
  auto* rows = static_cast<Rows*>(user);
  if (done == total && !rows->streamed && !*rows->finalHold) rows->finalHold->emplace();
  if (rows->shown != nullptr) (*rows->shown)(done, total);
}

// What a conversion gives up on its way (a PPM output drops alpha), unless -q.
void warnOf(void*, const char* message) { Console::instance().note(message); }

// The --to value of a format name's extension.
int toFormat(const std::string& to) {
  if (to == "png") return TGAHOST_FORMAT_PNG;
  if (to == "pam") return TGAHOST_FORMAT_PAM;
  if (to == "ppm") return TGAHOST_FORMAT_PPM;
  if (to == "pgm") return TGAHOST_FORMAT_PGM;
  if (to == "pnm") return TGAHOST_FORMAT_PNM;
  return TGAHOST_FORMAT_TGA;
}

// Whether -n leaves `output` alone: a name that exists, even as a link to
// nothing, as cp -n sees it. Streams and standard output are written into.
bool existsForNoClobber(const std::string& output) {
  if (output == "-" || isStream(output)) return false;
  std::error_code error;
  return fs::symlink_status(pathFromUtf8(output), error).type() != fs::file_type::not_found && !error;
}

Status convertOne(TgaHostModule* module, const CommandLine& line, const std::string& inputName,
                  const std::string& output, bool showRows, std::optional<StopHold>& finalHold, bool& skipped) {
  skipped = false;
  Input input;
  Status status = input.open(inputName);
  if (!status) return status;
  // -n: an output that exists is skipped, and the module is not called. One
  // that appears while the conversion runs is still never replaced: the
  // library refuses it at the rename, and that is a failure.
  if (line.noClobber && existsForNoClobber(output)) {
    skipped = true;
    Console::instance().note("skipped " + displayName(inputName) + ": " + output + " exists");
    return Status();
  }
  const std::string expected = noteMisnamedInput(input);

  TgaHostConvertOptions options = line.convert;
  options.save.software = "tgatool " TGATOOL_VERSION;
  options.save.noClobber = line.noClobber ? 1 : 0;
  options.warning = &warnOf;
  options.save.sync = line.sync ? 1 : 0;
  std::unique_ptr<RowProgress> rows;
  if (showRows && Console::instance().progressShown()) rows = std::make_unique<RowProgress>(displayName(inputName));
  TemporaryFile staged;
  std::string target = output;
  const bool streamed = output == "-" || isStream(output);
  Rows progress{rows.get(), &finalHold, streamed};
  options.progress = &reportRows;
  options.progressUser = &progress;
  if (streamed) {
    // The format --to names, or the stream's own name's (a FIFO out.png).
    const int byName = tgahostFormatOfName(output.c_str());
    options.save.format = line.to ? toFormat(*line.to) : byName != TGAHOST_FORMAT_BY_NAME ? byName : TGAHOST_FORMAT_TGA;
    status = staged.create("output", ".part");
    if (!status) return fileFailure(displayOutput(output), "cannot stage the output: " + status.message());
    target = staged.path();
    // The staged file is ours and empty: a stream is written into, not replaced.
    options.save.noClobber = 0;
  }
  TgaHostError error;
  const std::string path = input.path();
  const int result = tgahostConvert(module, path.c_str(), target.c_str(), &options, &error);
  status = fromLibrary(result, error);
  // An 8-bit output refused for its content names the output: the other depths would take it.
  if (result == TGAHOST_ERROR_ARGUMENT && options.save.depth == 8 &&
      std::string(error.message, static_cast<std::size_t>(std::max(error.fileBytes, 0))) == target) {
    status = Status::failure(status.file(), status.what() + "; choose --depth 16, 24 or 32");
  }
  status = renamedOutput(explainInputFailure(status, input, expected), staged.path(), output);
  if (!status || !streamed) return status;
  return output == "-" ? copyToStandardOutput(staged.path()) : copyToStream(staged.path(), output);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::equivalent(pathFromUtf8(a), pathFromUtf8(b), error)) return true;
  return fs::absolute(pathFromUtf8(a), error).lexically_normal() ==
         fs::absolute(pathFromUtf8(b), error).lexically_normal();
}

// One name for the spellings of a path: absolute, normalized, with the
// symbolic links that exist resolved; on Windows, whose file systems match
// names regardless of case, in lower case (photo.png and PHOTO.png are one file).
fs::path pathKey(const std::string& file) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(pathFromUtf8(file), error);
  if (error) key = fs::absolute(pathFromUtf8(file), error).lexically_normal();
#if defined(_WIN32)
  std::wstring folded = key.wstring();
  if (!folded.empty()) CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  key = fs::path(folded);
#endif
  return key;
}

struct Job {
  std::string input;
  std::string output;
  Status refused;  // set when the plan refuses the job before any conversion
};

// The output of every input, and the refusals: no output may replace an
// input, nor an output of this run, since each would lose a file and still
// report success. Decided before any conversion starts, so that the jobs can
// then run in any order.
std::vector<Job> planBatch(const CommandLine& line) {
  const std::string extension = "." + *line.to;
  std::map<fs::path, std::size_t> inputs;
  for (std::size_t i = 0; i < line.files.size(); ++i) inputs.emplace(pathKey(line.files[i]), i);
  std::map<fs::path, std::size_t> outputs;
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const std::string& input = line.files[i];
    const fs::path in = pathFromUtf8(input);
    const fs::path folder = line.outDir ? pathFromUtf8(*line.outDir) : in.parent_path();
    Job job;
    job.input = input;
    job.output = pathToUtf8(folder / pathFromUtf8(pathToUtf8(in.stem()) + extension));
    const fs::path key = pathKey(job.output);
    const auto replacedInput = inputs.find(key);
    const auto [earlier, fresh] = outputs.emplace(key, i);
    if (sameFile(input, job.output)) {
      job.refused = fileFailure(input, "the output would replace the input; choose --out-dir");
    } else if (replacedInput != inputs.end()) {
      job.refused = fileFailure(input, "its output " + job.output + " would replace the input " +
                                           line.files[replacedInput->second] + "; choose --out-dir");
    } else if (!fresh) {
      job.refused = fileFailure(input, "its output " + job.output + " is also the output of " +
                                           line.files[earlier->second] + "; convert them apart");
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

int workerCount(const CommandLine& line, std::size_t jobs) {
  unsigned wanted = line.jobs > 0 ? static_cast<unsigned>(line.jobs) : std::thread::hardware_concurrency();
  if (wanted == 0) wanted = 1;
  return static_cast<int>(std::min<std::size_t>(wanted, std::max<std::size_t>(jobs, 1)));
}

int runBatch(TgaHostModule* module, const CommandLine& line) {
  Console& console = Console::instance();
  if (line.outDir) {
    std::error_code error;
    if (!fs::is_directory(pathFromUtf8(*line.outDir), error)) {
      console.error(fileFailure(*line.outDir, "no such folder").message());
      return ExitFileFailed;
    }
  }
  const std::vector<Job> jobs = planBatch(line);
  const std::size_t total = jobs.size();
  std::atomic<std::size_t> next{0};
  std::atomic<int> converted{0};
  std::atomic<int> skipped{0};
  std::atomic<int> failed{0};
  std::atomic<std::size_t> finished{0};
  auto work = [&]() {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= total) return;
      const Job& job = jobs[index];
      std::string step(1, '[');  // built in steps: GCC 12 warns falsely about "[" + std::string
      step += std::to_string(index + 1);
      step += '/';
      step += std::to_string(total);
      step += "] ";
      step += job.input;
      console.progress(step);
      const auto start = std::chrono::steady_clock::now();
      Status status = job.refused;
      bool wasSkipped = false;
      std::optional<StopHold> finalHold;
      if (status) {
        try {
          status = convertOne(module, line, job.input, job.output, false, finalHold, wasSkipped);
        } catch (const std::bad_alloc&) {
          status = fileFailure(job.input, "out of memory");
        }
      }
      if (status && wasSkipped) {
        ++skipped;
      } else if (status) {
        ++converted;
        console.detail("converted " + job.input + " to " + job.output + " in " + elapsedSince(start));
      } else {
        ++failed;
        console.error(status.message());
      }
      // The last job settled: the run's status is known, whatever stop comes now.
      if (++finished == total && !stopRequested()) settleExitStatus(failed > 0 ? ExitFileFailed : ExitOk);
    }
  };
  const int workers = workerCount(line, total);
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
  }
  console.progress("");
  const std::string skips = skipped > 0 ? std::to_string(skipped.load()) + " skipped, " : std::string();
  console.note(std::to_string(converted.load()) + " converted, " + skips + std::to_string(failed.load()) + " failed");
  return failed > 0 ? ExitFileFailed : ExitOk;
}

}  // namespace

int runConvert(TgaHostModule* module, const CommandLine& line) {
  if (line.to && !line.toStandardOutput()) return runBatch(module, line);
  Console& console = Console::instance();
  const auto start = std::chrono::steady_clock::now();
  Status status;
  bool skipped = false;
  std::optional<StopHold> finalHold;
  try {
    status = convertOne(module, line, line.files[0], line.files[1], true, finalHold, skipped);
  } catch (const std::bad_alloc&) {
    status = fileFailure(displayName(line.files[0]), "out of memory");
  }
  if (!status) {
    console.error(status.message());
    // A conversion cut short by a stop is the stop's: it ends with 128 + the signal.
    if (!stopRequested()) settleExitStatus(ExitFileFailed);
    return ExitFileFailed;
  }
  if (skipped) {
    settleExitStatus(ExitOk);
    return ExitOk;
  }
  console.detail("converted " + displayName(line.files[0]) + " to " + displayOutput(line.files[1]) + " in " +
                 elapsedSince(start));
  // Committed: a stop from now on ends the run as the finished one it is.
  settleExitStatus(ExitOk);
  return ExitOk;
}

}  // namespace tgatool
