#pragma once
// Writes frames into a capture file while they are decoded (-w with -r or
// -i): the classic pcap format, or pcapng (one section, one interface,
// enhanced packet blocks with microsecond timestamps), which the capture
// library reads but cannot write.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "capture/message_sink.h"

namespace kesto {

class CaptureFileWriter {
 public:
  enum class Format { Pcap, Pcapng };

  // Creates `path` (emptied if it exists) for frames of `link_type`; nothing
  // with `error` set to the cause when it cannot be created.
  static std::unique_ptr<CaptureFileWriter> Create(const std::string& path, Format format, int link_type,
                                                   std::uint32_t snapshot_length, std::string& error);
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  void Write(const FrameHeader& header, std::span<const std::uint8_t> frame);
  // True while every write succeeded.
  bool ok() const { return cause_ == 0; }
  // Flushes and closes; false with `error` when anything written was lost.
  bool Close(std::string& error);

 private:
  CaptureFileWriter(std::FILE* file, Format format) : file_(file), format_(format) {}
  void Put(const void* bytes, std::size_t size);

  std::FILE* file_;
  Format format_;
  int cause_ = 0;  // errno of the first write that failed
};

}  // namespace kesto
