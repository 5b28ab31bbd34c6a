# The two commands for people: `make demo` (the launcher run as a player would, with what it
# leaves behind) and `make test` (all test tiers). Everything they need is installed and built by
# the targets below.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
WIN64 := $(BUILD)/win64
NATIVE := $(BUILD)/native
# The fuzz tree: the native tree built with clang and libFuzzer (fuzz/).
FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
# Fuzz targets run at once by `make fuzz`; `make test` runs them one after the other.
FUZZ_PARALLEL ?= 1

.PHONY: all deps configure build build-fuzz test test-native test-win test-e2e fuzz demo screenshots format \
	format-check check-includes lint clean

all: build

deps:
	@bash scripts/bootstrap-deps.sh

$(WIN64)/build.ninja: | deps
	cmake -S . -B $(WIN64) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake

$(NATIVE)/build.ninja: | deps
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize

$(FUZZ)/build.ninja: | deps
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVEV_FUZZ=ON \
		-DCMAKE_BUILD_TYPE=Fuzz

configure: $(WIN64)/build.ninja $(NATIVE)/build.ninja $(FUZZ)/build.ninja

build: deps configure
	cmake --build $(WIN64) -j $(JOBS)
	cmake --build $(NATIVE) -j $(JOBS)

build-fuzz: deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

# The static checks come first: they take seconds (lint a few minutes on two cores) and a
# finding there is cheaper to read than a failed test tier.
test: build build-fuzz format-check check-includes lint
	@bash scripts/run-tests.sh $(JOBS)

test-native: build
	ctest --test-dir $(NATIVE) -L native --output-on-failure -j $(JOBS)

test-win: build
	ctest --test-dir $(WIN64) -L win --output-on-failure -j $(JOBS)

test-e2e: build
	ctest --test-dir $(NATIVE) -L e2e --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each; fails on any crash, hang, leak or sanitizer report.
fuzz: build-fuzz
	@bash scripts/run-fuzzers.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

demo: build
	@bash scripts/demo.sh

screenshots: build
	@bash scripts/screenshots.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

# Every tracked C/C++ file as .clang-format lays it out (`make format` rewrites the others).
format-check:
	@bash scripts/check-format.sh

# The update pipeline's stages include one way down, and no units of launcher/ include each other.
check-includes:
	@python3 scripts/check-includes.py

# clang-tidy (.clang-tidy) over the project's files of both trees' compile databases.
lint: build
	@bash scripts/lint.sh $(JOBS)

clean:
	rm -rf $(BUILD)
