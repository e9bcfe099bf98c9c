// SPDX-License-Identifier: MIT
#include "Peers.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <SDL.h>
#include <SDL_image.h>

namespace bench {

namespace {

// These three are owned references, taken in startPeers and dropped in stopPeers. The load and
// save calls use them without a test, so startPeers must have returned true first.
PyObject* gLoad = nullptr;  // load(path): Image.open(path).load()
PyObject* gSave = nullptr;  // save(image, path, rle)
PyObject* gFromBytes = nullptr;
std::string gPillowVersion;

// The peer's side in Python: as a Pillow user loads and saves a TGA file.
constexpr const char* kPillowCode = R"(
import sys
try:
    import PIL
except ImportError:
    # The interpreter on PATH may be another one than the library's; Debian's
    # Pillow lives in its dist-packages.
    sys.path.append("/usr/lib/python3/dist-packages")
    import PIL
from PIL import Image

# The largest images of the benchmark are far beyond Pillow's guard against
# decompression bombs, which would refuse them.
Image.MAX_IMAGE_PIXELS = None

def load(path):
    with Image.open(path) as im:
        im.load()
        return im.size

def save(im, path, rle):
    im.save(path, format="TGA", compression="tga_rle" if rle else None)

def from_bytes(mode, raw_mode, width, height, data):
    # Rows as a bottom-up file stores them, in the file's byte order.
    return Image.frombytes(mode, (width, height), data, "raw", raw_mode, 0, -1)

version = PIL.__version__
)";

// Returns a new reference that the caller owns, or null if the name is missing or not callable.
PyObject* function(PyObject* module, const char* name) {
  PyObject* f = PyObject_GetAttrString(module, name);
  if (f == nullptr || !PyCallable_Check(f)) return nullptr;
  return f;
}

}  // namespace

bool startPeers(std::string& why) {
  // 0 starts no subsystem such as video or audio; decoding into surfaces in memory needs none.
  if (SDL_Init(0) != 0) {
    why = std::string("SDL_Init: ") + SDL_GetError();
    return false;
  }
  // 0 leaves the process's signal handlers alone, so Ctrl-C is not taken over by Python.
  Py_InitializeEx(0);
  PyObject* module = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(module);
  // One dictionary serves as globals and locals, so the helpers see the imported names and become
  // attributes of __main__, where function() looks them up. module and globals are borrowed and
  // must not be released.
  PyObject* ran = PyRun_String(kPillowCode, Py_file_input, globals, globals);
  if (ran == nullptr) {
    PyErr_Print();
    why = "Pillow cannot be imported by the embedded interpreter";
    return false;
  }
  Py_DECREF(ran);
  gLoad = function(module, "load");
  gSave = function(module, "save");
  gFromBytes = function(module, "from_bytes");
  PyObject* version = PyObject_GetAttrString(module, "version");
  if (version != nullptr) {
    // Copied into a std::string before the release below, because the characters belong to the
    // Python object.
    gPillowVersion = PyUnicode_AsUTF8(version);
    Py_DECREF(version);
  }
  if (gLoad == nullptr || gSave == nullptr || gFromBytes == nullptr) {
    why = "the Pillow helpers did not load";
    return false;
  }
  return true;
}

// The references go while the interpreter still runs. Every PillowImage must be destroyed before
// this call too, since its destructor also releases a Python object.
void stopPeers() {
  Py_XDECREF(gLoad);
  Py_XDECREF(gSave);
  Py_XDECREF(gFromBytes);
  gLoad = gSave = gFromBytes = nullptr;
  if (Py_IsInitialized()) Py_FinalizeEx();
  SDL_Quit();
}

bool loadWithSdl(const std::string& path) {
  SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  // The 1 hands the file over to SDL_image, which closes it on success and on failure.
  SDL_Surface* surface = IMG_LoadTyped_RW(file, 1, "TGA");  // TGA has no signature: the type is given
  if (surface == nullptr) return false;
  SDL_FreeSurface(surface);
  return true;
}

bool loadWithPillow(const std::string& path) {
  // Image.open is lazy, so the helper's im.load() is what decodes the pixels; the returned size
  // serves only as a sign of success.
  PyObject* size = PyObject_CallFunction(gLoad, "s", path.c_str());
  if (size == nullptr) {
    PyErr_Print();
    return false;
  }
  Py_DECREF(size);
  return true;
}

PillowImage::PillowImage(const Image& image) {
  // mode is what Pillow holds, rawMode how the bytes are laid out in the source, hence the swapped
  // channel order below.
  const char* mode = "L";
  const char* rawMode = "L";
  switch (image.layout) {
    case Layout::Direct24: mode = "RGB", rawMode = "BGR"; break;
    case Layout::Direct32: mode = "RGBA", rawMode = "BGRA"; break;
    case Layout::Direct16: mode = "RGB", rawMode = "BGR;15"; break;
    default: break;  // gray and color-mapped: one byte per pixel
  }
  // Copies the pixels, so the Image need not outlive this object.
  PyObject* data = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(image.pixels.data()),
                                             static_cast<Py_ssize_t>(image.pixelBytes()));
  if (data == nullptr) return;
  object_ = PyObject_CallFunction(gFromBytes, "ssiiO", mode, rawMode, image.width, image.height, data);
  Py_DECREF(data);
  // object_ stays null, which makes valid() and save() return false.
  if (object_ == nullptr) PyErr_Print();
}

PillowImage::~PillowImage() { Py_XDECREF(static_cast<PyObject*>(object_)); }

bool PillowImage::save(const std::string& path, bool rle) const {
  if (object_ == nullptr) return false;
  PyObject* done = PyObject_CallFunction(gSave, "Osi", static_cast<PyObject*>(object_), path.c_str(), rle ? 1 : 0);
  if (done == nullptr) {
    PyErr_Print();
    return false;
  }
  Py_DECREF(done);
  return true;
}

std::string pillowVersion() { return gPillowVersion; }

std::string sdlImageVersion() {
  // The version of the library loaded at run time, not that of the headers.
  const SDL_version* v = IMG_Linked_Version();
  return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

}  // namespace bench
