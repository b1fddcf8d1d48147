# Set-up and build on a fresh Debian machine: missing build packages are installed with apt-get
# when run as root; otherwise the exact apt-get line is printed and make stops.
PACKAGES := cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libcpp-httplib-dev pybind11-dev python3-dev
# Packages only the tests use (ser2net: the bus through a serial device server; chromium: the live
# page in a headless browser). make test installs the missing ones when run as root; otherwise, or
# when they cannot be had, their tests skip.
TEST_PACKAGES := ser2net chromium
# The fuzz targets need clang with libFuzzer (in the compiler-rt package).
FUZZ_PACKAGES := clang libclang-rt-dev
# make fuzz: seconds for each fuzz target; FUZZ_TOTAL (seconds for all together) overrides it.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
PRESET ?= default
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# make install: where the program (PREFIX/bin/ostrel), the libraries, headers and package files go;
# DESTDIR, when given, is put in front of every path (staging for a package).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps test-deps fuzz-deps configure build test demo install sanitize fuzz clean format

all: build

deps: WANTED = $(PACKAGES)
fuzz-deps: WANTED = $(PACKAGES) $(FUZZ_PACKAGES)
deps fuzz-deps:
	@missing=""; for p in $(WANTED); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing || exit 1; \
	  else \
	    echo "Missing build packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

test-deps:
	@missing=""; for p in $(TEST_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing test packages:$$missing"; \
	    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; } || \
	      echo "Could not install$$missing: the tests that need them skip"; \
	  else \
	    echo "Test packages missing (the tests that need them skip). As root:"; \
	    echo "  apt-get update && apt-get install -y$$missing"; \
	  fi; \
	fi

$(BUILD_DIR)/build.ninja: | deps
	cmake --preset $(PRESET)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build test-deps
	ctest --preset $(PRESET) -j $(JOBS)

demo: build
	./$(BUILD_DIR)/bin/ostrel demo

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The libFuzzer targets of fuzz/ (clang, build-fuzz), each for FUZZ_SECONDS on top of its corpus.
fuzz: fuzz-deps
	@[ -f build-fuzz/build.ninja ] || cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TOTAL=$(FUZZ_TOTAL) fuzz/run build-fuzz $(FUZZ_TARGETS)

# Both sanitizer builds, as CI runs them.
sanitize:
	$(MAKE) test PRESET=asan
	$(MAKE) test PRESET=tsan

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz
