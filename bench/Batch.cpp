// SPDX-License-Identifier: MIT
// The batch figure: tgatool converting a folder's worth of files one at a
// time (-j 1) and on every processor (-j N), each run a process of its own
// started by posix_spawn, so that the size of this process (the images, the
// embedded interpreter) costs neither run anything.
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "Bench.h"

namespace bench {

Batch makeBatch(const std::string& tool) {
  Batch b;
  b.files = 64;
  b.size = std::min(gOptions.size, 1024);
  b.jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (b.jobs < 1) b.jobs = 1;
  b.inDir = path("batch-in");
  b.outDir = path("batch-out");
  b.contest.row = "batch of " + std::to_string(b.files) + " files";
  b.contest.kind = "convert";
  if (tool.empty()) {
    b.problem = "tgatool was not built";
    return b;
  }
  const Image image = makeImage(Scene::Photo, Layout::Direct24, b.size, b.size);
  const AlignedBytes file = encodeTga(image, true);
  b.fileBytes = file.size();
  emptyFolder(b.inDir);
  std::vector<std::string> inputs;
  for (int i = 0; i < b.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.tga", i);
    inputs.push_back((std::filesystem::path(b.inDir) / name).string());
    if (!writeFileBytes(inputs.back(), file.data(), file.size())) {
      b.problem = "cannot write " + inputs.back();
      return b;
    }
  }
  const std::string outDir = b.outDir;
  for (int jobs : {1, b.jobs}) {
    std::vector<std::string> args = {tool, "convert", "--to", "tga", "--out-dir", outDir, "-j", std::to_string(jobs), "-q"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    b.contest.contenders.push_back({"-j " + std::to_string(jobs), [args] { return spawnAndWait(args); },
                                    [outDir] { emptyFolder(outDir); }, {}, {}});
  }
  // The machine's parallel capacity in the same rounds: one CPU-bound
  // process against N of them at once, each doing the same work.
  if (!gOptions.self.empty()) {
    const std::vector<std::string> spinner = {gOptions.self, "--tga_spin=" + std::to_string(gOptions.smoke ? 1000 : kSpinSteps)};
    const std::vector<std::vector<std::string>> all(static_cast<std::size_t>(b.jobs), spinner);
    b.contest.contenders.push_back({"1 CPU-bound process", [spinner] { return spawnAndWait(spinner); }, {}, {}, {}});
    b.contest.contenders.push_back({std::to_string(b.jobs) + " CPU-bound processes", [all] { return spawnAllAndWait(all); }, {}, {}, {}});
    // And for work that streams through memory, as a conversion does: what
    // the machine's memory gives N processes at once.
    const std::vector<std::string> copier = {gOptions.self, "--tga_copy=" + std::to_string(gOptions.smoke ? 2 : kCopyRounds)};
    const std::vector<std::vector<std::string>> copiers(static_cast<std::size_t>(b.jobs), copier);
    b.contest.contenders.push_back({"1 memory-bound process", [copier] { return spawnAndWait(copier); }, {}, {}, {}});
    b.contest.contenders.push_back({std::to_string(b.jobs) + " memory-bound processes", [copiers] { return spawnAllAndWait(copiers); }, {}, {}, {}});
  }
  // Once before any timing: every output is there and holds the image's rows.
  emptyFolder(outDir);
  if (!b.contest.contenders[1].run()) {
    b.problem = "tgatool convert failed";
    return b;
  }
  for (const std::string& input : inputs) {
    std::vector<std::uint8_t> bytes, rows;
    int width = 0, height = 0, pixelBytes = 0;
    const std::string output = (std::filesystem::path(outDir) / std::filesystem::path(input).filename()).string();
    if (!readFileBytes(output, bytes) || !decodeTga(bytes.data(), bytes.size(), rows, width, height, pixelBytes) ||
        width != b.size || height != b.size || pixelBytes != 3 || rows.size() != image.pixelBytes() ||
        !std::equal(rows.begin(), rows.end(), image.pixels.data())) {
      b.problem = "the output " + output + " does not hold the image";
      return b;
    }
  }
  return b;
}

void removeBatch(const Batch& batch) {
  std::error_code ignored;
  if (!batch.inDir.empty()) std::filesystem::remove_all(batch.inDir, ignored);
  if (!batch.outDir.empty()) std::filesystem::remove_all(batch.outDir, ignored);
}

}  // namespace bench
