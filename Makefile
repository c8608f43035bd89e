# Convenience targets around the CMake build.
#   make run    build, then run the three example programs
#   make test   build and run all tests, then again with ASan + UBSan
#   make clean  remove the build trees

BUILD_DIR := build
ASAN_DIR  := build-asan
JOBS      ?= $(shell nproc)
PROGRAMS  := spectrum_lowest spectrum_fixed spectrum_hermitian

.DEFAULT_GOAL := run
.PHONY: deps build run test test-asan clean

deps:
	bash scripts/install-deps.sh libeigen3-dev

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

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
