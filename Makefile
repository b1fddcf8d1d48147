# Set-up and build on a fresh Debian machine: missing build packages are installed with apt-get
# when run as root; otherwise the exact apt-get line is printed and make stops.
PACKAGES := cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libcpp-httplib-dev libmosquitto-dev pybind11-dev python3-dev
# Packages only the tests use (ser2net: the bus through a serial device server; chromium: the live
# page in a headless browser; mosquitto: the MQTT broker of the fleet tests). make test installs the missing ones when run as root; otherwise, or
# when they cannot be had, their tests skip.
TEST_PACKAGES := ser2net chromium mosquitto
# The fuzz targets need clang with libFuzzer (in the compiler-rt package).
FUZZ_PACKAGES := clang libclang-rt-dev
# The clang build of the suites (PRESET=clang), make tidy and make format-check: clang 14's tools.
CLANG_PACKAGES := clang-14
TIDY_PACKAGES := clang-tidy-14
FORMAT_PACKAGES := clang-format-14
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
# make tidy: the folders of the project's own sources it checks (each .cpp that the build folder's
# compile_commands.json knows; the headers of these folders with them).
TIDY_DIRS ?= src apps

.PHONY: all deps test-deps fuzz-deps tidy-deps format-deps configure build test demo install sanitize fuzz \
  tidy format format-check clean

all: build

deps: WANTED = $(PACKAGES) $(if $(filter clang,$(PRESET)),$(CLANG_PACKAGES))
fuzz-deps: WANTED = $(PACKAGES) $(FUZZ_PACKAGES)
tidy-deps: WANTED = $(TIDY_PACKAGES)
format-deps: WANTED = $(FORMAT_PACKAGES)
deps fuzz-deps tidy-deps format-deps:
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

# make demo PUBLISH=mqtt://127.0.0.1/lab: the demo's batch published to that broker (docs/fleet.md).
demo: build
	./$(BUILD_DIR)/bin/ostrel demo $(if $(PUBLISH),--publish $(PUBLISH))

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

# The checks of .clang-tidy over TIDY_DIRS, with the compile commands of PRESET's build folder
# (configured when it is not; nothing is built). Any finding fails.
tidy: tidy-deps configure
	run-clang-tidy-14 -p $(BUILD_DIR) -quiet -j $(JOBS) \
	  '^$(CURDIR)/($(subst $(eval) ,|,$(strip $(TIDY_DIRS))))/.*\.cpp$$'

format: format-deps
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

# Fails, naming each file and line, where clang-format 14 would lay out the code otherwise.
format-check: format-deps
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run -Werror

clean:
	rm -rf build build-asan build-tsan build-clang build-fuzz
