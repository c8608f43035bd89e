# Convenience targets around the CMake build.
#   make run    build, then run the three example programs
#   make test   build and run all tests, then again with ASan + UBSan
#   make bench  install ARPACK, Spectra and gnuplot, then run the benchmark
#               in bench/ (long: tens of minutes; make test does not run it),
#               then the Python one (make bench-python)
#   make clean  remove the build trees

BUILD_DIR := build
ASAN_DIR  := build-asan
JOBS      ?= $(shell nproc)
PROGRAMS  := spectrum_lowest spectrum_fixed spectrum_hermitian
# Packages for the tests of the parts beyond the library, one line each.
TEST_PACKAGES :=
TEST_PACKAGES += pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest

# Packages the tests need beyond the build's; one line per part.
TEST_PACKAGES += pkgconf

.DEFAULT_GOAL := run
.PHONY: deps build run test test-asan bench clean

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
bench: deps
	@bash scripts/install-deps.sh libarpack2-dev || echo "bench: libarpack2-dev could not be installed: ARPACK is skipped"
	@bash scripts/install-deps.sh libeigen3-dev libspectra-dev || echo "bench: libspectra-dev could not be installed: Spectra is skipped"
	@bash scripts/install-deps.sh gnuplot-nox || echo "bench: gnuplot-nox could not be installed: no plot"
	cmake -S bench -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j$(JOBS)
	./$(BENCH_DIR)/varnel_bench bench/results $(BENCH_PROBLEMS)
	@if command -v gnuplot >/dev/null; then \
	    gnuplot -e "data='bench/results.dat'; out='bench/results.png'" bench/plot.gp; \
	else echo "bench: gnuplot missing, bench/results.png not drawn"; fi
	$(MAKE) bench-python

# varnel.eigsh against scipy.sparse.linalg.eigsh (python/bench/results.md);
# PYTHON_BENCH_PROBLEMS="heisenberg-16 laplace2d-100" picks problems.
.PHONY: bench-python
bench-python: build
	OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PYTHONPATH=$(BUILD_DIR)/python \
	    /usr/bin/python3 python/bench/bench_eigsh.py $(PYTHON_BENCH_PROBLEMS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR)
