/*
 * Reads captured frames through libpcap, from a file, standard input or a live interface, and can
 * copy them into a new capture file. OpenFile or OpenLive makes the source, which owns the library
 * handle; SetFilter and SetNonBlocking then act on that open handle. Frames come out singly
 * through ReadNext or in batches through Dispatch, as a header with normalised time and a view of
 * the library's bytes. DumpFile pulls from the same handle, so a frame it writes is not delivered
 * by PcapSource::Dispatch as well. Its write errors are remembered along the way and reported by
 * Close.
 */
#include "capture/pcap_source.h"

#include <pcap/pcap.h>
#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/output_file.h"

namespace kesto {

// Copies what it needs out of the library's list, which is freed before returning. Finding no
// interface gives an empty list, not a failure.
std::optional<std::vector<Interface>> ListInterfaces(std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) == -1) {
    error = errbuf;
    return std::nullopt;
  }
  std::vector<Interface> list;
  for (pcap_if_t* d = all; d != nullptr; d = d->next) {
    Interface entry;
    entry.name = d->name != nullptr ? d->name : "";
    entry.description = d->description != nullptr ? d->description : "";
    entry.up = (d->flags & PCAP_IF_UP) != 0;
    entry.running = (d->flags & PCAP_IF_RUNNING) != 0;
    entry.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
    entry.wireless = (d->flags & PCAP_IF_WIRELESS) != 0;
    for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
      // An IPv4 address without a netmask is passed over and the search goes on; with no match the
      // field stays unset.
      if (a->addr != nullptr && a->addr->sa_family == AF_INET && a->netmask != nullptr) {
        entry.netmask = reinterpret_cast<const sockaddr_in*>(a->netmask)->sin_addr.s_addr;
        break;
      }
    }
    list.push_back(std::move(entry));
  }
  pcap_freealldevs(all);
  return list;
}

namespace {
FrameHeader HeaderOf(const pcap_pkthdr& h) {
  FrameHeader header = NormalisedTime(h.ts.tv_sec, h.ts.tv_usec);
  // The length on the wire, which exceeds the caplen bytes delivered when the snapshot length cut
  // the frame.
  header.length = h.len;
  return header;
}
}  // namespace

// pcap_close also closes the stream of an opened file. Members are destroyed after this body, so
// file_buffer_ still exists at that moment.
PcapSource::~PcapSource() {
  if (handle_ != nullptr) pcap_close(handle_);
}

std::unique_ptr<PcapSource> PcapSource::OpenFile(const std::string& path, std::string& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  if (path == "-") {  // standard input, as the library reads it
    pcap_t* handle = pcap_open_offline(path.c_str(), errbuf);
    if (handle == nullptr) {
      error = errbuf;
      return nullptr;
    }
    return std::unique_ptr<PcapSource>(new PcapSource(handle, true));
  }
  // The file is read through a stream with a large buffer of our own: the
  // library reads frame by frame, and stdio's default buffer of one page
  // would cost a system call every few frames.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);  // as the library words it
    return nullptr;
  }
  // Not zeroed: stdio fills it before it reads from it.
  auto buffer = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  // Must come before the first read, and the array must live as long as the stream. Moving the
  // unique_ptr into the source below leaves the array at the same address.
  std::setvbuf(file, buffer.get(), _IOFBF, kFileBufferSize);
  // Only the thread that decodes reads it: without the stream's lock, taken
  // twice a frame once the rendering threads exist.
  __fsetlocking(file, FSETLOCKING_BYCALLER);
  pcap_t* handle = pcap_fopen_offline(file, errbuf);
  if (handle == nullptr) {
    std::fclose(file);
    error = errbuf;
    return nullptr;
  }
  auto source = std::unique_ptr<PcapSource>(new PcapSource(handle, true));
  source->file_buffer_ = std::move(buffer);
  return source;
}

std::uint32_t DefaultNetmask() { return htonl(0xFFFFFF00u); }

