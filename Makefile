# The two entry points of the README: `make run` and `make test`. Each installs what is missing first.
# `make package` builds the Debian packages in build-release/ (release preset); `make test` checks them.
# PRESET=debug builds with debug information into build-debug/ (make run PRESET=debug).
PRESET ?= default
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
RELEASE_DIR := build-release

.PHONY: deps configure build run test test-native test-ui test-e2e bench clean package fuzz windows

deps:
	@scripts/install-deps.sh

# Configured again when the presets changed, so a tree made under an older preset (say, another
# build type) takes the new settings instead of keeping its cached ones.
configure: deps
	@[ $(BUILD_DIR)/preset.stamp -nt CMakePresets.json ] || \
	  { cmake --preset $(PRESET) >/dev/null && touch $(BUILD_DIR)/preset.stamp; }

build: configure
	@cmake --build --preset $(PRESET)

run: build
	@VELMORA_BUILD_DIR=$(BUILD_DIR) scripts/run.sh

# The packages are made after the build, not beside it: both builds write the UI to ui/dist.
test: build
	@$(MAKE) --no-print-directory package
	@scripts/test.sh

package: deps
	@[ -f $(RELEASE_DIR)/build.ninja ] || cmake --preset release >/dev/null
	@cmake --build --preset release
	@cpack --preset release

# The Windows program, cross-built: velmora.exe, velmora-cli.exe and the installer in build-mingw/
# (scripts/check-windows.sh, which `make test` runs, also tests them under wine).
windows: configure
	@VELMORA_WINDOWS_BUILD_ONLY=1 scripts/check-windows.sh

# Times the default preset's optimised build (bench/run.sh says what it measures).
bench: build
	@VELMORA_BUILD_DIR=$(BUILD_DIR) bench/run.sh

# libFuzzer targets (fuzz/): `make fuzz` runs each for FUZZ_SECONDS with inputs up to 1 MB, allowed
# from the first run on (-len_control=0, in scripts/fuzz.sh).
FUZZ_SECONDS ?= 300
fuzz: deps
	@scripts/fuzz.sh --time $(FUZZ_SECONDS)

clean:
	rm -rf build build-debug build-asan build-fuzz build-mingw $(RELEASE_DIR) ui/dist
