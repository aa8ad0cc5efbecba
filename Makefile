# The two commands a fresh Debian 12 machine needs:
#   make run    installs what is missing, builds Kelvara and starts it
#   make test   installs what is missing, builds everything and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run run-fake test package clean

deps:
	bash scripts/install-deps.sh

# Only the program and what it is built from (the page among them): the test
# programs and benchmarks are built by `make test`, in its own folder.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target kelvara

run: build
	bash scripts/run.sh $(BUILD)

# Runs Kelvara against the fake Live set (and the service stand-in) even where
# a connector holds Live's port; `make run` does so only where none does.
run-fake: build
	KELVARA_FAKE_LIVE=1 bash scripts/run.sh $(BUILD)

test: deps
	bash scripts/test-all.sh

# The update package, its signature and feed record, in dist/:
#   make package KEY=<minisign secret key> URL=<https address it is served from>
package: build
	bash scripts/package.sh $(BUILD) $(KEY) $(URL)

clean:
	rm -rf $(BUILD) dist build-test build-asan build-fuzz build-warn
