# Convenience targets around the CMake build.
#   make run    build, then run the three example programs
#   make test   build and run all tests, then again with ASan + UBSan
#   make bench  install ARPACK, Spectra and gnuplot, then run the benchmark
#               in bench/ (long: tens of minutes; make test does not run it),
#               then the Python one (make bench-python) and the distributed one
#               in petsc/bench/ against SLEPc
#               BENCH_PART=threads: only the thread-count part (bench/threads.md);
#               BENCH_PART=many: only the hundreds-of-lowest part against
#               ARPACK and Spectra (bench/many_results.md; long: up to 600 s
#               per solver and run);
#               BENCH_PART=peers: all but those two parts;
#               BENCH_THREADS_ARGS=--quick: the thread-count part with short runs
#               BENCH_MANY_ARGS=--quick: the hundreds-of-lowest part on small
#               problems (a minute or two)
#   make fuzz   build the libFuzzer target of the varnel-eigs reader with
#               clang and run it for FUZZ_SECONDS (default 60) on a corpus
#               seeded from tests/data (make test does not run it)
#   make bench-shift-invert  only the shift-invert and generalized part
#   make clean  remove the build trees

BUILD_DIR := build
ASAN_DIR  := build-asan
JOBS      ?= $(shell nproc)
PROGRAMS  := spectrum_lowest spectrum_fixed spectrum_hermitian

# Packages for the tests of the parts beyond the library, one line each.
TEST_PACKAGES :=
TEST_PACKAGES += pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest
TEST_PACKAGES += pkgconf zlib1g-dev
TEST_PACKAGES += libpetsc-real-dev libpetsc-complex-dev libopenmpi-dev openmpi-bin

.DEFAULT_GOAL := run
.PHONY: deps build run test test-asan bench bench-shift-invert fuzz clean

deps:
	bash scripts/install-deps.sh libeigen3-dev $(TEST_PACKAGES)

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@set -e; for p in $(PROGRAMS); do \
	    echo "== $$p"; ./$(BUILD_DIR)/examples/$$p; \
	done

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)
	$(MAKE) test-asan

# The same tests in a Debug build with AddressSanitizer, LeakSanitizer and
# UBSan; any report fails the test that triggered it.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 \
	UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS)

# Each peer is installed on its own, so that one that cannot be installed
# is only left out of the benchmark (with a message), not the whole run.
BENCH_DIR := build-bench
BENCH_PART ?= all
bench: deps
	@bash scripts/install-deps.sh libarpack2-dev || echo "bench: libarpack2-dev could not be installed: ARPACK is skipped"
	@bash scripts/install-deps.sh libeigen3-dev libspectra-dev || echo "bench: libspectra-dev could not be installed: Spectra is skipped"
	@bash scripts/install-deps.sh gnuplot-nox || echo "bench: gnuplot-nox could not be installed: no plot"
	cmake -S bench -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j$(JOBS)
	@if [ "$(BENCH_PART)" = all ] || [ "$(BENCH_PART)" = peers ]; then \
	    ./$(BENCH_DIR)/varnel_bench bench/results $(BENCH_PROBLEMS) || exit 1; \
	    if command -v gnuplot >/dev/null; then \
	        gnuplot -e "data='bench/results.dat'; out='bench/results.png'" bench/plot.gp; \
	    else echo "bench: gnuplot missing, bench/results.png not drawn"; fi; \
	    $(MAKE) bench-shift-invert || exit 1; \
	    $(MAKE) bench-python || exit 1; \
	    bash petsc/bench/run.sh $(JOBS) || exit 1; \
	fi
	@if [ "$(BENCH_PART)" = all ] || [ "$(BENCH_PART)" = many ]; then \
	    ./$(BENCH_DIR)/varnel_bench_many bench/many_results.md $(BENCH_MANY_ARGS) || exit 1; \
	fi
	@if [ "$(BENCH_PART)" = all ] || [ "$(BENCH_PART)" = threads ]; then \
	    ./$(BENCH_DIR)/varnel_bench_threads bench/threads $(BENCH_THREADS_ARGS); \
	fi

# varnel.eigsh against scipy.sparse.linalg.eigsh (python/bench/results.md);
# PYTHON_BENCH_PROBLEMS="heisenberg-16 laplace2d-100" picks problems.
.PHONY: bench-python
bench-python: build
	OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PYTHONPATH=$(BUILD_DIR)/python \
	    /usr/bin/python3 python/bench/bench_eigsh.py $(PYTHON_BENCH_PROBLEMS)

# Shift-invert and the generalized problem against Spectra and SciPy, on its
# own: make bench-shift-invert SHIFT_INVERT_SIZES="anderson 20 fe 300 257".
SHIFT_INVERT_SIZES ?= anderson 20 fe 300 257
bench-shift-invert: deps
	@bash scripts/install-deps.sh libeigen3-dev libspectra-dev || echo "bench: libspectra-dev could not be installed: Spectra is skipped"
	@bash scripts/install-deps.sh python3-scipy || echo "bench: python3-scipy could not be installed: SciPy is skipped"
	cmake -S bench -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j$(JOBS) --target varnel_shift_invert_bench
	mkdir -p $(BENCH_DIR)/shift-invert-data
	./$(BENCH_DIR)/varnel_shift_invert_bench bench/shift_invert_results.md $(BENCH_DIR)/shift-invert-data $(SHIFT_INVERT_SIZES)
	@if /usr/bin/python3 -c "import scipy" 2>/dev/null; then \
	    /usr/bin/python3 bench/shift_invert_scipy.py $(BENCH_DIR)/shift-invert-data bench/shift_invert_results.md; \
	else echo "bench: SciPy missing, its rows are left out"; fi

# The reader of varnel-eigs under libFuzzer, with ASan and UBSan; a crash or
# a broken invariant leaves its input in $(FUZZ_DIR) as crash-*.
FUZZ_DIR     := build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	bash scripts/install-deps.sh clang-14 libclang-rt-14-dev libeigen3-dev
	cmake -S fuzz -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_DIR) -j$(JOBS)
	mkdir -p $(FUZZ_DIR)/corpus
	cp tests/data/good/*.mtx tests/data/bad/*.mtx $(FUZZ_DIR)/corpus/
	cd $(FUZZ_DIR) && ./reader_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	    -rss_limit_mb=2048 corpus

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR) $(FUZZ_DIR) build-bench-mpi
