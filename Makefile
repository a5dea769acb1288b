# Front door. `make run` starts Zorvi against the bundled local service;
# `make test` installs what is missing, builds everything and runs every test.
SHELL := /bin/bash
BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)

.PHONY: setup client build install package test test-client test-native check-format run bench clean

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

# The native suite runs last so its summary closes the output.
test: check-format build test-client test-native

run: build
	bash scripts/run $(BUILD_DIR)

# Figures go to bench/README.md by hand: each benchmark prints its table.
bench: build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target service_bench
	$(BUILD_DIR)/bench/service/service_bench
	cd client && npx vitest bench --run --config ../bench/client/vitest.config.mts --configLoader runner
	tests/gtk/desktop-session node bench/desktop/startup.mjs $(BUILD_DIR)/bin/zorvi 7

clean:
	rm -rf build dist client/.svelte-kit
