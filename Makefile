# Quick start: `make demo` builds cmdrunner and runs it on an example;
# `make test` builds everything and runs every test, once in the normal build
# and once under AddressSanitizer and UndefinedBehaviorSanitizer; `make fuzz`
# runs each libFuzzer harness for FUZZ_SECONDS; `make bench` measures cmdrunner
# against the machine's limits (about six minutes); `make install-test` (root,
# CI) installs the package and checks it through pkexec. All install the
# Debian packages they need first.

BUILD ?= build
CMAKE_FLAGS ?=
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
DEPS := cmake ninja-build g++ pkg-config libxml2-dev libgtest-dev libbenchmark-dev python3
# sd-bus, for the cmdrunner service and cmdrunner-ask; a dbus-daemon for the
# test that runs both on a private bus.
DEPS += libsystemd-dev dbus-daemon
# The Python client's tests, its type check, and its offline pip install into a
# fresh virtual environment.
DEPS += python3-pytest mypy python3-venv python3-pip python3-setuptools python3-wheel
# Man page checks (col for their plain text) and the Debian package (dpkg-shlibdeps, file, lintian, xmllint).
DEPS += man-db groff-base bsdextrautils dpkg-dev file lintian libxml2-utils
# A JavaScript engine that evaluates the shipped polkit rules as polkitd does.
DEPS += nodejs
# A syslog daemon for the test that reads cmdrunner's lines back from a real
# one (tests/syslog/rsyslogd_check.sh starts its own, in a private /dev).
# Installing it must not start the machine's: where the machine has no
# policy-rc.d, one that denies every start stands for the install.
SERVICE_DEPS := rsyslog
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_DEPS := clang-14 libclang-rt-14-dev llvm-14
# Stop at the first finding, and say where it is.
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: all deps fuzz-deps build build-sanitizers build-fuzz demo test test-sanitizers fuzz bench package \
        install-test bench-service clean

all: build

deps:
	@missing=""; \
	for p in $(DEPS) $(SERVICE_DEPS); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages, their services not started:$$missing"; \
	  policy=/usr/sbin/policy-rc.d; ours=""; \
	  if [ ! -e $$policy ]; then \
	    printf '#!/bin/sh\nexit 101\n' | $(SUDO) tee $$policy >/dev/null && $(SUDO) chmod 755 $$policy && ours=1; \
	  fi; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; status=$$?; \
	  if [ -n "$$ours" ]; then $(SUDO) rm -f $$policy; fi; \
	  exit $$status; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMDRUNNER_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)

demo: build
	examples/demo.sh $(BUILD)/runner/cmdrunner $(BUILD)/doc_tool/cmdrunner-doc

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2
	$(MAKE) --no-print-directory test-sanitizers

build-sanitizers: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMDRUNNER_WERROR=ON -DCMDRUNNER_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j2

test-sanitizers: build-sanitizers
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j2

fuzz-deps:
	@$(MAKE) --no-print-directory deps DEPS="$(FUZZ_DEPS)" SERVICE_DEPS=

build-fuzz: deps fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMDRUNNER_FUZZ=ON -DCMDRUNNER_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j2

fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	python3 bench/run --build $(BUILD)

# The Debian package (cmdrunner_VERSION_ARCH.deb) in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# Installs the package on this machine, checks it through pkexec and polkit,
# and leaves the machine as it was (tests/install/run.sh); then installs with
# `cmake --install` under /usr/local, uninstalls, and finds /usr/local as it
# was (cmake/uninstall_test.sh). Needs root: CI.
install-test: package
	$(SUDO) tests/install/run.sh $(BUILD)/cmdrunner_$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
	  $(BUILD)/CMakeCache.txt)_$$(dpkg --print-architecture).deb
	$(SUDO) cmake/uninstall_test.sh $(BUILD) $(BUILD)/install_records /usr/local

# The cmdrunner service against pkexec, its start and its cancel, on the
# installed package like install-test (root).
bench-service: package
	$(SUDO) tests/install/run.sh $(BUILD)/cmdrunner_$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
	  $(BUILD)/CMakeCache.txt)_$$(dpkg --print-architecture).deb bench/service

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
