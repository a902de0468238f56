# The two entry points of the README: `make run` and `make test`. Each installs what is missing first.
PRESET ?= default
BUILD_DIR := build

.PHONY: deps configure build run test test-native test-ui test-e2e bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run.sh

test: build
	@scripts/test.sh

bench: build
	@bench/run.sh

clean:
	rm -rf build build-asan ui/dist
