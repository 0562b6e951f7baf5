# Thin wrapper over CMake + Ninja. Build outputs go to build/, programs to build/bin/.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The fault campaign: runs and simulator pairs at once (mostly waiting on time-outs).
FAULT_RUNS ?= 1006
FAULT_JOBS ?= 20
FAULT_SEED ?= 12

.PHONY: all build test demo bench faults clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)

faults: build
	nice -n 10 python3 scripts/faults.py $(BUILD)/bin --runs $(FAULT_RUNS) --jobs $(FAULT_JOBS) \
	  --seed $(FAULT_SEED) --report docs/RELIABILITY.md

clean:
	rm -rf $(BUILD)
