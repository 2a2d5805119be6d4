# Common commands.  Everything builds out of tree: build/ (normal),
# build-asan/ (address + undefined behaviour sanitizers), build-tsan/
# (thread sanitizer, for the lock-free queue), build-fuzz/ (libFuzzer,
# clang), build-bench/ (benchmarks).
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all build test asan tsan fuzz bench bench-readme run format clean

all: build

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=asan
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE no_asan

tsan:
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=tsan
	$(CMAKE) --build build-tsan -j $(JOBS) --target tsan_tests
	cd build-tsan && ctest --output-on-failure -L tsan

# libFuzzer targets for every parser of outside text (clang), each run for
# FUZZ_SECONDS under the address and undefined-behaviour sanitizers.
FUZZ_SECONDS ?= 20
fuzz:
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DSANITIZE=fuzz -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_targets
	cd build-fuzz && ctest --output-on-failure -L fuzz -j $(JOBS)

# The benchmark programs run one at a time (-j 1, whatever make was given);
# their figures end up in build-bench/bench-results.md, which bench-readme
# copies into the README's benchmark section.
bench:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON
	$(CMAKE) --build build-bench -j $(JOBS)
	$(CMAKE) --build build-bench --target run_benchmarks -j 1
	$(CMAKE) --build build-bench --target bench_results -j 1

bench-readme:
	$(CMAKE) --build build-bench --target bench_readme -j 1

# Builds kelmo and starts it on the simulated PDP-11 (COM2 is wired to it
# unless KELMO_COM2 says otherwise).  Leave with ALT-X.
run: build
	./build/bin/kelmo $(ARGS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
