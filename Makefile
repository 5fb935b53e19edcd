# The two commands of the README, and the builds behind them.
#   make demo   converts the shipped sample and describes it
#   make test   installs what is missing, builds and runs every test suite
SHELL := /bin/bash
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all bootstrap build demo test test-unit test-fuzz test-tsan test-win32 bench clean

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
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

# The concurrency tests under ThreadSanitizer.
test-tsan: bootstrap
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMPFILTER_TSAN=ON -DBMPFILTER_TOOL=OFF
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -R Concurren

test: test-unit test-fuzz test-tsan
	@echo "make test: all suites passed"

bench: bootstrap
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DBMPFILTER_TESTS=OFF -DBMPFILTER_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@bash scripts/bench build/bench

clean:
	rm -rf build
