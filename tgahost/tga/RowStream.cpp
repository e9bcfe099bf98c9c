// SPDX-License-Identifier: MIT
#include "RowStream.h"

#include <cstring>
#include <exception>
#include <system_error>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>

#include "StopSignals.h"
#endif

namespace tgahost {

RowStream::RowStream(std::size_t rowBytes, int rows)
    : rowBytes_(rowBytes), capacity_(rows < 4 ? 4 : rows), slots_(rowBytes * static_cast<std::size_t>(capacity_)) {}

RowStream::~RowStream() { stop(); }

bool RowStream::start(Producer producer) {
#if !defined(_WIN32)
  // The load thread never takes a stop signal: its handler would wait for
  // the consumer's stop hold while the consumer, inside the hold, waits to
  // join this thread. The thread starts with the stops blocked (a mask set
  // inside it would leave a window), so a stop goes to a thread of the host's.
  sigset_t stops;
  sigset_t saved;
  sigemptyset(&stops);
  addStopSignals(stops);
  pthread_sigmask(SIG_BLOCK, &stops, &saved);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{saved};
#endif
  try {
    thread_ = std::thread([this, producer = std::move(producer)] {
      Status status;
      try {
        status = producer(*this);
      } catch (const std::exception&) {
        status = Status::failure("unexpected failure while loading rows");
      }
      std::lock_guard lock(mutex_);
      result_ = std::move(status);
      finished_ = true;
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool RowStream::push(const std::uint8_t* row) {
  int slot = 0;
  {
    std::unique_lock lock(mutex_);
    if (!stopping_ && count_ == capacity_) {
      // Full: wait until the consumer has taken half, not for every row, so
      // that the two threads wake each other seldom.
      producerWaiting_ = true;
      changed_.wait(lock, [this] { return stopping_ || count_ <= capacity_ / 2; });
      producerWaiting_ = false;
    }
    if (stopping_) return false;
    slot = (head_ + count_) % capacity_;
  }
  // The slot is the producer's alone until count_ takes it in.
  if (rowBytes_ != 0) std::memcpy(slots_.data() + static_cast<std::size_t>(slot) * rowBytes_, row, rowBytes_);
  std::lock_guard lock(mutex_);
  ++count_;
  if (consumerWaiting_) changed_.notify_all();
  return true;
}

bool RowStream::next(const std::uint8_t*& row, Status& failure) {
  std::unique_lock lock(mutex_);
  if (holding_) {
    head_ = (head_ + 1) % capacity_;
    --count_;
    holding_ = false;
    if (producerWaiting_ && count_ <= capacity_ / 2) changed_.notify_all();
  }
  if (count_ == 0 && !finished_) {
    consumerWaiting_ = true;
    changed_.wait(lock, [this] { return count_ > 0 || finished_; });
    consumerWaiting_ = false;
  }
  if (count_ == 0) {
    failure = result_;
    return false;
  }
  holding_ = true;
  row = slots_.data() + static_cast<std::size_t>(head_) * rowBytes_;
  return true;
}

void RowStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace tgahost
