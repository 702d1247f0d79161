# The two commands a developer needs: `make run` and `make test`. Each installs what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps ui build clean demo

deps:
	@bash scripts/install-deps.sh
	@cd ui && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; }

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/quorvanta

test: deps
	bash scripts/test.sh

# The application against local emulators seeded with sample data; no Firebase project needed.
demo: build
	BUILD=$(BUILD) bash scripts/demo.sh

clean:
	rm -rf $(BUILD) build-test ui/dist
