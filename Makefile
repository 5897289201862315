# Lumivane: set-up, build, test, demo and benchmarks in one place.
# Every Debian package the project needs is in PACKAGES; `make test` installs the missing ones.
PACKAGES := cmake g++ make pkg-config libpng-dev zlib1g-dev libdeflate-dev libjpeg62-turbo-dev \
  libturbojpeg0-dev libfreetype-dev libfontconfig-dev libsdl2-dev libsdl2-mixer-dev \
  libasound2-dev libgtest-dev libbenchmark-dev fonts-dejavu-core fonts-ipafont-gothic \
  python3 python3-pil xvfb xfonts-base libx11-dev imagemagick ffmpeg clang libclang-rt-14-dev \
  libcdio-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev lame \
  libgtk-3-dev xdotool strace e2fsprogs btrfs-progs xfsprogs mount
JOBS ?= $(shell nproc)
RUNS ?= 5
CMAKE_FLAGS ?=

.PHONY: sound-deps all deps build build-san build-tsan layer-check test test-normal test-san test-tsan demo bench \
  bench-peers clean build-fuzz fuzz fuzz-smoke suite-normal suite-san suite-tsan

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Missing Debian packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

# For listening to MIDI by hand (not needed to build or test): a synthesizer that plays on an
# ALSA sequencer port, and a General MIDI sound font for it.
SOUND_PACKAGES := fluidsynth fluid-soundfont-gm
sound-deps:
	@if [ "$$(id -u)" = 0 ]; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(SOUND_PACKAGES); \
	else \
	  echo "Run as root: apt-get update && apt-get install -y $(SOUND_PACKAGES)"; exit 1; \
	fi

CONFIGURE := cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
build: deps
	$(CONFIGURE)
	cmake --build build -j$(JOBS)

build-san: deps
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Release -DLUMI_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-san -j$(JOBS)

# Every include points down the layer order (the folders' order in DEVELOPING.md's layout), and
# every global is written from the folder that holds it.
layer-check:
	python3 tools/layer_check.py
	python3 tools/owner_check.py

# Each suite-* target runs the suite of a build already made (make test runs the build and the
# suite as two steps, timed apart); test-* builds first. ctest leaves its results in results.xml,
# whose skipped tests' output (the reason of the skip) is kept whole for the summary. The
# slowest tests start first, so that no long one is left running alone at the end: ctest orders
# by the times of the last run in the build folder, and a fresh folder starts from
# tests/ctest_costs.txt (the lines of a run's Testing/Temporary/CTestCostData.txt for the tests
# that took 3 s or more; a test missing there only starts later).
CTEST := ctest --output-on-failure -j$(JOBS) --output-junit results.xml --test-output-size-passed 65536
COSTS = @mkdir -p $(1)/Testing/Temporary && [ -f $(1)/Testing/Temporary/CTestCostData.txt ] || \
  cp tests/ctest_costs.txt $(1)/Testing/Temporary/CTestCostData.txt
suite-normal:
	$(call COSTS,build)
	cd build && $(CTEST)

test-normal: layer-check build
	@$(MAKE) --no-print-directory suite-normal

# Leaks are looked for too: the few that system libraries keep by design are suppressed by the
# sanitized programs themselves (front/sanitizer_defaults.cpp), so a run by hand sees the same.
suite-san:
	$(call COSTS,build-san)
	cd build-san && UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

test-san: layer-check build-san
	@$(MAKE) --no-print-directory suite-san

# The renders that run on several threads, the song played by two, the input picture read
# while it loads, the slot resizes split across threads, and the signal chain's handler on one
# thread while another adds to its table (a song playing while a save is signalled), under the
# thread sanitizer.
# The tests of a save that gives back its input's rows stay out: the rows are given back by a
# system call, which the sanitizer does not see as an access, and under it they took 100 s.
TSAN_TESTS := RenderThreads*:RenderLoops*:OutWrite*:-RenderThreadsTest.ACopyThatReadsSlotZeroLast*
TSAN_SOUND_TESTS := MidiTest.StandIn*
TSAN_IMAGE_TESTS := SlotStream*:SlotResizeTest.Rows*
# (The stop test, which has no thread of its own, stays out: on a busy machine the sanitizer's
# own delivery of signals has let a stop sent before the test's wait go unseen.)
TSAN_PLATFORM_TESTS := SignalChainDeathTest.*
TSAN_E2E_TESTS := InputStreamE2E.*:SignalThreadE2e.*:-InputStreamE2E.EveryLaterReaderOfSlotZero*
# The build compiles only the test files that hold tests of these suites (CMake reads the filter).
build-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DLUMI_TSAN=ON \
	  -DLUMI_TSAN_TESTS='$(TSAN_TESTS):$(TSAN_SOUND_TESTS):$(TSAN_IMAGE_TESTS):$(TSAN_PLATFORM_TESTS):$(TSAN_E2E_TESTS)' $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS) --target test_app test_sound test_image test_platform test_e2e

