# The README's commands. Each target installs what it needs first.
.PHONY: all setup build test demo bench clean

all: build

setup:
	scripts/setup.sh

# The three deliverables, optimised (tests are built by `make test`).
build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release --target vigil sysaudio-relay mac_system_audio

test: setup
	scripts/test.sh

demo: build
	scripts/demo.sh

bench: setup
	scripts/bench.sh

clean:
	rm -rf build
