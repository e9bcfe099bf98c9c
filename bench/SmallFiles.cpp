// SPDX-License-Identifier: MIT
// Many small files: 10,000 images of 64 × 64 pixels, 24-bit RLE and 8-bit
// color-mapped. In this process, the module's cost per file beside stb and
// Pillow, loads and saves; and as programs, `tgatool convert --to png -j N`
// beside ImageMagick's `mogrify -format png` and a Pillow loop over the same
// files, each a process of its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Bench.h"
#include "Peers.h"

namespace bench {
namespace {

// The Pillow loop: every file of a folder opened and saved as PNG into another.
constexpr const char* kPillowLoop =
    "import os, sys\n"
    "sys.path.append('/usr/lib/python3/dist-packages')\n"
    "from PIL import Image\n"
    "src, dst = sys.argv[1], sys.argv[2]\n"
    "for name in sorted(os.listdir(src)):\n"
    "    with Image.open(os.path.join(src, name)) as im:\n"
    "        im.save(os.path.join(dst, name[:-4] + '.png'))\n";

// key goes into the folder names, row into the heading of the results; layout and rle decide how
// the files are encoded.
struct Kind {
  const char* key;
  const char* row;
  Layout layout;
  bool rle;
};
constexpr Kind kKinds[] = {{"rle24", "24-bit RLE", Layout::Direct24, true},
                           {"mapped8", "8-bit color-mapped", Layout::Mapped8, false}};

}  // namespace

SmallFiles makeSmallFiles(const std::string& tool) {
  SmallFiles s;
  // A smoke run uses at most 20 files, and fewer if the option asks for fewer.
  s.files = gOptions.smoke ? std::min(gOptions.smallFiles, 20) : gOptions.smallFiles;
  if (s.files <= 0) {
    s.problem = "skipped (--tga_small=0)";
    return s;
  }
  s.size = 64;
  // sysconf returns -1 when it cannot tell, which the next line turns into one job.
  s.jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (s.jobs < 1) s.jobs = 1;
  const std::string python = "/usr/bin/python3";
  // Passing an error code keeps exists() from throwing; a path that cannot be examined counts as
  // absent.
  std::error_code error;
  const bool havePython = std::filesystem::exists(python, error);
  const bool haveMogrify = std::filesystem::exists("/usr/bin/mogrify", error);
  for (const Kind& kind : kKinds) {
    // Allocated on the heap because the lambdas below keep a raw pointer to it. Moving the holder
    // into s.kinds, or returning s, moves only the owning pointer, so that address stays valid as
    // long as the SmallFiles result keeps the kind.
    auto holder = std::make_unique<SmallKind>();
    SmallKind& k = *holder;
    k.row = std::string(kind.row) + ", " + std::to_string(s.files) + " files of " + std::to_string(s.size) + " × " +
            std::to_string(s.size);
    // One image serves the whole kind, so all its input files have identical bytes.
    k.image = makeImage(Scene::Photo, kind.layout, s.size, s.size);
    k.rle = kind.rle;
    // The stb and Pillow forms are made here once, outside any timing, so the save contests
    // measure only the writing.
    k.stb = toStbLayout(k.image);
    k.pillow = std::make_unique<PillowImage>(k.image);
    k.inDir = path(std::string("small-in-") + kind.key);
    k.outDir = path(std::string("small-out-") + kind.key);
    const AlignedBytes file = encodeTga(k.image, kind.rle);
    k.fileBytes = file.size();
    emptyFolder(k.inDir);
    for (int i = 0; i < s.files; ++i) {
      char name[32];
      // Zero padding makes name order equal number order: 7 becomes 00007.tga. Inputs and outputs
      // share these names in two different folders.
      std::snprintf(name, sizeof name, "%05d.tga", i);
      k.inputs.push_back((std::filesystem::path(k.inDir) / name).string());
      k.outputs.push_back((std::filesystem::path(k.outDir) / name).string());
      if (!writeFileBytes(k.inputs.back(), file.data(), file.size())) {
        s.problem = "cannot write " + k.inputs.back();
        return s;
      }
    }
    // Once before any timing: the module delivers the image from every kind.
    const std::string problem = checkLoadWithModule(k.inputs.front(), k.image);
    // Checking the first file is enough, since every file of the kind was written from the same
    // buffer.
    if (!problem.empty()) {
      s.problem = k.inputs.front() + ": " + problem;
      return s;
    }
    const SmallKind* p = &k;
    const int bits = 8 * k.image.bytesPerPixel;
    const int side = s.size;

    // One run() goes through all the inputs, so a contender's seconds cover the whole folder and
    // not a single file.
    Contest load{k.row, "load, per file", {}};
    // The fields are name, run, prepare, seconds and error; a load has nothing to prepare. The
    // first file that fails ends the run with false, which takes the contender out of later
    // rounds.
    load.contenders.push_back({"ours", [p, side, bits] {
                                 for (const std::string& f : p->inputs) {
                                   if (loadWithModule(f, side, side, bits).result != ResultSuccess) return false;
                                 }
                                 return true;
                               }, {}, {}, {}});
    load.contenders.push_back({"stb_image", [p] {
                                 for (const std::string& f : p->inputs) {
                                   if (!loadWithStb(f)) return false;
                                 }
                                 return true;
                               }, {}, {}, {}});
    load.contenders.push_back({"SDL2_image", [p] {
                                 for (const std::string& f : p->inputs) {
                                   if (!loadWithSdl(f)) return false;
                                 }
                                 return true;
                               }, {}, {}, {}});
    load.contenders.push_back({"Pillow", [p] {
                                 for (const std::string& f : p->inputs) {
                                   if (!loadWithPillow(f)) return false;
                                 }
                                 return true;
                               }, {}, {}, {}});
    k.contests.push_back(std::move(load));

    const std::string outDir = k.outDir;
    // Captures its own copy of the folder name, as it is called long after this function has
    // returned. Used as prepare, it empties the folder before every run, so each save creates new
    // files instead of overwriting old ones. All save and convert contenders can share one folder
    // because they run one after another.
    const auto fresh = [outDir] { emptyFolder(outDir); };
    Contest save{k.row, "save, per file", {}};
    save.contenders.push_back({"ours", [p] {
                                 for (const std::string& f : p->outputs) {
                                   if (saveWithModule(p->image, f, p->rle) != ResultSuccess) return false;
                                 }
                                 return true;
                               }, fresh, {}, {}});
    save.contenders.push_back({"stb_image_write", [p] {
                                 for (const std::string& f : p->outputs) {
                                   if (!saveWithStb(p->stb, f, p->rle)) return false;
                                 }
                                 return true;
                               }, fresh, {}, {}});
    save.contenders.push_back({"Pillow", [p] {
                                 // Saves the image built beforehand, so turning the pixels into a
                                 // Pillow object is not part of the time.
                                 for (const std::string& f : p->outputs) {
                                   if (!p->pillow->save(f, p->rle)) return false;
                                 }
                                 return true;
                               }, fresh, {}, {}});
    k.contests.push_back(std::move(save));

    // As programs, to PNG: every process starts once and converts the whole folder.
    Contest convert{k.row, "to PNG, programs", {}};
    // Without a path to the tool its contenders are left out, as are those of other programs that
    // are not installed; the contest is added even if it ends up empty.
    if (!tool.empty()) {
      // On a machine with 8 processors this gives "tgatool -j 8" and "tgatool -j 1", showing what
      // the parallel jobs gain.
      for (int jobs : {s.jobs, 1}) {
        std::vector<std::string> args = {tool, "convert", "--to", "png", "--out-dir", outDir, "-j", std::to_string(jobs), "-q"};
        args.insert(args.end(), k.inputs.begin(), k.inputs.end());
        // args is captured by value because the vector ends with this loop pass. The time covers
        // starting the process and waiting for its exit, for all the programs here.
        convert.contenders.push_back({"tgatool -j " + std::to_string(jobs), [args] { return spawnAndWait(args); }, fresh, {}, {}});
      }
    }
    if (haveMogrify) {
      // -path sends the results to the output folder; without it mogrify would write beside the
      // inputs.
      std::vector<std::string> args = {"/usr/bin/mogrify", "-path", outDir, "-format", "png"};
      args.insert(args.end(), k.inputs.begin(), k.inputs.end());
      convert.contenders.push_back({"mogrify -format png", [args] { return spawnAndWait(args); }, fresh, {}, {}});
    }
    if (havePython) {
      // With -c, Python sets sys.argv[0] to "-c", so the two folders arrive as argv[1] and
      // argv[2], where the script reads them. It lists the folder itself, so no file names are
      // passed.
      const std::vector<std::string> args = {python, "-c", kPillowLoop, k.inDir, outDir};
      convert.contenders.push_back({"Pillow loop", [args] { return spawnAndWait(args); }, fresh, {}, {}});
    }
    k.contests.push_back(std::move(convert));
    // Reached only when the kind is complete; a kind that fails above returns early with problem
    // set.
    s.kinds.push_back(std::move(holder));
  }
  return s;
}

// Call it once no contest will run again, since the loads read inDir and the saves write to
// outDir. Errors are ignored, so a folder that is already gone does no harm.
void removeSmallFiles(const SmallFiles& s) {
  std::error_code ignored;
  for (const auto& k : s.kinds) {
    std::filesystem::remove_all(k->inDir, ignored);
    std::filesystem::remove_all(k->outDir, ignored);
  }
}

}  // namespace bench
