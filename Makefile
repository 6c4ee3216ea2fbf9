# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DVYREL_WERROR=ON
ARGS ?=

.PHONY: all deps build run test test-asan test-tsan bench bench-chunked bench-slow bench-names fuzz fuzz-ci clean screenshots windows \
	test-windows windows-dist check-format tidy check-house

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

# Formatting, clang-tidy and the house rules (layers, widget units, function length) fail CI
# (scripts/check-code.sh).
check-format:
	bash scripts/check-code.sh format

tidy: build
	bash scripts/check-code.sh tidy $(BUILD_DIR)

check-house: build
	bash scripts/check-code.sh house $(BUILD_DIR)

# The Windows program cross-built with MinGW-w64: the window, tray, QR code and shortcut file in one
# static vyrel.exe. Qt, qrcodegen and libplist are built from Debian's sources once and cached
# (scripts/windows-deps.sh; VYREL_WINDOWS_DEPS_DIR moves the cache). `test-windows` runs it under Wine.
WINDOWS_BUILD_DIR ?= build-windows

windows: deps
	@mkdir -p $(WINDOWS_BUILD_DIR)
	JOBS=$(JOBS) bash scripts/windows-deps.sh > $(WINDOWS_BUILD_DIR)/windows-deps.txt
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release "-DVYREL_WINDOWS_DEPS=$$(paste -sd';' $(WINDOWS_BUILD_DIR)/windows-deps.txt)" \
		$(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

test-windows: windows
	tests/windows/run.sh $(WINDOWS_BUILD_DIR)

# Resident memory while and after 3,000 clients send uploads a byte at a time (bench/README.md).
bench-slow: build
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel python3 bench/slow_clients.py $(ARGS)
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel python3 bench/stalled_forms.py --forms 128
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel python3 bench/stalled_forms.py --forms 1024
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel python3 bench/stalled_forms.py --forms 1024 --part-bytes 61440

# The zip a Windows user unpacks and runs: dist/vyrel-<version>-windows-x64.zip and its .sha256.
windows-dist: windows
	bash scripts/windows-dist.sh $(WINDOWS_BUILD_DIR) dist

# What choosing a free name costs: a burst of 1,000 equal names against 1,000 distinct ones (bench/README.md).
bench-names: build
	$(BUILD_DIR)/vyrel_unique_names_bench $(ARGS)

# Chunked parallel uploads against one raw stream on loopback (bench/README.md).
bench-chunked: build
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel python3 bench/chunked_vs_raw.py $(ARGS)

# The whole suite again in sanitizer builds (build-asan, build-tsan); a finding fails the test it is in.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(abspath tests/sanitizers/lsan.supp) \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(abspath tests/sanitizers/tsan.supp)"

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DVYREL_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DVYREL_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The machine's limit (iperf3 on loopback, dd), uploads (raw, forms, many at once, chunked sessions, the page
# in headless Chromium), memory, live events and start-up, beside nginx, Node+busboy and dd; results in
# bench/README.md. BENCH_ARGS passes options to bench/run.py, e.g. BENCH_ARGS="--runs 7 --only limit,raw,multipart"
# or BENCH_ARGS="--compare /path/to/other/build/vyrel" (a second build in every section, interleaved).
BENCH_ARGS ?=
bench: build
	python3 bench/run.py $(BENCH_ARGS)

# Each fuzz target for FUZZ_SECONDS (default 180), with clang's libFuzzer and sanitizers; `fuzz-ci` is
# the bounded run CI makes (60 s each). Seeds: tests/fuzz/corpus/<target>/; findings: build-fuzz/.

FUZZ_SECONDS ?= 180
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S fuzz -B build-fuzz -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build-fuzz -j $(JOBS)
	cmake --build build-fuzz --target run_fuzz

# CI keeps each run's libFuzzer chatter in build-fuzz/fuzz.log and shows it only when a run fails.
FUZZ_CI_SECONDS ?= 60
fuzz-ci:
	@echo "[fuzz] every target for $(FUZZ_CI_SECONDS) s; log: build-fuzz/fuzz.log"
	@mkdir -p build-fuzz
	@if $(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_CI_SECONDS) > build-fuzz/fuzz.log 2>&1; then \
		grep -E '^Done [0-9]+ runs|Built target run_[a-z_]+_fuzz' build-fuzz/fuzz.log || true; \
	else \
		tail -n 80 build-fuzz/fuzz.log; exit 1; \
	fi

# The window's screenshots in docs/ (scripts/screenshots-desktop.sh: screenshot-light, -dark, -dark-en
# and the sharing page's screenshot-sharing-light and -dark-en), then the browser page's in
# docs/screenshots/, light and dark: chromium-phone-*, -phone320-*, -zoom200-* (375 px at 200 % zoom),
# -landscape-*, -desktop-*, -phone-both-ways-* (the both-ways card; Chromium) and webkit-phone-*
# (375×667), -phone320-*, -zoom200-*, -landscape-* (WebKit; needs webkit2gtk-driver and root, as its
# tests do).
screenshots: build
	bash scripts/screenshots-desktop.sh $(abspath $(BUILD_DIR))/vyrel
	VYREL_BIN=$(abspath $(BUILD_DIR))/vyrel VYREL_SHARING_HOST=$(abspath $(BUILD_DIR))/tests/vyrel_sharing_host \
		node tests/e2e/screenshots.mjs

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR) dist
