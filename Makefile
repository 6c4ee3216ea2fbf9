# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DVYREL_WERROR=ON
ARGS ?=

.PHONY: all deps build run test bench fuzz clean screenshots

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/vyrel $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Uploads, memory, live events and start-up against nginx, Node+busboy and dd; results in bench/README.md.
# BENCH_ARGS passes options to bench/run.py, e.g. BENCH_ARGS="--runs 7 --only raw,multipart".
BENCH_ARGS ?=
bench: build
	python3 bench/run.py $(BENCH_ARGS)

# Each fuzz target for FUZZ_SECONDS (default 180), with clang's libFuzzer and sanitizers.
FUZZ_SECONDS ?= 180
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S fuzz -B build-fuzz -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build-fuzz -j $(JOBS)
	cmake --build build-fuzz --target run_multipart_fuzz
	cmake --build build-fuzz --target run_naming_fuzz

# The browser page's screenshots in docs/screenshots/ (phone and desktop, light and dark).
screenshots: build
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel node tests/e2e/screenshots.mjs

clean:
	rm -rf $(BUILD_DIR)
