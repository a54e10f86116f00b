#pragma once
// A capture source on libpcap: a capture file, or a live interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/intake.h"

struct pcap;
struct pcap_dumper;

namespace kesto {

inline constexpr int kSnapshotLength = 65536;
inline constexpr int kReadTimeoutMs = 1000;
// The kernel buffer of a live capture by default: 128 MiB hold about a
// second of full-size frames at 100,000 frames/s, so a burst faster than the
// decoding is absorbed (libpcap's own default of 2 MiB holds 20 ms).
inline constexpr int kDefaultBufferKiB = 128 * 1024;
inline constexpr int kLargestBufferKiB = 4 * 1024 * 1024;  // 4 GiB
// How a live source is opened: the kernel buffer (as tcpdump's -B, in KiB)
// and the read timeout, which is how long the kernel may hold captured
// frames before it hands them over.
struct LiveSetup {
  int buffer_kib = kDefaultBufferKiB;
  int timeout_ms = kReadTimeoutMs;
};
// What a live capture counted: the frames the kernel received for us and
// those it dropped because the buffer was full (or the interface dropped).
struct CaptureCounts {
  std::uint64_t received = 0;
  std::uint64_t dropped = 0;
};
// Filter netmask of an interface without an IPv4 address: 255.255.255.0.
std::uint32_t DefaultNetmask();

struct Interface {
  std::string name;
  std::string description;  // empty when the library gives none
  std::optional<std::uint32_t> netmask;  // of the first IPv4 address, network order
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool wireless = false;
};

// The interface list; on failure returns nothing and sets `error`.
std::optional<std::vector<Interface>> ListInterfaces(std::string& error);

class PcapSource {
 public:
  using FrameCallback = std::function<void(const FrameHeader&, std::span<const std::uint8_t>)>;
  enum class Next { Frame, Timeout, End, Error };

  ~PcapSource();
  PcapSource(const PcapSource&) = delete;
  PcapSource& operator=(const PcapSource&) = delete;

  static std::unique_ptr<PcapSource> OpenFile(const std::string& path, std::string& error);
  // Snapshot length 65536, promiscuous, the setup's kernel buffer and read
  // timeout. `denied`, when given, tells whether a failure was for want of
  // permission (not root, no capabilities).
  static std::unique_ptr<PcapSource> OpenLive(const std::string& interface_name, std::string& error,
                                              const LiveSetup& setup = {}, bool* denied = nullptr);

  bool is_file() const { return is_file_; }
  // A capture file read from a pipe, a FIFO or a terminal: a read may wait.
  bool input_may_stall() const;
  // Bytes of such an input are waiting to be read (a read would not wait
  // for the writer; what the library has buffered is not counted).
  bool input_waiting() const;
  // The descriptor a capture file is read from (-1 for a live source).
  int input_fd() const;
  // How long a wait on selectable_fd() may last before the library must be
  // asked again, in ms (-1: no limit).
  int WaitLimitMs() const;

  int link_type() const;
  // "105 (IEEE802_11)": the link type's number and the library's name for it.
  std::string link_type_text() const;
  // The error of a failed read, in words a user can act on.
  std::string read_error_text() const;
  int snapshot_length() const;
  // Compiles (optimised) and installs a filter; false with `error` on failure.
  bool SetFilter(const std::string& filter, std::uint32_t netmask, std::string& error, bool& compile_failed);
  void SetNonBlocking();
  // The descriptor to poll for waiting frames (-1 for a file).
  int selectable_fd() const;

  // Reads one frame (files and blocking live reads).
  Next ReadNext(FrameHeader& header, std::span<const std::uint8_t>& frame);
  // Delivers up to `max` waiting frames (-1: all in one buffer); returns the
  // count, 0 when none is waiting, -1 on error, -2 when a file is exhausted.
  int Dispatch(int max, const FrameCallback& callback);
  // Frames the capture library dropped (live sources), if it can tell.
  std::optional<std::uint64_t> DroppedFrames() const;
  // Frames received and dropped (live sources), if the library can tell.
  std::optional<CaptureCounts> Counts() const;
  // The read timeout the live source was opened with (0 for a file).
  int timeout_ms() const { return timeout_ms_; }

 private:
  friend class DumpFile;

  explicit PcapSource(pcap* handle, bool is_file) : handle_(handle), is_file_(is_file) {}
  // Large enough that a system call fetches a hundred frames or so, small
  // enough that the buffer stays in the processor's cache between the
  // kernel's copy into it and the library's copy out of it.
  static constexpr std::size_t kFileBufferSize = 1 << 17;
  pcap* handle_;
  bool is_file_;
  int timeout_ms_ = 0;
  std::unique_ptr<char[]> file_buffer_;  // the stream buffer of a file; outlives handle_
};

// A capture file written from a source: the library's file format with the
// source's link type and snapshot length.
class DumpFile {
 public:
  static std::unique_ptr<DumpFile> Open(PcapSource& source, const std::string& path, std::string& error);
  ~DumpFile();
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // Delivers up to `max` waiting frames of `source` (-1: one buffer) into the
  // file, calling `each` once per frame; the result as PcapSource::Dispatch.
  int Dispatch(PcapSource& source, int max, const std::function<void()>& each);
  // Flushes and closes; false with `error` when anything written was lost.
  bool Close(std::string& error);

 private:
  explicit DumpFile(pcap_dumper* dumper) : dumper_(dumper) {}
  void NoteWriteError(int cause);
  pcap_dumper* dumper_;
  bool failed_ = false;
  int cause_ = 0;  // errno of the first write that failed
};

}  // namespace kesto