std::unique_ptr<PcapSource> PcapSource::OpenLive(const std::string& interface_name, std::string& error,
                                                  const LiveSetup& setup, bool* denied) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_create(interface_name.c_str(), errbuf);
  if (handle == nullptr) {
    error = errbuf;
    return nullptr;
  }
  // libpcap takes these settings only between pcap_create and pcap_activate. The buffer size in
  // bytes must fit an int: the default 131072 KiB gives 134217728, while 4194304 KiB would give
  // 4294967296 and is capped at 2147483647.
  pcap_set_snaplen(handle, kSnapshotLength);
  pcap_set_promisc(handle, 1);
  pcap_set_timeout(handle, setup.timeout_ms);
  // The ring the kernel fills while we decode: too small and a burst, or a
  // slow moment of the terminal, drops frames.
  pcap_set_buffer_size(handle, static_cast<int>(std::min<long long>(setup.buffer_kib * 1024LL, INT32_MAX)));
  const int rc = pcap_activate(handle);
  if (denied != nullptr) *denied = rc == PCAP_ERROR_PERM_DENIED || rc == PCAP_ERROR_PROMISC_PERM_DENIED;
  // Positive codes are warnings: the handle is active and is used.
  if (rc < 0) {
    // The library's own text names the cause (no such device, no permission).
    const std::string detail = pcap_geterr(handle);
    error = detail.empty() ? pcap_statustostr(rc) : detail;
    pcap_close(handle);
    return nullptr;
  }
  auto source = std::unique_ptr<PcapSource>(new PcapSource(handle, false));
  source->timeout_ms_ = setup.timeout_ms;
  return source;
}

namespace {
// The descriptor a capture file is read from.
int InputFd(pcap_t* handle) {
  std::FILE* file = pcap_file(handle);
  return file != nullptr ? fileno(file) : -1;
}
}  // namespace

// A regular file never waits for a writer, so anything else counts as able to stall. Without a
// descriptor or its status the answer is false.
bool PcapSource::input_may_stall() const {
  if (!is_file_) return false;
  struct stat info {};
  const int fd = InputFd(handle_);
  return fd >= 0 && fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
}

int PcapSource::input_fd() const { return is_file_ ? InputFd(handle_) : -1; }

