# The README's commands: `make run`, `make test`, `make bench`.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\s*\#' .ci/debian-packages)

# ccache hits across clones in other folders too.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 5G

# Release at -O2, as Debian builds its packages: CMake's -O3 costs a tenth
# more compile time.
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
               -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache

.PHONY: deps configure build run test bench clean fuzz-configure fuzz-build fuzz sanitize tsan

deps:
	@missing=$$(dpkg-query -W -f='$${Package} $${Status}\n' $(PACKAGES) 2>/dev/null | awk '$$4 == "installed" {print $$1}' | sort > /tmp/.quorvel-have.$$$$; \
	            for p in $(PACKAGES); do grep -qx "$$p" /tmp/.quorvel-have.$$$$ || echo $$p; done; rm -f /tmp/.quorvel-have.$$$$); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Missing Debian packages. Run:"; echo "  sudo apt-get install -y --no-install-recommends $$missing"; exit 1; \
	  fi; \
	fi

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

# `make test` runs each test program that passes whole in TEST_SHARDS
# processes (GoogleTest shards) rather than one process per test case;
# `make build` gives every test case its ctest test again (`ctest -R`).
# The tests spend most of their time asleep, waiting for emulated
# instruments, the programs they start and the X server, so TEST_JOBS (four
# times JOBS) of them run at once, and a program's tests are split into
# TEST_SHARDS shards, so that no shard of the longest waits alone makes the
# end of the run: on two cores the shards and the fuzz build then keep the
# processors busy.
TEST_SHARDS ?= 12
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DQUORVEL_FUZZ_BINARY_DIR=$(CURDIR)/$(FUZZ_BUILD) -DQUORVEL_TEST_SHARDS=0 >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program runs from build/run, which holds configs/, sql/ and docs/
# (links into the source tree); data/, logs/ and metrics/ land there too.
run: build
	@mkdir -p $(BUILD)/run
	@for d in configs sql docs; do ln -sfn $(CURDIR)/$$d $(BUILD)/run/$$d; done
	cd $(BUILD)/run && QTWEBENGINE_DISABLE_SANDBOX=$${QTWEBENGINE_DISABLE_SANDBOX:-$$([ "$$(id -u)" = 0 ] && echo 1)} \
	  ../app/qelt-quorveltovrin

# The libFuzzer targets, built with clang and every sanitizer they allow.
fuzz-configure: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DQUORVEL_BUILD_FUZZ=ON >/dev/null

fuzz-build: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-all

# Each fuzz target for FUZZ_SECONDS (default 60) over its seed corpus.
fuzz: fuzz-build
	@set -e; for src in tests/fuzz/*.fuzz.cpp; do n=$$(basename $$src .fuzz.cpp); \
	  echo "== $$n"; tests/fuzz/run-fuzzer $(CURDIR)/$(FUZZ_BUILD) $$n $(FUZZ_SECONDS); done

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# or with ThreadSanitizer, in build folders of their own. The programs under
# test start helpers (nmcli, espeak-ng, ffmpeg) from threaded code; the child
# only execs, so ThreadSanitizer is told not to die after such a fork.
sanitize: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  xvfb-run -a -n $$((100 + RANDOM % 5000)) -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j $(JOBS) --timeout 900

tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
	  xvfb-run -a -n $$((100 + RANDOM % 5000)) -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j $(JOBS) --timeout 900

# Every test, under a private X server so the OpenGL views can be drawn, with
# a few seconds of each fuzz target. The display number starts at a random
# place so parallel runs do not race for one; -noreset keeps the server up
# between test programs (a reset drops whoever connects meanwhile).
test: build fuzz-configure
	@cmake -S . -B $(BUILD) -DQUORVEL_TEST_SHARDS=$(TEST_SHARDS) -DQUORVEL_FUZZ_BUILD_JOBS=$(JOBS) >/dev/null
	cd $(BUILD) && xvfb-run -a -n $$((100 + RANDOM % 5000)) -s "-screen 0 1920x1080x24 -noreset" \
	  ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

bench: configure
	cmake -S . -B $(BUILD) -DQUORVEL_BUILD_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@set -e; for b in $(BUILD)/bench/*.bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
