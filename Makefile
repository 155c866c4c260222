# Thin wrapper over CMake presets. Every target installs what is missing first.
PORT ?= 8080
PREFIX ?= /usr/local
BUILD := build/default
JOBS ?= $(shell nproc)

.PHONY: deps build programs test run install package bench format soak fuzz

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# Only the two programs and what they link: no tests, no browser driver.
programs:
	@scripts/install-deps build
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target veyra vx

test: build
	@ctest --preset default -j $(JOBS) --timeout 300
	@scripts/package-tests $(BUILD)
	@scripts/browser-tests $(BUILD)

run: programs
	@scripts/run-demo $(BUILD) $(PORT)

# With sudo only when the prefix is not writable; DESTDIR is honoured too
# (cmake --install reads it from the environment).
install: programs
	@if mkdir -p "$(DESTDIR)$(PREFIX)" 2>/dev/null && [ -w "$(DESTDIR)$(PREFIX)" ]; then \
	  cmake --install $(BUILD) --prefix "$(PREFIX)"; \
	else \
	  sudo cmake --install $(BUILD) --prefix "$(PREFIX)"; \
	fi

package: programs
	@scripts/install-deps package
	@cpack --config $(BUILD)/CPackConfig.cmake -B build/package
	@ls build/package/veyra_*.deb

bench: build
	@scripts/run-bench $(BUILD)

soak: build
	@scripts/run-soak $(BUILD)

fuzz: deps
	@scripts/run-fuzz

format: deps
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
