# The two commands for people: `make demo` (the launcher run as a player would, with what it
# leaves behind) and `make test` (all test tiers). Everything they need is installed and built by
# the targets below.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
WIN64 := $(BUILD)/win64
NATIVE := $(BUILD)/native

.PHONY: all deps configure build test test-native test-win test-e2e demo screenshots format clean

all: build

deps:
	@bash scripts/bootstrap-deps.sh

$(WIN64)/build.ninja: | deps
	cmake -S . -B $(WIN64) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake

$(NATIVE)/build.ninja: | deps
	cmake -S . -B $(NATIVE) -G Ninja

configure: $(WIN64)/build.ninja $(NATIVE)/build.ninja

build: deps configure
	cmake --build $(WIN64) -j $(JOBS)
	cmake --build $(NATIVE) -j $(JOBS)

test: build
	@bash scripts/run-tests.sh $(JOBS)

test-native: build
	ctest --test-dir $(NATIVE) -L native --output-on-failure -j $(JOBS)

test-win: build
	ctest --test-dir $(WIN64) -L win --output-on-failure -j $(JOBS)

test-e2e: build
	ctest --test-dir $(NATIVE) -L e2e --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh

screenshots: build
	@bash scripts/screenshots.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf $(BUILD)
