# Quick start: `make demo` speaks a sample sentence, `make check` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
# One sanitizer build serves the unit tests and the fuzz targets: clang with
# ASan, UBSan and libFuzzer's coverage hooks.
ASAN_BUILD ?= build-asan
FUZZ_TIME ?= 60
CMAKE_FLAGS ?=
# The release build's type and whether it builds the unit tests too. CI
# (.ci/run) builds Release (the same code without debug information) and
# runs every unit test once, in the sanitizer build; the release build then
# runs the tests only it can run, those of the voice's data.
BUILD_TYPE ?= RelWithDebInfo
UNIT_TESTS ?= ON
# Ninja where it is installed (the set-up installs it): it starts a
# program's compilations before the libraries it links are linked.
GENERATOR ?= $(if $(shell command -v ninja),-G Ninja)
# The builds' programs take the C library's heap in huge pages where the
# system gives them on request: clang then compiles in a fifth less time
# (a third of the page faults and far fewer TLB misses). GCC has an
# allocator of its own and gains nothing.
BUILD_ENV = GLIBC_TUNABLES=glibc.malloc.hugetlb=1
# Every step says how long it took (scripts/timed); `make check` and
# .ci/run end with the list of steps and the total.
TIMED = scripts/timed
# The test suites labelled "waiting" (tavro_add_tests WAITING_SUITES) spend
# most of their time waiting on other programs, displays and timers, not
# working: a test run takes them in a pass of their own, WAIT_JOBS at once
# (more than the cores), beside the pass of the others, JOBS at once. The
# waiting pass's report follows the other's; the status is the first
# failure's.
WAIT_JOBS ?= $(shell echo $$(( 4 * $(JOBS) )))
CTEST_PASSES = log=$$(mktemp); \
  ctest --test-dir $(1) -L waiting -j $(WAIT_JOBS) --output-on-failure >"$$log" 2>&1 & waiting=$$!; \
  ctest --test-dir $(1) -LE waiting -j $(JOBS) --output-on-failure; first=$$?; \
  wait $$waiting; second=$$?; echo "The suites that wait:"; cat "$$log"; rm -f "$$log"; \
  exit $$(( first != 0 ? first : second ))

.PHONY: all setup build build-asan build-fuzz build-tsan demo check test test-asan tsan fuzz bench screenshots clean

all: build

setup:
	@$(TIMED) setup scripts/setup

$(BUILD)/CMakeCache.txt:
	cmake $(GENERATOR) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTAVRO_UNIT_TESTS=$(UNIT_TESTS) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	@$(BUILD_ENV) $(TIMED) "release build" cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build runs the unit tests and the end-to-end test; the
# voice's data comes from the release build, which is brought up to date
# first.
$(ASAN_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake $(GENERATOR) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTAVRO_FUZZ=ON \
	  -DTAVRO_VOICE_DATA_FROM=$(abspath $(BUILD))/voicedata $(CMAKE_FLAGS)

build-asan: build $(ASAN_BUILD)/CMakeCache.txt
	@$(BUILD_ENV) $(TIMED) "sanitizer build" cmake --build $(ASAN_BUILD) -j $(JOBS)

# The ThreadSanitizer build (clang, -fsanitize=thread): the test programs
# with suites that use threads (label "threads") and the libraries under
# them. Its programs, those the build runs too, run under scripts/tsan
# (its options and suppressions). None of them needs the voice's data, so
# it needs no release build; a target outside them that does (the voice
# library) takes it from the release build.
TSAN_BUILD ?= build-tsan
$(TSAN_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake $(GENERATOR) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTAVRO_TSAN=ON \
	  -DTAVRO_VOICE_DATA_FROM=$(abspath $(BUILD))/voicedata $(CMAKE_FLAGS)

build-tsan: $(TSAN_BUILD)/CMakeCache.txt
	@$(BUILD_ENV) $(TIMED) "thread sanitizer build" scripts/tsan cmake --build $(TSAN_BUILD) -j $(JOBS) \
	  --target tavro_thread_tests

tsan: build-tsan
	@$(TIMED) "thread sanitizer tests" scripts/tsan ctest --test-dir $(TSAN_BUILD) -L threads -j $(JOBS) \
	  --output-on-failure

# The fuzz targets alone (no release build needed).
build-fuzz: $(ASAN_BUILD)/CMakeCache.txt
	@$(BUILD_ENV) $(TIMED) "fuzz build" cmake --build $(ASAN_BUILD) -j $(JOBS) --target tavro_fuzzers

test: build
	@$(TIMED) "release tests" bash -c '$(call CTEST_PASSES,$(BUILD))'

test-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(TIMED) "sanitizer tests" bash -c '$(call CTEST_PASSES,$(ASAN_BUILD))'

demo: setup
	$(MAKE) build
	scripts/demo $(BUILD)

check:
	@$(TIMED) --steps sh -c '$(MAKE) setup && $(MAKE) test && $(MAKE) test-asan'

# Every libFuzzer target under ASan and UBSan, FUZZ_TIME seconds each, as
# many at once as there are cores.
fuzz: setup
	$(MAKE) build-fuzz
	@$(TIMED) "fuzzing" scripts/fuzz $(ASAN_BUILD) $(FUZZ_TIME)

bench: setup
	$(MAKE) build
	scripts/bench $(BUILD)

# Pictures of the windows under xvfb-run, in $(BUILD)/screenshots, each
# checked against its listed size.
screenshots: setup
	$(MAKE) build
	@$(TIMED) screenshots scripts/screenshots $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
