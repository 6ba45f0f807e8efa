# Short commands for the README. Each installs the Debian packages it needs
# when they are missing, then configures and builds with CMake presets.
.PHONY: all build test demo asan tsan m32 plain aarch64 fuzz bench wine gst clean deps

all: build

deps:
	@scripts/install-deps.sh base tools

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

test: build
	ctest --preset release

demo: build
	scripts/demo.sh build/release

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan -L threads

m32:
	@scripts/install-deps.sh base m32
	cmake --preset m32 >/dev/null
	cmake --build --preset m32
	ctest --preset m32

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

fuzz:
	@scripts/install-deps.sh base fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	scripts/run-fuzzers.sh build/fuzz $${FUZZ_SECONDS:-60}

bench:
	@scripts/install-deps.sh base bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	scripts/run-bench.sh build/bench

wine:
	@scripts/install-deps.sh base wine
	scripts/run-wine-tests.sh build/mingw32 build/wine-native

gst:
	@scripts/install-deps.sh base tools gst
	cmake --preset release >/dev/null
	cmake --build --preset release
	ctest --preset release -L gst
	scripts/run-gst-pipeline.sh build/release

clean:
	rm -rf build
