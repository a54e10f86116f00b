# Set-up and everyday commands. `make run` and `make test` install what is
# missing on a Debian machine first.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# Ninja where it is installed (tools/install-deps.sh installs it): it compiles
# a target's sources while the libraries it links are still being built.
# Evaluated when a build folder is first configured, after `deps`.
GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
ASAN_FLAGS = -DKESTO_SANITIZE=ON -DKESTO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug

.PHONY: all build deps run test test-build test-asan clean sample bench install deb

all: build

deps:
	@./tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -G "$(GENERATOR)" $(ASAN_FLAGS) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program: the sample capture it decodes is checked in.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kesto-analyzer
	TZ=$${TZ:-UTC} ./$(BUILD)/kesto-analyzer -r examples/sample-session.pcap

# The normal build and the AddressSanitizer+UBSan build, each built and then
# tested, side by side; each step's output is shown when the step ends.
test: deps
	@$(MAKE) --no-print-directory -j2 -O test-build test-asan

test-build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The bundled captures, as the project's own builder writes them (a test checks
# that the checked-in files are what it writes now).
sample: build
	./$(BUILD)/tools/kesto-make-sample examples/sample-session.pcap
	./$(BUILD)/tools/kesto-make-example examples/three-clients.pcap
	./$(BUILD)/tools/kesto-make-pair examples/session-good.pcap examples/session-bad.pcap
	./$(BUILD)/tools/kesto-make-two-trackers examples/two-trackers.pcap

BENCH_FLAGS ?=
bench: build
	./$(BUILD)/bench/kesto-bench
	python3 bench/compare.py --build $(BUILD) --doc docs/speed.md $(BENCH_FLAGS)
	python3 bench/report_bench.py --build $(BUILD)
	python3 bench/compare_bench.py --build $(BUILD)
	python3 bench/loss_bench.py --build $(BUILD) --doc docs/loss.md
	python3 bench/serve_bench.py --build $(BUILD)
	python3 bench/stats_bench.py --build $(BUILD)
	python3 bench/connections_bench.py --build $(BUILD)

# The binary and the manual page under $(PREFIX); DESTDIR stages them.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD)/, its dependencies taken from the shared
# libraries the binary links.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
