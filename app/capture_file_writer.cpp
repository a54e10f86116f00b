/*
 * Writes captured frames to a pcap or pcapng file, or to standard output. Create opens the
 * destination and writes the file header, Write adds one record per frame, and Close tells whether
 * everything arrived. The bytes of both formats pass through Put, which keeps the first failure in
 * cause_ and drops whatever follows, so a caller may write many frames and ask for the result once
 * at the end.
 */
#include "app/capture_file_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/output_file.h"

namespace kesto {
namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

// The blocks and records are written in the machine's byte order; readers
// tell it from the magic numbers.
template <typename T>
void Add(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

// A header that cannot be written does not make this return null: the failure stays in the new
// writer and shows in ok() and Close().
std::unique_ptr<CaptureFileWriter> CaptureFileWriter::Create(const std::string& path, Format format, int link_type,
                                                             std::uint32_t snapshot_length, std::string& error) {
  const bool standard_output = path == kStandardOutput;
  // Never through a symbolic link; an existing regular file is replaced.
  std::FILE* file = standard_output ? stdout : CreateOutputFile(path, error);
  if (file == nullptr) return nullptr;
  std::unique_ptr<CaptureFileWriter> writer(new CaptureFileWriter(file, format, standard_output));
  std::vector<std::uint8_t> head;
  if (format == Format::Pcap) {
    Add<std::uint32_t>(head, kPcapMagic);
    Add<std::uint16_t>(head, 2);
    Add<std::uint16_t>(head, 4);
    Add<std::int32_t>(head, 0);   // time zone correction
    Add<std::uint32_t>(head, 0);  // timestamp accuracy
    Add<std::uint32_t>(head, snapshot_length);
    Add<std::uint32_t>(head, static_cast<std::uint32_t>(link_type));
  } else {
    Add<std::uint32_t>(head, kSectionHeaderBlock);
    // The length covers the whole block, including both copies of the length itself: 4+4+4+2+2+8+4
    // = 28. The copy that ends the block must change with it.
    Add<std::uint32_t>(head, 28);
    Add<std::uint32_t>(head, kByteOrderMagic);
    Add<std::uint16_t>(head, 1);
    Add<std::uint16_t>(head, 0);
    Add<std::int64_t>(head, -1);  // section length not given
    Add<std::uint32_t>(head, 28);
    Add<std::uint32_t>(head, kInterfaceDescriptionBlock);
    // Counted the same way: 4+4+2+2+4+4 = 20.
    Add<std::uint32_t>(head, 20);
    Add<std::uint16_t>(head, static_cast<std::uint16_t>(link_type));
    Add<std::uint16_t>(head, 0);
    Add<std::uint32_t>(head, snapshot_length);
    Add<std::uint32_t>(head, 20);  // no options: timestamps in microseconds
  }
  writer->Put(head.data(), head.size());
  return writer;
}

CaptureFileWriter::~CaptureFileWriter() {
  std::string ignored;
  Close(ignored);
}

void CaptureFileWriter::Put(const void* bytes, std::size_t size) {
  // Nothing is written after a failure, so no later record lands behind a gap. EIO stands in when
  // errno stays 0, because cause_ must not be 0 after a failure.
  if (file_ == nullptr || cause_ != 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, size, file_) != size) cause_ = errno != 0 ? errno : EIO;
}

void CaptureFileWriter::Write(const FrameHeader& header, std::span<const std::uint8_t> frame) {
  const auto captured = static_cast<std::uint32_t>(frame.size());
  // A header without an original length counts the frame as captured whole.
  const std::uint32_t length = header.length != 0 ? header.length : captured;
  // Room for the seven 32-bit fields of a pcapng block; a pcap record uses four of them, 16 bytes.
  std::uint8_t record[28];
  std::size_t size = 0;
  auto put32 = [&](std::uint32_t v) {
    std::memcpy(record + size, &v, 4);
    size += 4;
  };
  if (format_ == Format::Pcap) {
    put32(static_cast<std::uint32_t>(header.seconds));
    put32(static_cast<std::uint32_t>(header.microseconds));
    put32(captured);
    put32(length);
    Put(record, size);
    Put(frame.data(), frame.size());
    return;
  }
  // Block contents are filled up to a multiple of four: 61 captured bytes get 3 of padding, and
  // the block length is 32 + 61 + 3 = 96.
  const std::uint32_t padding = (4 - captured % 4) % 4;
  const std::uint32_t block_length = 32 + captured + padding;
  const auto stamp = static_cast<std::uint64_t>(header.seconds * 1000000 + header.microseconds);
  put32(kEnhancedPacketBlock);
  put32(block_length);
  put32(0);  // interface
  put32(static_cast<std::uint32_t>(stamp >> 32));
  put32(static_cast<std::uint32_t>(stamp));
  put32(captured);
  put32(length);
  Put(record, size);
  Put(frame.data(), frame.size());
  const std::uint8_t zeros[4] = {};
  Put(zeros, padding);
  Put(&block_length, 4);
}

void CaptureFileWriter::Flush() {
  // A file is written in full buffers, as before.
  if (!standard_output_ || file_ == nullptr || cause_ != 0) return;
  errno = 0;
  if (std::fflush(file_) != 0) cause_ = errno != 0 ? errno : EIO;
}

bool CaptureFileWriter::Close(std::string& error) {
  // A second call, such as the destructor's after an explicit Close, skips this part and gives the
  // same result again.
  if (file_ != nullptr) {
    errno = 0;
    if (std::fflush(file_) != 0 && cause_ == 0) cause_ = errno != 0 ? errno : EIO;
    // Standard output stays open: the program's exit closes it.
    if (!standard_output_ && std::fclose(file_) != 0 && cause_ == 0) cause_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
  }
  if (cause_ != 0) error = std::strerror(cause_);
  return cause_ == 0;
}

}  // namespace kesto
