# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
# Line tables only (-g1): sanitizer reports and backtraces keep file and line, and the
# two test builds stay a third of the size of full debug information on disk.
DEBUG_FLAGS ?= -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG' -DCMAKE_C_FLAGS_RELWITHDEBINFO='-O2 -g1 -DNDEBUG'
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKBENCH_WERROR=ON $(DEBUG_FLAGS)

.PHONY: setup build test test-release test-sanitize test-fuzz demo bench clean

setup:
	@bash scripts/setup test

# Everything: the library, both programs, the Python module and every test binary.
build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=ON -DWORKBENCH_PYTHON=ON >/dev/null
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

# The libFuzzer targets (tests/fuzz), built with clang in a third build and each run
# for FUZZ_TIME seconds from its seed inputs; a crash or hang fails the target.
FUZZ_TIME ?= 20
test-fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEBUG_FLAGS) \
	  -DWORKBENCH_FUZZ=ON -DBUILD_TESTING=OFF -DWORKBENCH_PYTHON=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@for fuzzer in $(FUZZ_BUILD)/tests/fuzz/fuzz-*; do \
	  [ -f "$$fuzzer" ] && [ -x "$$fuzzer" ] || continue; \
	  name=$$(basename "$$fuzzer"); corpus=$(FUZZ_BUILD)/corpus/$$name; mkdir -p "$$corpus"; \
	  seeds=; [ -d tests/fuzz/corpus/$$name ] && seeds=tests/fuzz/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_TIME) s"; \
	  "$$fuzzer" -max_total_time=$(FUZZ_TIME) -timeout=10 -artifact_prefix=$(FUZZ_BUILD)/$$name- \
	    "$$corpus" $$seeds >$(FUZZ_BUILD)/$$name.log 2>&1 \
	    || { tail -40 $(FUZZ_BUILD)/$$name.log; exit 1; }; \
	done

test: test-release test-sanitize test-fuzz

# Only what the demo runs: the library and `multi-label`. A build folder that
# `make build` or `make test` configured keeps its tests and module switched on.
demo:
	@bash scripts/setup demo
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=OFF -DWORKBENCH_PYTHON=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target multi-label
	@bash scripts/demo $(BUILD)

# The neighbour-cache benchmarks, built only here: time and peak memory of the
# caches for every training set in ../shared/data (when that folder is there), and
# of the optimal local k on yeast and enron; evolutionary SMOTE on emotions and yeast.
bench: build
	@$(CXX) -std=c++17 -O2 -fopenmp -I. bench/knn-cache-bench.cpp $(BUILD)/libworkbench.a \
	  -lgsl -lopenblas -lm -o $(BUILD)/knn-cache-bench
	@$(BUILD)/knn-cache-bench
	@$(CXX) -std=c++17 -O2 -fopenmp -I. bench/local-k-bench.cpp $(BUILD)/libworkbench.a \
	  -lgsl -lopenblas -lm -o $(BUILD)/local-k-bench
	@$(BUILD)/local-k-bench
	@$(CXX) -std=c++17 -O2 -fopenmp -I. bench/evo-smote-bench.cpp $(BUILD)/libworkbench.a \
	  -lgsl -lopenblas -lm -o $(BUILD)/evo-smote-bench
	@$(BUILD)/evo-smote-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
