# Thin wrapper over CMake presets. Every target installs what is missing first.
PORT ?= 8080
BUILD := build/default
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench format soak fuzz

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

test: build
	@ctest --preset default -j $(JOBS) --timeout 300
	@scripts/browser-tests $(BUILD)

run: build
	@scripts/run-demo $(BUILD) $(PORT)

bench: build
	@scripts/run-bench $(BUILD)

soak: build
	@scripts/run-soak $(BUILD)

fuzz: deps
	@scripts/run-fuzz

format: deps
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
