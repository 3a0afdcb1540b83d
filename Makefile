# Quick start: `make demo` speaks a sample sentence, `make check` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
CMAKE_FLAGS ?=

.PHONY: all setup build build-asan build-fuzz demo check test test-asan fuzz bench screenshots clean

all: build

setup:
	scripts/setup

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build runs the unit tests and the end-to-end test; the
# voice's data comes from the release build, which is brought up to date
# first.
$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_UNIT_TESTS_ONLY=ON \
	  -DTAVRO_VOICE_DATA_FROM=$(abspath $(BUILD))/voicedata $(CMAKE_FLAGS)

build-asan: build $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTAVRO_FUZZ=ON $(CMAKE_FLAGS)

build-fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tavro_fuzzers

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

demo: setup
	$(MAKE) build
	scripts/demo $(BUILD)

check: setup
	$(MAKE) test
	$(MAKE) test-asan

# Every libFuzzer target under ASan and UBSan, FUZZ_TIME seconds each.
fuzz: setup
	$(MAKE) build-fuzz
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_TIME)

bench: setup
	$(MAKE) build
	scripts/bench $(BUILD)

# Pictures of the windows under xvfb-run, in $(BUILD)/screenshots, each
# checked against its listed size.
screenshots: setup
	$(MAKE) build
	scripts/screenshots $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
