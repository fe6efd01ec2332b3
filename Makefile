# The README's commands. Each target installs what it needs first.
.PHONY: all setup build lint test debian13 demo bench clean

all: build

setup:
	scripts/setup.sh

# The three deliverables, optimised (tests are built by `make test`).
build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release --target vigil sysaudio-relay mac_system_audio

# Formatting, shell scripts and clang-tidy; fast, and needs no sound or X server.
lint: setup
	scripts/lint.sh

test: setup
	scripts/test.sh

# Build and the tests that need no sound or X server on Debian 13 (GCC 14), then the echo
# canceller over the system's webrtc-audio-processing 1.3, in a root cached under
# /var/cache/native-roots.
debian13: setup
	scripts/debian13.sh test

demo: build
	scripts/demo.sh

bench: setup
	scripts/bench.sh

clean:
	rm -rf build
