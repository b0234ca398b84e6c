# Kalvent: build, test and run through CMake and Ninja.
#
#   make run     build the window program and run it on the bundled example series
#   make test    build and run every test
#   make bench   build and run the benchmarks
#   make sanitize  build and run every test under AddressSanitizer and UBSan
#   make sanitize-thread  build and run every test under ThreadSanitizer
#   make fuzz    build the libFuzzer targets with clang++ and run each for FUZZ_TIME seconds
#
# Missing Debian packages are installed with apt-get when running as root; otherwise the
# exact apt-get command to run is printed.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_BENCH ?= build-bench
BUILD_FUZZ ?= build-fuzz
FUZZ_TIME  ?= 60
FUZZ_TARGETS := fuzz_list_read fuzz_format fuzz_formula fuzz_table fuzz_engine fuzz_facade fuzz_groups
JOBS       ?= 2
PACKAGES   := g++ cmake ninja-build libblas-dev libeigen3-dev libboost-math-dev pkgconf libgtest-dev libgmock-dev pybind11-dev python3-dev python3-numpy python3-pytest libmuparser-dev libcli11-dev nlohmann-json3-dev libcsv-dev gnuplot-nox python3-pandas python3-dask python3-distributed python3-pip python3-setuptools python3-wheel python3-venv python3-build python3-matplotlib jupyter-nbconvert python3-ipykernel
BENCH_PACKAGES := libbenchmark-dev
CERES_PACKAGE  := libceres-dev
CERES      ?= 1
FUZZ_PACKAGES  := clang libclang-rt-14-dev

.PHONY: all deps build test run bench sanitize sanitize-thread fuzz clean

all: build

# deps-check PACKAGES: install what is missing (root) or say how to.
define need_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -qq && apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "missing Debian packages; run:  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi
endef

deps:
	$(call need_packages,$(PACKAGES))

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds only the window program (not the test suite) and runs it.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kalvent-window
	cd examples && rm -f output && ../$(BUILD)/bin/kalvent-window
	@echo "examples/output: $$(wc -l < examples/output) lines"; head -n 5 examples/output

sanitize: deps
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVENT_SANITIZE=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# Fits on several threads (tests/engine/concurrent_fits_test.cpp and the report
# destination tests) and everything else, with the data races ThreadSanitizer sees fatal.
sanitize-thread: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVENT_SANITIZE_THREAD=ON
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS)

# Ceres Solver (libceres-dev) is optional: bench_fit compares with it when it is installed.
# Running as root, make bench installs it unless CERES=0; otherwise bench_fit runs without it.
# libceres-dev depends on ATLAS, whose installation makes ATLAS the system's libblas.so.3 and
# liblapack.so.3; the reference BLAS and LAPACK are selected again right after, so that
# Kalvent keeps its reference BLAS.
bench: deps
	$(call need_packages,$(BENCH_PACKAGES))
	@if [ "$(CERES)" != 0 ] && [ "$$(id -u)" = 0 ] && \
	  ! dpkg-query -W -f='$${Status}' $(CERES_PACKAGE) 2>/dev/null | grep -q "install ok installed"; then \
	  echo "installing $(CERES_PACKAGE) (only for the comparison in bench_fit)"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  if apt-get update -qq && apt-get install -y -qq $(CERES_PACKAGE) >/dev/null; then \
	    lib=/usr/lib/$$(gcc -print-multiarch); arch=$$(gcc -print-multiarch); \
	    for a in blas/libblas.so.3 blas/libblas.so lapack/liblapack.so.3 lapack/liblapack.so; do \
	      [ -e $$lib/$$a ] && update-alternatives --quiet --set $${a#*/}-$$arch $$lib/$$a; \
	    done; true; \
	  else echo "$(CERES_PACKAGE) could not be installed: bench_fit runs without Ceres"; fi; \
	fi
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVENT_TESTS=OFF -DKALVENT_BENCH=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@for b in $(BUILD_BENCH)/bin/bench_*; do echo "== $$b"; $$b; done

# Each target starts from its committed seeds (fuzz/corpus/<target>, read only) and keeps
# what it finds in $(BUILD_FUZZ)/corpus/<target>. A crash, a sanitizer report, a slow
# input (-timeout) or a memory blow-up (-rss_limit_mb) fails the run; the input is kept
# as $(BUILD_FUZZ)/<target>-crash-... for reproduction.
fuzz: deps
	$(call need_packages,$(FUZZ_PACKAGES))
	CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKALVENT_FUZZ=ON -DKALVENT_TESTS=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  echo "== $$t for $(FUZZ_TIME) s"; \
	  mkdir -p $(BUILD_FUZZ)/corpus/$$t; \
	  $(BUILD_FUZZ)/bin/$$t -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=4096 -print_final_stats=1 -artifact_prefix=$(BUILD_FUZZ)/$$t- \
	    $(BUILD_FUZZ)/corpus/$$t fuzz/corpus/$$t > $(BUILD_FUZZ)/$$t.log 2>&1 \
	    || { tail -n 60 $(BUILD_FUZZ)/$$t.log; echo "fuzzing $$t failed"; exit 1; }; \
	  grep -E '^(Done|stat::number_of_executed_units)' $(BUILD_FUZZ)/$$t.log; \
	done

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(BUILD_BENCH) $(BUILD_FUZZ) build-pip dist
