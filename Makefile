# The README's commands. Each target installs what it needs first.
.PHONY: all setup build package lint test debian13 demo bench clean

all: build

setup:
	scripts/setup.sh

# The three deliverables, optimised (tests are built by `make test`).
build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release --target vigil sysaudio-relay mac_system_audio

# The npm tarball with the three deliverables prebuilt for this machine, in build/dist/; the host
# to make it on is Debian 12, the oldest system the binaries support.
package: setup
	node scripts/package.js

# Formatting, shell scripts and clang-tidy; fast, and needs no sound or X server.
lint: setup
	scripts/lint.sh

test: setup
	scripts/test.sh

# Build and the tests that need no sound or X server on Debian 13 (GCC 14), then the echo
# canceller over the system's webrtc-audio-processing 1.3, in a root cached under
# /var/cache/native-roots; then the package installed in fresh Debian 12 and 13 roots.
debian13: setup
	scripts/debian13.sh test

demo: build
	scripts/demo.sh

bench: setup
	scripts/bench.sh

clean:
	rm -rf build
