# Vellora: `make run [FILE=...]` and `make test` do all set-up on a fresh Debian machine.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	@if [ ! -x "$(BUILD)/bin/vellora" ]; then \
	  echo "The application is not built yet: only the core library and its tests exist so far."; \
	  exit 1; \
	fi
	@"$(BUILD)/bin/vellora" $(FILE)

bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do echo "== $$(basename $$b)"; "$$b" $(BENCH_ARGS); done

clean:
	@rm -rf $(BUILD)
