# The two commands a newcomer needs: `make play` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
GAME       := $(BUILD)/app/zarnok-prime
EDITOR     := $(BUILD)/editor/zarnok-editor

.PHONY: all deps build resources play edit test test-normal test-asan test-tsan bench fuzz clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

resources: build
	@if cmake --build $(BUILD) --target help | grep -q '^resources:'; then \
	  cmake --build $(BUILD) --target resources; fi

play: resources
	@if [ -x $(GAME) ]; then exec $(GAME); \
	else echo "make play: everything is built, but the game program does not exist yet, so the game cannot start."; fi

edit: resources
	@if [ -x $(EDITOR) ]; then exec $(EDITOR); \
	else echo "make edit: everything is built, but the editor program does not exist yet."; fi

test: test-normal test-asan

test-normal: resources
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 || \
	  { bash scripts/show-failures $(BUILD); exit 1; }

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNOK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@if cmake --build $(ASAN_BUILD) --target help | grep -q '^resources:'; then \
	  cmake --build $(ASAN_BUILD) --target resources; fi
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 || \
	  { bash scripts/show-failures $(ASAN_BUILD); exit 1; }

bench: build
	@for b in $(BUILD)/bench/bench-*; do [ -x "$$b" ] && "$$b"; done; true

# The threaded network transport under ThreadSanitizer.
test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target net_tests
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/net/net_tests

# Coverage-guided fuzzing with clang's libFuzzer: every fuzz target at once, each for
# FUZZ_SECONDS (or FUZZ_RUNS executions), on its seeds and what earlier runs found. An input
# that fails is kept in build-fuzz/crashes/<target>/ and fails the run.
FUZZ_SECONDS ?= 60
FUZZ_LIMIT   := $(if $(FUZZ_RUNS),-runs=$(FUZZ_RUNS),-max_total_time=$(FUZZ_SECONDS))
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNOK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@failed=0; pids=; \
	for seeds in fuzz/corpus/*/; do \
	  name=$$(basename $$seeds); \
	  mkdir -p build-fuzz/corpus/$$name build-fuzz/crashes/$$name; \
	  build-fuzz/fuzz/fuzz-$$name $(FUZZ_LIMIT) -timeout=20 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/crashes/$$name/ build-fuzz/corpus/$$name $$seeds \
	    >build-fuzz/fuzz-$$name.log 2>&1 & pids="$$pids $$!:$$name"; \
	done; \
	for p in $$pids; do \
	  if wait $${p%%:*}; then \
	    echo "fuzz-$${p#*:}: $$(grep -h '^stat::number_of_executed_units' build-fuzz/fuzz-$${p#*:}.log | tr -dc 0-9) runs, nothing found"; \
	  else failed=1; echo "fuzz-$${p#*:}: FAILED (build-fuzz/fuzz-$${p#*:}.log)"; tail -n 40 build-fuzz/fuzz-$${p#*:}.log; fi; \
	done; \
	exit $$failed

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-tsan