// The zero timeout makes poll return at once. A writer that hung up also counts as waiting, since
// a read would then meet the end without blocking. A live source gives descriptor -1, which poll
// ignores.
bool PcapSource::input_waiting() const {
  pollfd p{InputFd(handle_), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

int PcapSource::WaitLimitMs() const {
  if (is_file_) return 0;
  const timeval* limit = pcap_get_required_select_timeout(handle_);
  // No timeout from the library means no limit. Otherwise fractions of a millisecond are cut off:
  // 1 s and 500,900 us give 1500.
  if (limit == nullptr) return -1;
  return static_cast<int>(limit->tv_sec * 1000 + limit->tv_usec / 1000);
}

int PcapSource::link_type() const { return pcap_datalink(handle_); }

std::string PcapSource::link_type_text() const {
  const int type = link_type();
  const char* name = pcap_datalink_val_to_name(type);
  return name != nullptr ? std::to_string(type) + " (" + name + ")" : std::to_string(type);
}

std::string PcapSource::read_error_text() const {
  std::string text = pcap_geterr(handle_);
  // libpcap stops a pcapng file at the first interface whose link type
  // differs from the first one's.
  if (text.find("different from the type of the first interface") != std::string::npos)
    text = "interfaces of more than one link-layer type, which this capture library (" +
           std::string(pcap_lib_version()) + ") cannot read in one file: " + text;
  return text;
}

int PcapSource::snapshot_length() const { return pcap_snapshot(handle_); }

// compile_failed separates a filter expression the library rejects from one that compiled but
// could not be installed. The compiled program can be freed once pcap_setfilter returns.
bool PcapSource::SetFilter(const std::string& filter, std::uint32_t netmask, std::string& error,
                           bool& compile_failed) {
  bpf_program program{};
  compile_failed = false;
  if (pcap_compile(handle_, &program, filter.c_str(), 1, netmask) < 0) {
    error = pcap_geterr(handle_);
    compile_failed = true;
    return false;
  }
  const bool ok = pcap_setfilter(handle_, &program) >= 0;
  if (!ok) error = pcap_geterr(handle_);
  pcap_freecode(&program);
  return ok;
}

void PcapSource::SetNonBlocking() {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  (void)pcap_setnonblock(handle_, 1, errbuf);
}

int PcapSource::selectable_fd() const { return is_file_ ? -1 : pcap_get_selectable_fd(handle_); }

// Sets `header` and `frame` only when it returns Frame. The bytes belong to the library and last
// until the next read on this handle, so a caller that keeps them must copy them.
PcapSource::Next PcapSource::ReadNext(FrameHeader& header, std::span<const std::uint8_t>& frame) {
  pcap_pkthdr* h = nullptr;
  const u_char* data = nullptr;
  const int rc = pcap_next_ex(handle_, &h, &data);
  if (rc == 1) {
    header = HeaderOf(*h);
    frame = std::span<const std::uint8_t>(data, h->caplen);
    return Next::Frame;
  }
  if (rc == 0) return Next::Timeout;
  if (rc == PCAP_ERROR_BREAK) return Next::End;
  return Next::Error;
}

namespace {
// Carries the C callback over to the std::function whose address travels in `user`. The span is
// valid only during the call.
void DispatchTrampoline(u_char* user, const pcap_pkthdr* h, const u_char* data) {
  const auto& callback = *reinterpret_cast<const PcapSource::FrameCallback*>(user);
  callback(HeaderOf(*h), std::span<const std::uint8_t>(data, h->caplen));
}
}  // namespace

int PcapSource::Dispatch(int max, const FrameCallback& callback) {
  const int rc = pcap_dispatch(handle_, max, DispatchTrampoline,
                               reinterpret_cast<u_char*>(const_cast<FrameCallback*>(&callback)));
  // pcap_dispatch returns 0 both for a quiet interface and for the end of a file; only the file
  // case becomes -2. PCAP_ERROR_BREAK is itself -2, so it is turned into 0 below, or an
  // interrupted loop would look like an exhausted file.
  if (rc == 0 && is_file_) return -2;
  if (rc == PCAP_ERROR_BREAK) return 0;
  return rc;
}

std::optional<std::uint64_t> PcapSource::DroppedFrames() const {
  const auto counts = Counts();
  if (!counts) return std::nullopt;
  return counts->dropped;
}

std::optional<CaptureCounts> PcapSource::Counts() const {
  if (is_file_) return std::nullopt;
  pcap_stat stats{};
  if (pcap_stats(handle_, &stats) != 0) return std::nullopt;
  // Widened before adding, so two 32-bit counters cannot wrap: 4294967295 + 1 gives 4294967296.
  return CaptureCounts{stats.ps_recv, static_cast<std::uint64_t>(stats.ps_drop) + stats.ps_ifdrop};
}

std::unique_ptr<DumpFile> DumpFile::Open(PcapSource& source, const std::string& path, std::string& error) {
  pcap_dumper_t* dumper = nullptr;
  if (path == "-") {
    dumper = pcap_dump_open(source.handle_, "-");  // standard output
  } else {
    std::FILE* file = CreateOutputFile(path, error);
    if (file == nullptr) return nullptr;
    dumper = pcap_dump_fopen(source.handle_, file);
    if (dumper == nullptr) std::fclose(file);
  }
  if (dumper == nullptr) {
    error = pcap_geterr(source.handle_);
    return nullptr;
  }
  return std::unique_ptr<DumpFile>(new DumpFile(dumper));
}

// Drops the error text, so a caller that must know about lost data calls Close first; the second
// call then finds no dumper and does nothing.
DumpFile::~DumpFile() {
  std::string ignored;
  Close(ignored);
}

namespace {
// libpcap passes one user pointer, so both values travel together. The struct sits on the stack of
// DumpFile::Dispatch, which outlasts the callbacks.
struct DumpTarget {
  pcap_dumper_t* dumper;
  const std::function<void()>* each;
};
void DumpTrampoline(u_char* user, const pcap_pkthdr* h, const u_char* data) {
  const auto& target = *reinterpret_cast<const DumpTarget*>(user);
  (*target.each)();
  pcap_dump(reinterpret_cast<u_char*>(target.dumper), h, data);
}
}  // namespace

// Keeps the first cause only. The stream's error flag stays set, so after a full disk the next
// Dispatch clears errno, sees the flag again and would replace ENOSPC with 0.
void DumpFile::NoteWriteError(int cause) {
  if (failed_) return;
  failed_ = true;
  cause_ = cause;
}

int DumpFile::Dispatch(PcapSource& source, int max, const std::function<void()>& each) {
  if (dumper_ == nullptr) return -1;
  DumpTarget target{dumper_, &each};
  // Cleared so that a value left by an earlier, unrelated call is not taken for the cause of a
  // failed write.
  errno = 0;
  const int rc = pcap_dispatch(source.handle_, max, DumpTrampoline, reinterpret_cast<u_char*>(&target));
  // pcap_dump() reports nothing: a write that failed shows in the stream's
  // error flag, with its cause in errno right after.
  if (std::ferror(pcap_dump_file(dumper_)) != 0) NoteWriteError(errno);
  if (rc == PCAP_ERROR_BREAK) return 0;
  return rc;
}

// Flushes before closing, because buffered bytes may fail only when they reach the disk and
// pcap_dump_close returns no result. A repeated call gives the same verdict but leaves `error`
// alone.
bool DumpFile::Close(std::string& error) {
  if (dumper_ == nullptr) return !failed_;
  errno = 0;
  if (pcap_dump_flush(dumper_) != 0 || std::ferror(pcap_dump_file(dumper_)) != 0) NoteWriteError(errno);
  pcap_dump_close(dumper_);
  dumper_ = nullptr;
  if (failed_) error = cause_ != 0 ? std::strerror(cause_) : "write error";
  return !failed_;
}

}  // namespace kesto
