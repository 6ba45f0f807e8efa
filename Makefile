# SPDX-License-Identifier: Apache-2.0
# Short commands for the README. Each installs the Debian packages it needs
# when they are missing, then configures and builds with CMake presets.
.PHONY: all build test demo rtp-test python asan tsan m32 plain aarch64 cortex-m4 cortex-m4-budget fuzz bench wine gst web web-build web-test install-check deb clean deps \
        debug gcc-release clang-release minsize build-types fixtures-check

all: build

deps:
	@scripts/install-deps.sh base tools python

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

test: build
	ctest --preset release

# Only the tool (and the plug-in it loads): no tests.
demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target nb57
	scripts/demo.sh build/release

# The Python package's sdist installed with pip into a fresh virtual
# environment and its tests run against that copy; a python3 without numpy
# and pybind11 told what is missing.
python: build
	scripts/test-python.sh build/release

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# Only the concurrency tests are built and run.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target test_threads
	ctest --preset tsan -L threads

m32:
	@scripts/install-deps.sh base m32
	cmake --preset m32 >/dev/null
	cmake --build --preset m32
	ctest --preset m32

# The suite in the other build types a user may pick: Debug (with handle
# checks), GCC at -O3 (CMAKE_BUILD_TYPE=Release), MinSizeRel, and clang at
# Release; `make build-types` runs all of them and the release preset.
debug gcc-release minsize: deps
	cmake --preset $@ >/dev/null
	cmake --build --preset $@
	ctest --preset $@

clang-release:
	@scripts/install-deps.sh base tools python clang
	cmake --preset $@ >/dev/null
	cmake --build --preset $@
	ctest --preset $@

build-types: test debug gcc-release minsize clang-release

# The plain code paths that stand beside the SSE ones, with every test.
plain: deps
	cmake --preset plain >/dev/null
	cmake --build --preset plain
	ctest --preset plain

# A 64-bit Arm build (clang cross compiler), its tests run under qemu-user.
aarch64:
	@scripts/install-deps.sh base aarch64
	cmake --preset aarch64 >/dev/null
	cmake --build --preset aarch64
	ctest --preset aarch64

# The Cortex-M4F build (libnb57.a, no heap) and its test image on the
# emulator's mps2-an386 board: the golden fixtures must give the golden
# table's hashes there too.
cortex-m4:
	@scripts/install-deps.sh base cortex-m4
	cmake --preset cortex-m4 >/dev/null
	cmake --build --preset cortex-m4
	@! arm-none-eabi-nm build/cortex-m4/firmware/nb57_golden_image.elf | grep -E ' (malloc|calloc|free|_sbrk)$$' \
	  || { echo "the test image links a heap" >&2; exit 1; }
	scripts/run-cortex-m4.sh build/cortex-m4/firmware/nb57_golden_image.elf build/cortex-m4/golden_image.out
	firmware/check_golden.py build/cortex-m4/golden_image.out

# Flash, RAM, stack and instructions per frame on the Cortex-M4, with the
# share of a frame at 80 and 168 MHz (the README's table), and the same
# source built for a Cortex-M7 with a double-precision FPU for comparison.
cortex-m4-budget: cortex-m4
	cmake --preset cortex-m4 -B build/cortex-m7 \
	  -DNB57_ARM_CPU_FLAGS="-mcpu=cortex-m7 -mthumb -mfloat-abi=hard -mfpu=fpv5-d16" >/dev/null
	cmake --build build/cortex-m7 --target nb57_golden_image
	scripts/cortex-m4-budget.py build/cortex-m4 --m7 build/cortex-m7

fuzz:
	@scripts/install-deps.sh base tools fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	scripts/run-fuzzers.sh build/fuzz $${FUZZ_SECONDS:-60}

bench:
	@scripts/install-deps.sh base bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	scripts/run-bench.sh $(BENCH_ARGS) build/bench

wine:
	@scripts/install-deps.sh base wine
	scripts/run-wine-tests.sh build/mingw32 build/wine-native

gst:
	@scripts/install-deps.sh base tools gst
	cmake --preset release >/dev/null
	cmake --build --preset release
	ctest --preset release -L gst
	scripts/run-gst-pipeline.sh build/release

# nb57 over RTP between two network namespaces with loss and jitter (root).
rtp-test:
	@scripts/install-deps.sh base tools gst network
	cmake --preset release >/dev/null
	cmake --build --preset release --target nb57 gstnb57 rtp_receiver
	NB57_REQUIRE_NETNS=1 tests/gst/rtp_network_test.sh build/release

# The WebAssembly build, the page served on this computer, and their tests
# (Node's test runner against the native tool; the page in Chromium).
web-build:
	@scripts/install-deps.sh base web
	cmake --preset web >/dev/null
	cmake --build --preset web

web: web-build
	node web/serve.mjs build/web/site $${PORT:-8057}

web-test: build web-build tests/web/node_modules/.package-lock.json
	cd tests/web && node --test module.test.mjs page.test.mjs

tests/web/node_modules/.package-lock.json: tests/web/package-lock.json
	cd tests/web && npm ci --no-audit --no-fund

# Installs build/release into a temporary prefix, moves it, and uses it from
# there: CMake and pkg-config consumers, the tool, the manual page.
install-check: build
	tests/install/install_test.sh build/release

# The Debian packages (debian/, debhelper), in build/deb/, linted by lintian
# and their contents checked.
deb: build
	@scripts/install-deps.sh base tools python gst package
	scripts/build-deb.sh build/deb
	tests/install/deb_test.sh build/deb build/release

# Makes the fixtures again in a temporary folder and compares them with the
# committed bytes (a difference fails only with the versions the README records).
fixtures-check:
	scripts/make-fixtures.sh --check

clean:
	rm -rf build python/build python/dist python/nb57.egg-info
