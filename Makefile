# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKBENCH_WERROR=ON

.PHONY: setup build test test-release test-sanitize test-fuzz demo bench clean

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-release: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# A second build under AddressSanitizer and UndefinedBehaviorSanitizer; the Python
# module is left out there (the interpreter is not built with the sanitizer runtime).
test-sanitize: setup
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DWORKBENCH_SANITIZE=ON -DWORKBENCH_PYTHON=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

test: test-release test-sanitize

demo: build
	@bash scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
