# The README's commands. Each target installs what it needs first.
.PHONY: all setup build test demo bench clean

all: build

setup:
	scripts/setup.sh

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release

test: setup
	scripts/test.sh

demo: build
	scripts/demo.sh

bench: setup
	scripts/bench.sh

clean:
	rm -rf build
