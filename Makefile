# The README's two commands are `make run` and `make test`; the rest are helpers.
BUILD      ?= build
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?= -G Ninja
export TSAN_OPTIONS ?= halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp

.PHONY: deps build build-tsan test test-normal test-tsan run bundle-test bench clean

deps:
	scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

$(BUILD_TSAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_ARGS) -DWAVELANTERN_TSAN=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS)

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS)

test: test-normal test-tsan

# The application package in the foreground, until Ctrl-C; ARGS are links (paths or URLs) it plays.
run: build
	$(BUILD)/Wavelantern.app/wavelantern $(ARGS)

# One bundle file through the whole application host: make bundle-test BUNDLE=path/to/test.js
bundle-test: build
	@test -n "$(BUNDLE)" || { echo "usage: make bundle-test BUNDLE=path/to/test.js"; exit 2; }
	$(BUILD)/bundle_runner $(BUNDLE)

bench: build
	$(BUILD)/bench/wavelantern_bench

clean:
	rm -rf $(BUILD) $(BUILD_TSAN)
