# Front door. `make run` starts Zorvi against the bundled local service;
# `make test` installs what is missing, builds everything and runs every test.
SHELL := /bin/bash
BUILD_DIR ?= build/release
# The sanitizer build: host and service tests under ASan + UBSan, and the
# fuzzers, which reuse its instrumented objects.
SANITIZE_DIR ?= build/asan
JOBS ?= $(shell nproc)
# `make fuzz`: how long each fuzzer runs, one after the other.
FUZZ_SECONDS ?= 600
FUZZERS := channels_file bridge_message service_request service_publish
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: setup client build build-sanitized install package test test-client test-native test-sanitized \
	check-format run bench fuzz clean

setup:
	bash scripts/setup

client: setup
	cd client && npm run build

# This build trusts a release key made in its own folder and looks for
# releases on loopback (the tests publish there); scripts/release builds what
# is published.
build: client
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVI_TEST_RELEASES=ON
	cmake --build $(BUILD_DIR) -j$(JOBS)

# Installs the program, its resources, desktop entry, icons and metainfo
# under PREFIX (default /usr/local); DESTDIR works as usual.
install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The .deb and the release archive, in $(BUILD_DIR)/packages. What is
# published comes from scripts/release, which builds with the real release
# host and key.
package: build
	cd $(BUILD_DIR) && cpack

test-client: setup
	cd client && npm test

# Our C++ keeps one layout: a drifting file fails the test command.
check-format: setup
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

test-native: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# clang, because libFuzzer comes with it; Debian 12's default clang (14)
# lacks C++23's std::expected, which clang 19 has.
build-sanitized: setup
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVI_SANITIZE=ON \
		-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
	cmake --build $(SANITIZE_DIR) -j$(JOBS)

# Every host and service test, then each fuzzer for a few seconds.
test-sanitized: build-sanitized
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)

# The native suite runs last so its summary closes the output.
test: check-format build test-client test-sanitized test-native

# Long fuzzing runs; new inputs collect in $(SANITIZE_DIR)/fuzz/found.
fuzz: build-sanitized
	set -e; for name in $(FUZZERS); do \
		echo "== $$name for $(FUZZ_SECONDS) s"; \
		$(SANITIZER_ENV) $(SANITIZE_DIR)/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) \
			-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
			$(SANITIZE_DIR)/fuzz/found/$$name fuzz/corpus/$$name; \
	done

run: build
	bash scripts/run $(BUILD_DIR)

# Figures go to bench/README.md by hand: each benchmark prints its table.
bench: build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target service_bench
	$(BUILD_DIR)/bench/service/service_bench
	tests/gtk/private-network tests/gtk/desktop-session node bench/history/history.mjs $(BUILD_DIR)
	tests/gtk/private-network tests/gtk/desktop-session node bench/client/feed.mjs $(BUILD_DIR)
	tests/gtk/desktop-session node bench/desktop/startup.mjs $(BUILD_DIR)/bin/zorvi 7

clean:
	rm -rf build dist client/.svelte-kit
