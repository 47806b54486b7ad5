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
	  echo "The vellora program is missing from the build tree: run make build and read its errors."; \
	  exit 1; \
	fi
	@"$(BUILD)/bin/vellora" $(FILE)

bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do echo "== $$(basename $$b)"; "$$b" $(BENCH_ARGS); done

clean:
	@rm -rf $(BUILD)

# Fuzzing: the image decoders, the slider texts, node descriptions and
# variable-input orders, the value-type readers, the flattening of graph
# snapshots, the project-file readers, batch validation's sorting of files
# and the batch output names under libFuzzer with ASan and UBSan,
# built with clang in $(FUZZ_BUILD), each run for FUZZ_SECONDS from the seeds in
# tests/data/fuzz/<target> (the run's findings collect in $(FUZZ_BUILD)/corpus).
# Memory may reach the pixel memory of the largest allowed image (4 GiB) and
# no single allocation more than that.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?= ReadPNG ReadJPEG ReadTIFF ReadImageBuffer ResourceStore PrecisionSlider XmlNode VariableInputOrder \
  ValueTypes ApplyGroups XmlGraphState FileManager BatchFileKind NameBuilder
.PHONY: fuzz
fuzz:
	@bash tools/install-deps.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVELLORA_FUZZ=ON -DVELLORA_BUILD_BENCH=OFF
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vellora_fuzzers
	@set -e; for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t ($(FUZZ_SECONDS) s)"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts; \
	  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=12288 \
	    -malloc_limit_mb=4200 -max_len=262144 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/ \
	    $(FUZZ_BUILD)/corpus/$$t tests/data/fuzz/$$t; \
	done
