# The two commands of the README, and the builds behind them.
#   make demo   converts the shipped sample and describes it
#   make test   installs what is missing, builds and runs every test suite
SHELL := /bin/bash
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all bootstrap bootstrap-build build demo test test-unit test-fuzz test-tsan test-win32 test-win64 package test-package bench bench-tool clean

all: build

bootstrap:
	@bash scripts/bootstrap

# The release build and the demo need only the build's own packages.
bootstrap-build:
	@bash scripts/bootstrap --demo

# One release build for make build, make demo and make package.
build: bootstrap-build
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release -DBMPFILTER_TESTS=OFF
	cmake --build build/release -j $(JOBS)

demo: build
	@bash scripts/demo build/release

# Unit and integration tests under AddressSanitizer and UBSan.
test-unit: bootstrap
	cmake -S . -B build/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBMPFILTER_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# Short runs of every libFuzzer target.
test-fuzz: bootstrap
	cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DBMPFILTER_FUZZ=ON -DBMPFILTER_SANITIZE=ON -DBMPFILTER_TESTS=OFF -DBMPFILTER_TOOL=OFF
	cmake --build build/fuzz -j $(JOBS)
	ctest --test-dir build/fuzz --output-on-failure -j $(JOBS)

# The concurrency tests under ThreadSanitizer: only their targets and what
# they link are built (tests/CMakeLists.txt lists them).
test-tsan: bootstrap
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMPFILTER_TSAN=ON -DBMPFILTER_TOOL=ON
	cmake --build build/tsan -j $(JOBS) --target concurrency_tests
	ctest --test-dir build/tsan --output-on-failure -R Concurren

# The Windows modules, 32-bit (mingw-w64 i686) and 64-bit (x86_64): the same
# suite under Wine of that width, with a prefix of its own inside the build
# folder (the toolchain file's emulator).
WIN_TOOLCHAIN_32 := cmake/mingw-i686.cmake
WIN_TOOLCHAIN_64 := cmake/mingw-x86_64.cmake
# Expanded in the recipe, where $* is the width.
WIN_ENV = WINEPREFIX=$(CURDIR)/build/win$*/wineprefix WINEDEBUG=-all
test-win32 test-win64: test-win%:
	@bash scripts/bootstrap --win$*
	cmake -S . -B build/win$* $(GEN) -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN_$*) -DCMAKE_BUILD_TYPE=Debug
	@mkdir -p build/win$* && $(WIN_ENV) wineboot --init >/dev/null 2>&1 || true
	$(WIN_ENV) cmake --build build/win$* -j $(JOBS)
	$(WIN_ENV) ctest --test-dir build/win$* --output-on-failure -j $(JOBS)

# The Debian package, for /usr, from the release build itself: the tree
# installs relative to its prefix, so the build make build and make demo use
# is packaged as it is (cmake/Package.cmake).
package: bootstrap build
	cd build/release && cpack -G DEB
	@ls build/release/packages/*.deb

# The package unpacked with dpkg -x: its bmptool, man page and hosts built against it.
test-package: package
	cmake -DPACKAGE=$$(ls -t build/release/packages/bmpfilter_*.deb | head -1) \
	  -DWORK=$(CURDIR)/build/release/package-check -DSOURCE=$(CURDIR)/tests/consumer \
	  -DSAMPLE=$(CURDIR)/samples/landscape-rle8.bmp -DC_COMPILER=cc \
	  -P tests/package_check.cmake

test: test-unit test-fuzz test-tsan test-package
	@if bash scripts/bootstrap --win32; then $(MAKE) --no-print-directory test-win32; \
	else echo "make test: NOTICE: the mingw-w64 i686 toolchain or Wine cannot be installed here; the 32-bit Windows suite was SKIPPED" >&2; fi
	@if bash scripts/bootstrap --win64; then $(MAKE) --no-print-directory test-win64; \
	else echo "make test: NOTICE: the mingw-w64 x86_64 toolchain or 64-bit Wine cannot be installed here; the 64-bit Windows suite was SKIPPED" >&2; fi
	@echo "make test: all suites passed"

bench: bootstrap
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DBMPFILTER_TESTS=OFF -DBMPFILTER_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@bash scripts/bench build/bench

# Whole processes: bmptool beside Pillow, ImageMagick and each job's floor.
bench-tool: bootstrap
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DBMPFILTER_TESTS=OFF -DBMPFILTER_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	/usr/bin/python3 bench/tool_bench.py --build build/bench

clean:
	rm -rf build
