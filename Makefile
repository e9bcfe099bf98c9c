# SPDX-License-Identifier: MIT
# Convenience wrappers around the CMake presets; each first installs the
# Debian packages it needs when missing (scripts/install-deps.sh SET).
.PHONY: all test asan demo bench windows docs clean

# Build the module, the kernel library and tgatool (and whatever optional
# parts find their dependencies: see the configure's summary).
all:
	scripts/install-deps.sh demo
	cmake --preset default && cmake --build --preset default

# Configure, build and run every test (release build).
test:
	scripts/install-deps.sh test
	cmake --workflow --preset default

# The same under AddressSanitizer + UndefinedBehaviorSanitizer.
asan:
	scripts/install-deps.sh test
	cmake --workflow --preset asan

# The 32-bit Windows DLLs (MinGW-w64), every test run under Wine.
windows:
	scripts/install-deps.sh windows
	cmake --workflow --preset mingw-i686

# The API reference of the public headers (include/tgafilter/*.h) with
# Doxygen, every warning an error: build/default/docs/api/html/index.html.
docs:
	scripts/install-deps.sh demo docs
	cmake --preset default && cmake --build --preset default --target docs

# The main job: builds tgatool and the module, then converts the shipped samples.
demo:
	scripts/demo.sh

# The benchmark suite; writes docs/performance.md from the run.
bench:
	scripts/bench.sh

clean:
	rm -rf build
