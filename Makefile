# Common commands.  Everything builds out of tree: build/ (normal),
# build-asan/ (address + undefined behaviour sanitizers), build-tsan/
# (thread sanitizer, for the lock-free queue), build-fuzz/ (libFuzzer,
# clang), build-bench/ (benchmarks).
#
# Each target first installs the Debian packages it needs and the machine
# lacks (tools/packages.txt, through tools/install-packages.sh): `make run`
# and `make build` only the compiler and the build tools, the test,
# sanitizer, fuzz and benchmark targets also the test frameworks.
# INSTALL=no names the missing packages without installing them.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
INSTALL ?= yes

# $(call packages,GROUPS): install the missing packages of GROUPS, naming
# the make command that needs them.
packages = @INSTALL=$(INSTALL) sh tools/install-packages.sh "make $(or $(MAKECMDGOALS),all)" $(1)
run_packages = run
test_packages = run test

.PHONY: all build test asan tsan fuzz bench bench-readme run format clean install uninstall deb

all: build

# The programs; the tests too when GoogleTest is installed.
build:
	$(call packages,$(run_packages))
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=AUTO
	$(CMAKE) --build build -j $(JOBS)

# BUILD_TESTS=ON: configuring fails when GoogleTest is missing, rather than
# running fewer tests.
test:
	$(call packages,$(test_packages))
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON
	$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

asan:
	$(call packages,$(test_packages))
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=asan -DBUILD_TESTS=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE no_asan

tsan:
	$(call packages,$(test_packages))
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=tsan -DBUILD_TESTS=ON
	$(CMAKE) --build build-tsan -j $(JOBS) --target tsan_tests
	cd build-tsan && ctest --output-on-failure -L tsan

# libFuzzer targets for every parser of outside text (clang), each run for
# FUZZ_SECONDS under the address and undefined-behaviour sanitizers.
FUZZ_SECONDS ?= 20
fuzz:
	$(call packages,$(test_packages))
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DSANITIZE=fuzz -DFUZZ_SECONDS=$(FUZZ_SECONDS) -DBUILD_TESTS=ON
	$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_targets
	cd build-fuzz && ctest --output-on-failure -L fuzz -j $(JOBS)

# The benchmark programs run one at a time (-j 1, whatever make was given);
# their figures end up in build-bench/bench-results.md, which bench-readme
# copies into docs/benchmarks.md.
bench:
	$(call packages,$(test_packages))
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

# Installs the programs, device.db and the transfer program, the manual
# pages, the bash completion and the docs under PREFIX, DESTDIR in front
# (for staging).  build/installed-files.txt lists every file installed, the
# DESTDIR included; uninstall removes exactly those, then the folders of
# kelmo's own that are left empty.
PREFIX ?= /usr/local
install: build
	$(CMAKE) -S . -B build -DCMAKE_INSTALL_PREFIX="$(PREFIX)"
	$(CMAKE) --build build -j $(JOBS)
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build
	awk -v d="$(DESTDIR)" '{ print d $$0 }' build/install_manifest.txt > build/installed-files.txt

uninstall:
	@test -f build/installed-files.txt || { echo "make uninstall: nothing was installed from build/ (no build/installed-files.txt)" >&2; exit 1; }
	@while IFS= read -r f; do rm -f -- "$$f"; done < build/installed-files.txt
	@sed -n 's|/share/doc/kelmo/README.md$$||p' build/installed-files.txt | while IFS= read -r p; do \
	  for d in share/kelmo share/doc/kelmo/docs share/doc/kelmo/data share/doc/kelmo; do \
	    rmdir -- "$$p/$$d" 2>/dev/null || true; \
	  done; \
	done
	@echo "removed the $$(wc -l < build/installed-files.txt) files of build/installed-files.txt"
	@rm -f build/installed-files.txt

# A Debian package, with CPack's DEB generator, into build-deb/package/:
# PREFIX /usr, all of Debian's hardening flags, stripped programs, the
# dependencies found by dpkg-shlibdeps; lintian checks it when installed.
deb:
	$(call packages,$(run_packages) deb)
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  $(CMAKE) -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DKELMO_DEB=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr
	$(CMAKE) --build build-deb -j $(JOBS)
	rm -f build-deb/package/*.deb
	cd build-deb && cpack -G DEB
	@if command -v lintian >/dev/null 2>&1; then lintian build-deb/package/*.deb; fi

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-deb
