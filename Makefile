# Thin wrapper over CMake + Ninja. Build outputs go to build/, programs to build/bin/.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Windows programs, cross-compiled with MinGW-w64 (build-win/bin/isp.exe, isp-pack.exe).
WIN_BUILD ?= build-win
WIN_CXX := $(shell command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)

.PHONY: all build test demo bench clean windows windows-if-possible

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DISP_WINDOWS_BUILD=$(abspath $(WIN_BUILD))

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

# The tests include the Windows programs under Wine, so they are built first where the cross
# compiler is installed.
test: build windows-if-possible
	cd $(BUILD) && ctest --output-on-failure -j2

# The cross build takes the resource generator from the native build: it cannot run what it
# compiles.
$(WIN_BUILD)/build.ninja: | $(BUILD)/build.ninja
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/scripts/mingw-w64.cmake \
	  -DISP_HOST_IMAGEGEN=$(abspath $(BUILD))/host/isp-imagegen

windows: $(WIN_BUILD)/build.ninja
	cmake --build $(BUILD) --target isp-imagegen
	cmake --build $(WIN_BUILD)

windows-if-possible: $(BUILD)/build.ninja
ifneq ($(WIN_CXX),)
	$(MAKE) windows
else
	@echo "No MinGW-w64 compiler (scripts/install-deps.sh installs it): Windows programs not built"
endif

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(WIN_BUILD)
