# The README's two commands are `make run` and `make test`; the rest are helpers.
BUILD      ?= build
BUILD_TSAN ?= build-tsan
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
# make fuzz: seconds per fuzz target (make test runs each over its corpus and a fixed count of inputs).
FUZZ_SECONDS ?= 300
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -G Ninja
export TSAN_OPTIONS ?= halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp
export ASAN_OPTIONS ?= detect_leaks=1 abort_on_error=0
export UBSAN_OPTIONS ?= halt_on_error=1 print_stacktrace=1
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/scripts/lsan.supp print_suppressions=0

.PHONY: deps build build-tsan build-asan build-fuzz test test-normal test-tsan test-asan test-fuzz fuzz run bundle-test bench clean

deps:
	scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

$(BUILD_TSAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_ARGS) -DWAVELANTERN_TSAN=ON

$(BUILD_ASAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_ARGS) -DWAVELANTERN_ASAN=ON

# clang: besides the fuzz targets, building this tree runs the lock annotations' check (-Wthread-safety).
$(BUILD_FUZZ)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(CMAKE_ARGS) -DWAVELANTERN_FUZZ=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS)

build-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

build-fuzz: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS)

# Allocation stacks unwound in full, so that they reach through the system's libraries, which have
# no frame pointers, and leak suppressions can match functions rather than whole libraries. The
# build runs programs of the tree too (it packages the samples with make-tone-file and lists each
# test executable's cases), so it needs the same; so do the fuzzers, which check for leaks too.
build-asan test-asan test-fuzz fuzz: export ASAN_OPTIONS := $(ASAN_OPTIONS) fast_unwind_on_malloc=0
test-asan: build-asan
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# Each fuzz target over its committed corpus plus a fixed count of new inputs.
test-fuzz: build-fuzz
	ctest --test-dir $(BUILD_FUZZ) --output-on-failure -j $(JOBS)

# The normal configuration is tested under AddressSanitizer and UndefinedBehaviorSanitizer rather than
# in a plain tree of its own, so that the whole run fits a 2-core CI machine; the plain optimised tree
# serves make run, make bench and make bundle-test (make test-normal still runs the suite there).
test: test-tsan test-asan test-fuzz

# Every fuzz target for FUZZ_SECONDS; what it finds stays under $(BUILD_FUZZ)/fuzz/found/.
fuzz: build-fuzz
	fuzz/run-all $(BUILD_FUZZ) $(FUZZ_SECONDS)

# The application package in the foreground, until Ctrl-C; ARGS are links (paths or URLs) it plays.
run: build
	$(BUILD)/Wavelantern.app/wavelantern $(ARGS)

# One bundle file through the whole application host: make bundle-test BUNDLE=path/to/test.js
bundle-test: build
	@test -n "$(BUNDLE)" || { echo "usage: make bundle-test BUNDLE=path/to/test.js"; exit 2; }
	$(BUILD)/bundle_runner $(BUNDLE)

# Every benchmark in one run, each figure printed with its same-run baseline (never part of make test).
bench: build
	bench/run-bench --build $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_TSAN) $(BUILD_ASAN) $(BUILD_FUZZ)
