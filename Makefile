# Thin wrapper over CMake + Ninja. Build outputs go to build/, programs to build/bin/.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build test demo bench tsan clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

demo: build
	scripts/demo.sh $(BUILD)

# Runs outside the build lock (at nice 10); scripts/bench.sh builds what it runs under the lock.
bench: $(BUILD)/build.ninja
	scripts/bench.sh $(BUILD)

# The station's tests with ThreadSanitizer: several sessions share one process there. A race
# report ends the tool with code 66, which fails the test.
TSAN_BUILD ?= build-tsan
tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
	cmake --build $(TSAN_BUILD) --target isp isp-sim isp-pack station_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1" \
	  ctest -R 'station|Gang|Station\.|PortClaims|LiveBoard' --output-on-failure

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
