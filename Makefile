# Front door. `make run` starts Zorvi against the bundled local service;
# `make test` installs what is missing, builds everything and runs every test.
SHELL := /bin/bash
BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)

.PHONY: setup client build test test-client test-native check-format run bench clean

setup:
	bash scripts/setup

client: setup
	cd client && npm run build

build: client
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j$(JOBS)

test-client: setup
	cd client && npm test

# Our C++ keeps one layout: a drifting file fails the test command.
check-format: setup
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

test-native: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# The native suite runs last so its summary closes the output.
test: check-format build test-client test-native

run: build
	bash scripts/run $(BUILD_DIR)

# Figures go to bench/README.md by hand: each benchmark prints its table.
bench: build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target service_bench
	$(BUILD_DIR)/bench/service/service_bench
	tests/gtk/private-network tests/gtk/desktop-session node bench/history/history.mjs $(BUILD_DIR)
	tests/gtk/desktop-session node bench/desktop/startup.mjs $(BUILD_DIR)/bin/zorvi 7

clean:
	rm -rf build dist client/.svelte-kit
