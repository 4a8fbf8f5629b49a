// A file's content on its way into the cache: a copy from the DOS side runs on a thread
// of its own while readers of the file wait only for the bytes they ask for, so that a
// sequential reader starts getting data long before a large file has arrived whole.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/streams.h"

namespace nuvexa::mount {

class Fetch {
 public:
  // `fd` is the cache file the copy fills (owned: closed with the Fetch).
  explicit Fetch(int fd) : fd_(fd) {}
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  int fd() const { return fd_; }
  // A sink for the copy, which counts what arrived and wakes the readers.
  Sink& sink() { return sink_; }
  // The end of the copy: 0, or the negative errno of its failure.
  void finish(int error);

  // Waits until the copy has begun (the agent could open the file) or ended: 0, or the
  // error it ended with.
  int awaitBegun(std::chrono::steady_clock::duration limit);
  // Waits until the bytes before `end` are there or the copy ended: 0 when a read may go
  // ahead, else the error (-EIO, too, when nothing arrived within the limit).
  int awaitBytes(uint64_t end, std::chrono::steady_clock::duration limit);
  bool failed();
  // Nobody wants the rest: the copy is cancelled in order at its next block.
  void cancel();
  bool done();

 private:
  class CountingSink final : public Sink {
   public:
    explicit CountingSink(Fetch& fetch) : fetch_(fetch) {}
    bool begin(const FileStamp& stamp) override;
    bool write(const uint8_t* bytes, size_t count) override;

   private:
    Fetch& fetch_;
  };

  int fd_;
  CountingSink sink_{*this};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool begun_ = false;
  uint64_t arrived_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  int error_ = 0;
};

}  // namespace nuvexa::mount
