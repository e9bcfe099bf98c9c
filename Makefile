# Convenience wrappers around the CMake presets; each installs what it needs first.
.PHONY: all test asan demo clean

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

clean:
	rm -rf build
