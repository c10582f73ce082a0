# make run   - install what is missing, build, start Tarvix (the emulated device when none is attached)
# make test  - install what is missing, build, run every test
# make test SANITIZE=address|thread   - the same in a sanitizer build of its own
# make package - build the Debian package of tarvix and tarvixctl (build/tarvix_VERSION_ARCH.deb)
# make bench - build and run the benchmarks
# make fuzz  - build the libFuzzer targets with clang and run each for FUZZ_SECONDS (20)

SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR := build$(if $(SANITIZE),-$(SANITIZE),)
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 20

.PHONY: all deps configure build run test package bench fuzz clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD_DIR)/build.ninja:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARVIX_SANITIZE=$(SANITIZE) >/dev/null

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The package is made from the build above, with what cmake --install puts in place.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Figures are taken from a Release build of their own.
bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash scripts/bench.sh build-bench

# Its own clang build with libFuzzer, ASan and UBSan; new inputs stay in build-fuzz.
fuzz: deps
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf build build-address build-thread build-bench build-fuzz
