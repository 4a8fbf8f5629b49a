// One open file's bytes on their way between a DOS program and the host. A program moves a
// file in blocks of 128 bytes; a system call for each would cap a transfer far below what the
// host's disk gives. So a handle keeps its position and the file's size itself (only its own
// reads, writes and seeks move them), reads ahead a window of the file, and holds
// written bytes back until the window is full. A full disk must still be reported at the very
// write that does not fit, as the short count DOS gives: bytes are only held back once the
// host has reserved room for them, and a write it cannot reserve room for goes straight
// through, where the host says exactly how much of it fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nuvexa::vdos {

class FileIo;

class FileBuffer {
 public:
  static constexpr size_t kSize = size_t{64} << 10;               // read ahead or held back at most
  static constexpr uint64_t kReserveChunk = uint64_t{256} << 10;  // room reserved ahead at a time

  // A descriptor just opened, at position 0, on a file of `size` bytes, reached through io.
  // The descriptor stays the caller's; its own offset plays no part.
  void start(int fd, uint64_t size, FileIo& io);

  uint64_t position() const { return position_; }
  // The file's size, the bytes held back included.
  uint64_t size() const { return size_; }
  // Whether bytes held back were lost: every later write and the close then fail.
  bool failed() const { return failed_; }
  bool holding() const { return mode_ == Mode::writing; }
  bool direct() const { return direct_; }

  // Up to count bytes at the position, fewer only at the end of the file; false when none
  // could be read for an error.
  bool read(uint8_t* out, uint16_t count, uint16_t& done);
  // count bytes at the position, as many as the host takes (short only on a full disk or a
  // file-size limit); false when the first byte was refused for another reason, or when
  // bytes held back were lost.
  bool write(const uint8_t* bytes, uint64_t count, uint64_t& written);
  // The file cut, or extended, at the position.
  bool cut();
  // A new position (past the end too: a write there extends the file). The bytes held back
  // are written first; false when some could not be.
  bool seek(uint64_t to);
  // Writes the bytes held back; false when some could not be written.
  bool flush();
  // From now on every read and write reaches the host at once: another handle has the file
  // open too, and each must see what the other wrote.
  void goDirect();
  // The size as the host has it, which another handle on the file may have changed.
  void refreshSize();
  // At the close: writes what is held back, gives back the room reserved past the end and
  // frees the window; false when written bytes were lost.
  bool finish();

 private:
  enum class Mode : uint8_t { empty, reading, writing };

  bool inWindow() const;
  // Reads the window at the position; the bytes read, 0 at the end, -1 on an error.
  ptrdiff_t fill();
  // At most count bytes at the position, from the window (filled again when the position
  // has left it) or, for a direct handle, from the host; 0 at the end, -1 on an error.
  ptrdiff_t readSome(uint8_t* out, size_t count);
  // Whether the host holds room for count bytes at the position, reserving it when not.
  bool roomFor(uint64_t count);
  // fallocate's errno for [from, to), or 0.
  int reserve(uint64_t from, uint64_t to) const;
  void hold(const uint8_t* bytes, uint64_t count);
  bool writeThrough(const uint8_t* bytes, uint64_t count, uint64_t& written) const;
  void dropWindow();

  FileIo* io_ = nullptr;
  int fd_ = -1;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  uint64_t reservedEnd_ = 0;         // the host holds room for every byte before this
  uint64_t sizeLimit_ = UINT64_MAX;  // the process's file-size limit, which room ignores
  std::unique_ptr<uint8_t[]> window_;
  uint64_t windowStart_ = 0;  // the file offset of window_[0]
  size_t windowLength_ = 0;   // bytes read ahead, or held back (they end at the position)
  Mode mode_ = Mode::empty;
  bool reserves_ = true;  // the host's file system reserves room
  bool direct_ = false;
  bool failed_ = false;
};

}  // namespace nuvexa::vdos
