# Set-up and everyday commands. `make run` and `make test` install what is
# missing on a Debian machine first.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build deps run test test-asan clean sample bench install deb

all: build

deps:
	@./tools/install-deps.sh

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	TZ=$${TZ:-UTC} ./$(BUILD)/kesto-analyzer -r examples/sample-session.pcap

test: deps build test-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DKESTO_SANITIZE=ON -DKESTO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

sample: build
	./$(BUILD)/tools/kesto-make-sample examples/sample-session.pcap

BENCH_FLAGS ?=
bench: build
	./$(BUILD)/bench/kesto-bench
	python3 bench/compare.py --build $(BUILD) --readme README.md $(BENCH_FLAGS)

# The binary and the manual page under $(PREFIX); DESTDIR stages them.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD)/, its dependencies taken from the shared
# libraries the binary links.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