TSAN_RUN := cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"
suite-tsan:
	$(TSAN_RUN) ./test_app --gtest_filter='$(TSAN_TESTS)' --gtest_output=xml:results-app.xml
	$(TSAN_RUN) ./test_sound --gtest_filter='$(TSAN_SOUND_TESTS)' --gtest_output=xml:results-sound.xml
	$(TSAN_RUN) ./test_image --gtest_filter='$(TSAN_IMAGE_TESTS)' --gtest_output=xml:results-image.xml
	$(TSAN_RUN) ./test_platform --gtest_filter='$(TSAN_PLATFORM_TESTS)' --gtest_output=xml:results-platform.xml
	$(TSAN_RUN) ./test_e2e --gtest_filter='$(TSAN_E2E_TESTS)' --gtest_output=xml:results-e2e.xml

test-tsan: build-tsan
	@$(MAKE) --no-print-directory suite-tsan

# The layer check, the whole suite, plain and under the sanitizers, and the threaded renders
# under the thread sanitizer, one step at a time, each timed, then one summary
# (tools/test_all.py). Both suites replay every fuzz target's kept inputs (FuzzReplay.*), the
# sanitized one with leak detection: that is what the short libFuzzer run (make fuzz-smoke)
# checked besides a few seconds of fuzzing, so make test leaves it and its clang build out.
test: deps
	@python3 tools/test_all.py $(MAKE)

# Fuzz targets (fuzz/*_fuzz.cpp) built with clang, libFuzzer and the address and
# undefined-behaviour sanitizers. `make fuzz` runs each for FUZZ_SECONDS (or FUZZ_RUNS inputs), FUZZ_JOBS at a time,
# from corpora in build-fuzz/corpus seeded by fuzz/run.sh; findings land in build-fuzz/findings.
# It starts from the corpora kept in fuzz/corpus and leaves them grown and minimised there.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_RUNS ?= -1
FUZZ_TARGETS ?=
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DLUMI_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j$(JOBS)

fuzz: build-fuzz
	FUZZ_KEEP=1 FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run.sh build-fuzz $(FUZZ_TARGETS)

# A few seconds per target: the targets build and run, and the kept inputs still pass.
fuzz-smoke: build-fuzz
	FUZZ_SECONDS=4 FUZZ_SLOW=60 FUZZ_TIMEOUT=300 FUZZ_JOBS=$(JOBS) fuzz/run.sh build-fuzz $(FUZZ_TARGETS)

# Runs every example without a display in demo-out/, each by the command its first comment line
# names (' [NAME=VALUE ...] lumivane ARGS -> FILES), and lists what this run wrote there (each
# run's console output goes to NAME.log beside it). The examples are copied in again; other files
# in demo-out/ (the user's own scripts and pictures) are left alone. A settings file (NAME.ini)
# runs with a copy of the program that has it beside it as VUDODO.INI, in build/demo-settings/.
# It builds only what it runs, the program and the two plug-ins, in the build folder that make
# build and make test use, so that those go on from there.
DEMO_ENV := SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
DEMO_TARGETS := lumivane plugin_ppm plugin_tar
demo: deps
	$(CONFIGURE)
	cmake --build build -j$(JOBS) --target $(DEMO_TARGETS)
	@mkdir -p demo-out && cp -r examples/. demo-out/ && touch demo-out/.start
	@cd demo-out && for s in $(notdir $(wildcard examples/*.txt examples/*.ini)); do \
	  prog=../build/lumivane; \
	  case "$$s" in *.ini) \
	    rm -rf ../build/demo-settings && mkdir -p ../build/demo-settings && \
	    cp ../build/lumivane ../build/plugin_ppm.so ../build/plugin_tar.so ../build/demo-settings/ && \
	    cp "$$s" ../build/demo-settings/VUDODO.INI && prog=../build/demo-settings/lumivane;; \
	  esac; \
	  cmd=$$(sed -n "s|^' \(\([A-Z_]*=[^ ]* \)*\)lumivane \(.*\) -> .*|\1$$prog \3|p" "$$s" | head -1); \
	  [ -n "$$cmd" ] || { echo "$$s: no \"' lumivane ... -> ...\" line"; exit 1; }; \
	  echo "$$cmd"; \
	  env $(DEMO_ENV) $$cmd </dev/null >"$${s%.*}.log" 2>&1 || { tail -20 "$${s%.*}.log"; exit 1; }; \
	done
	@echo "Written into demo-out/ (and NAME.log for each example):"
	@cd demo-out && find . -type f -newer .start ! -name '*.log' | sed 's|^\./|  |' | sort
	@rm -f demo-out/.start

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMI_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j$(JOBS)
	@for b in build-bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# The programs a user would otherwise reach for, for the peer benchmark only (not for make test).
BENCH_PACKAGES := imagemagick libvips-tools gmic time

# Lumivane against its peers on the same tasks: medians and ratios (bench/peers.py).
bench-peers: build
	@missing=""; \
	for p in $(BENCH_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	  else \
	    echo "Peers missing (run as root to install):$$missing"; \
	  fi; \
	fi
	python3 bench/peers.py build/lumivane $(RUNS)

clean:
	rm -rf build build-san build-tsan build-bench build-fuzz demo-out
