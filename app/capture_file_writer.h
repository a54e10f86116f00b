#pragma once
// Writes frames into a capture file while they are decoded (-w with -r or
// -i), or to standard output for -w - (as tcpdump and tshark do, for a pipe
// into another reader): the classic pcap format, or pcapng (one section, one interface,
// enhanced packet blocks with microsecond timestamps), which the capture
// library reads but cannot write.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "capture/message_sink.h"

namespace kesto {

class CaptureFileWriter {
 public:
  enum class Format { Pcap, Pcapng };

  // The -w name that stands for standard output.
  static constexpr std::string_view kStandardOutput = "-";

  // Creates `path` (emptied if it exists) for frames of `link_type`, or takes
  // standard output for "-"; nothing with `error` set to the cause when it
  // cannot be created.
  static std::unique_ptr<CaptureFileWriter> Create(const std::string& path, Format format, int link_type,
                                                   std::uint32_t snapshot_length, std::string& error);
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  void Write(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // True while every write succeeded.
  bool ok() const { return cause_ == 0; }
  // With -w -: hands what is buffered to standard output, so that a reader
  // at the other end of a pipe sees the frames of a quiet live capture
  // without waiting for a full buffer. (A file is written in full buffers.)
  void Flush();
  // Flushes and closes; false with `error` when anything written was lost.
  bool Close(std::string& error);

 private:
  CaptureFileWriter(std::FILE* file, Format format, bool standard_output)
      : file_(file), format_(format), standard_output_(standard_output) {}
  void Put(const void* bytes, std::size_t size);

  std::FILE* file_;
  Format format_;
  bool standard_output_;  // stdout: flushed at the end, not closed
  int cause_ = 0;  // errno of the first write that failed
};

}  // namespace kesto
