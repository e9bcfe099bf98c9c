# Convenience wrappers around the CMake presets; each installs what it needs first.
.PHONY: all test asan demo bench clean

all:
	scripts/install-deps.sh
	cmake --preset default && cmake --build --preset default

# Configure, build and run every test (release build).
test:
	scripts/install-deps.sh
	cmake --workflow --preset default

# The same under AddressSanitizer + UndefinedBehaviorSanitizer.
asan:
	scripts/install-deps.sh
	cmake --workflow --preset asan

# The 32-bit Windows DLLs (MinGW-w64), every test run under Wine.
.PHONY: windows
windows:
	scripts/install-deps.sh windows
	cmake --workflow --preset mingw-i686

# The main job: builds tgatool and the module, then converts a shipped sample.
demo:
	scripts/demo.sh

# The benchmark suite; writes docs/performance.md from the run.
bench:
	scripts/bench.sh

clean:
	rm -rf build
